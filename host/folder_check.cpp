#include "host/folder_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "host/listing.h"
#include "vetra/listing_format.h"

namespace Vetra::Host {
namespace {

namespace fs = boost::filesystem;

using Listing::Kind;

// The main part's content types of each kind: the document and the template
// forms both serve as templates.
struct MainPart {
  const char* contentType;
  Kind kind;
};

constexpr MainPart kMainParts[] = {
    {"wordprocessingml.document.main+xml", Kind::Document},
    {"wordprocessingml.template.main+xml", Kind::Document},
    {"spreadsheetml.sheet.main+xml", Kind::Spreadsheet},
    {"spreadsheetml.template.main+xml", Kind::Spreadsheet},
    {"presentationml.presentation.main+xml", Kind::Presentation},
    {"presentationml.template.main+xml", Kind::Presentation},
    {"presentationml.slideshow.main+xml", Kind::Presentation},
};

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::Document:
      return "a text document";
    case Kind::Spreadsheet:
      return "a spreadsheet";
    case Kind::Presentation:
      return "a presentation";
  }
  return "";
}

constexpr char kPreviewEnding[] = ".png";
constexpr char kDefaultPicture[] = "default.png";
constexpr size_t kLargestContentTypes = 1u << 20;

bool isLockFile(const std::string& name) {
  // "~$Name.docx" of one office suite, ".~lock.Name.docx#" of another.
  return name.compare(0, 2, "~$") == 0 ||
         (name.compare(0, 7, ".~lock.") == 0 && name.size() > 7 && name.back() == '#');
}

bool isUtf8(const std::string& name) {
  try {
    (void)nlohmann::json(name).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

std::string errnoText() { return std::strerror(errno); }

// What the file `fd` (a template's, open at its start) holds, when it is not
// a zip container of that kind; empty when it is. Closes `fd`.
std::string templateProblem(int fd, Kind expected) {
  int code = 0;
  zip_t* archive = zip_fdopen(fd, ZIP_CHECKCONS, &code);  // owns fd from here on
  if (!archive) {
    ::close(fd);
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string reason = std::string("not a zip container (") + zip_error_strerror(&error) + ")";
    zip_error_fini(&error);
    return reason;
  }
  std::string problem;
  const zip_int64_t index = zip_name_locate(archive, "[Content_Types].xml", 0);
  zip_stat_t info;
  if (index < 0 || zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &info) != 0) {
    problem = "a zip container without [Content_Types].xml, not an office document";
  } else if ((info.valid & ZIP_STAT_SIZE) == 0 || info.size > kLargestContentTypes) {
    problem = "a zip container whose [Content_Types].xml is too large";
  } else {
    std::string types(static_cast<size_t>(info.size), '\0');
    zip_file_t* part = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    const zip_int64_t got = part ? zip_fread(part, types.data(), types.size()) : -1;
    if (got != static_cast<zip_int64_t>(types.size())) {
      problem = std::string("a damaged zip container (") +
                (part ? zip_error_strerror(zip_file_get_error(part)) : "cannot read") + ")";
    } else {
      const MainPart* found = nullptr;
      for (const MainPart& main : kMainParts) {
        if (types.find(main.contentType) != std::string::npos) found = &main;
      }
      if (!found) {
        problem = "an office container of no known kind";
      } else if (found->kind != expected) {
        problem = std::string(kindName(found->kind)) + ", not " + kindName(expected);
      }
    }
    if (part) zip_fclose(part);
  }
  zip_discard(archive);
  return problem;
}

// libpng reports errors through a callback that must not return.
struct PngDecoder {
  std::jmp_buf jump;
  char message[200] = "";
  png_bytep row = nullptr;
};

[[noreturn]] void pngError(png_structp png, png_const_charp message) {
  auto* decoder = static_cast<PngDecoder*>(png_get_error_ptr(png));
  std::snprintf(decoder->message, sizeof decoder->message, "%s", message);
  std::longjmp(decoder->jump, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Decodes the PNG file `file` (open, at its start) row by row, so that
// memory stays at one row whatever the picture's size. Empty when it decodes,
// else libpng's reason. No C++ object lives across the setjmp.
std::string pngProblem(std::FILE* file) {
  PngDecoder decoder;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decoder, pngError, pngWarning);
  if (!png) return "out of memory";
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(decoder.jump)) {
    png_free(png, decoder.row);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return decoder.message[0] ? decoder.message : "cannot decode";
  }
  png_set_user_limits(png, 1u << 16, 1u << 16);
  png_init_io(png, file);
  png_read_info(png, info);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  decoder.row = static_cast<png_bytep>(png_malloc(png, png_get_rowbytes(png, info)));
  const png_uint_32 height = png_get_image_height(png, info);
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, decoder.row, nullptr);
  }
  png_read_end(png, nullptr);
  png_free(png, decoder.row);
  png_destroy_read_struct(&png, &info, nullptr);
  return std::string();
}

// Walks the folder through descriptors: each folder is opened relative to
// its parent and each file relative to its folder, so that no path text is
// ever longer than a name, however deep the tree. The folder being looked at
// and up to kOpenAncestors of its parents stay open; a parent closed to save
// descriptors is opened again as the child's ".." on the way back, and
// compared with what it was.
class Auditor {
 public:
  explicit Auditor(const std::string& root) : root_(root) {}

  FolderAudit run() {
    const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      add(Finding::kUnreadableFolder, std::string(), errnoText());
    } else {
      walk(fd);
    }
    std::stable_sort(audit_.findings.begin(), audit_.findings.end(),
                     [](const Found& a, const Found& b) { return a.kind < b.kind; });
    return std::move(audit_);
  }

 private:
  static constexpr size_t kOpenAncestors = 32;

  struct Entry {
    std::string name;
    fs::file_type type;
  };

  // A folder on the way from the root to the one being walked.
  struct Frame {
    int fd;  // -1 while closed to save descriptors
    dev_t device;
    ino_t inode;
    size_t pathLength;                 // of path_ when this folder is the current one
    std::vector<std::string> folders;  // the sub-folders, in order
    size_t next = 0;                   // the next of them to walk
    bool category = false;             // counted as a category
  };

  static std::string relative(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
  }
  void add(Finding kind, const std::string& path, const std::string& detail = std::string()) {
    audit_.findings.push_back({kind, path.empty() ? "." : path, detail});
  }

  void walk(int rootFd) {
    enter(rootFd, std::string());
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.fd >= 0 && top.next < top.folders.size()) {
        const std::string name = top.folders[top.next++];  // `top` moves in enter()
        const int fd =
            ::openat(top.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
          add(Finding::kUnreadableFolder, relative(path_, name), errnoText());
          continue;
        }
        enter(fd, name);
        if (stack_.size() > kOpenAncestors + 1) {
          Frame& far = stack_[stack_.size() - kOpenAncestors - 2];
          if (far.fd >= 0) ::close(far.fd);
          far.fd = -1;
        }
        continue;
      }
      // Done with the top folder: back to its parent, opened again if need be.
      const int child = top.fd;
      stack_.pop_back();
      if (!stack_.empty()) {
        Frame& parent = stack_.back();
        path_.resize(parent.pathLength);
        if (parent.fd < 0 && child >= 0) {
          const int fd = ::openat(child, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          struct stat info {};
          if (fd >= 0 && ::fstat(fd, &info) == 0 && info.st_dev == parent.device &&
              info.st_ino == parent.inode) {
            parent.fd = fd;
          } else {
            if (fd >= 0) ::close(fd);
            add(Finding::kUnreadableFolder, path_, "moved while it was checked");
          }
        }
      }
      if (child >= 0) ::close(child);
    }
  }

  // Makes the folder `name` (open as `fd`) the current one and audits it; its
  // frame keeps fd.
  void enter(int fd, const std::string& name) {
    if (!stack_.empty()) path_ = relative(path_, name);
    struct stat info {};
    ::fstat(fd, &info);
    stack_.push_back({fd, info.st_dev, info.st_ino, path_.size(), {}, 0, false});
    std::vector<Entry> entries;
    if (!readFolder(fd, path_, entries)) return;
    for (const Entry& entry : entries) {
      if (entry.type == fs::directory_file) stack_.back().folders.push_back(entry.name);
    }
    folderFd_ = fd;
    auditOne(path_, entries);
  }

  // Counts the current folder and those on the way to it as categories, as
  // the listing makes them: once each, the templates folder itself not.
  void countCategories() {
    for (size_t i = stack_.size(); i-- > 1 && !stack_[i].category;) {
      stack_[i].category = true;
      ++audit_.categories;
    }
  }

  // The entries of the folder open as `fd`, sorted by name; false, after a
  // finding, when it cannot be read.
  bool readFolder(int fd, const std::string& folder, std::vector<Entry>& entries) {
    const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
      add(Finding::kUnreadableFolder, folder, errnoText());
      if (listing >= 0) ::close(listing);
      return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      entries.push_back({name, typeOf(fd, *entry)});
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
      add(Finding::kUnreadableFolder, folder, std::strerror(error));
      return false;
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
  }

  // The kind of an entry, from the listing where it says, else asked for.
  static fs::file_type typeOf(int folder, const dirent& entry) {
    unsigned char type = entry.d_type;
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(folder, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return fs::status_error;
      }
      type = S_ISDIR(info.st_mode)   ? DT_DIR
             : S_ISREG(info.st_mode) ? DT_REG
             : S_ISLNK(info.st_mode) ? DT_LNK
                                     : DT_FIFO;
    }
    switch (type) {
      case DT_DIR:
        return fs::directory_file;
      case DT_REG:
        return fs::regular_file;
      case DT_LNK:
        return fs::symlink_file;
      default:
        return fs::type_unknown;
    }
  }

  void auditOne(const std::string& folder, const std::vector<Entry>& entries) {
    std::set<std::string> names;
    for (const Entry& entry : entries) names.insert(entry.name);

    std::set<std::string> previews;             // names of the previews of this folder's templates
    std::map<std::string, std::string> titles;  // title -> the first file with it
    for (const Entry& entry : entries) {
      const std::string path = relative(folder, entry.name);
      if (!isUtf8(entry.name)) add(Finding::kNotUtf8, path);
      if (isLockFile(entry.name) && entry.type != fs::directory_file) {
        add(Finding::kLockFile, path);
      }
      const Listing::KindFormat* kind = templateKind(entry.name);
      if (!kind) continue;

      ++audit_.templates;
      countCategories();
      checkTemplate(entry.name, path, entry.type, kind->kind);
      const std::string title = fs::path(entry.name).stem().string();
      const auto [first, inserted] = titles.emplace(title, entry.name);
      if (!inserted) {
        add(Finding::kDuplicateTitle, path, "the title \"" + title + "\" of " + first->second);
      }
      const std::string preview = title + kPreviewEnding;
      if (names.count(preview)) {
        previews.insert(preview);
      } else {
        add(Finding::kNoPreview, path);
      }
    }
    for (const Entry& entry : entries) {
      const std::string& name = entry.name;
      if (name.size() < 4 || name.compare(name.size() - 4, 4, kPreviewEnding) != 0) continue;
      const bool defaultPicture = folder.empty() && name == kDefaultPicture;
      if (previews.count(name) || defaultPicture) {
        checkPreview(name, relative(folder, name), entry.type);
      } else if (!isLockFile(name)) {
        add(Finding::kOrphanPreview, relative(folder, name));
      }
    }
  }

  // Opens the file `name` of the folder being audited (`path` in findings)
  // without blocking (a FIFO in a file's place) and reads its status through
  // the same descriptor: one request to the file system for both. -1, after a
  // finding of `kind`, when it is no regular file that can be read.
  int openRegular(const std::string& name, const std::string& path, Finding kind,
                  struct stat& info) {
    const int fd = ::openat(folderFd_, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      add(kind == Finding::kNotPng ? Finding::kBrokenPng : kind, path,
          "cannot be read: " + errnoText());
      return -1;
    }
    const bool known = ::fstat(fd, &info) == 0;
    if (known && S_ISREG(info.st_mode) && info.st_size > 0) return fd;
    add(kind, path,
        !known                  ? "cannot be read: " + errnoText()
        : S_ISREG(info.st_mode) ? std::string("an empty file")
        : S_ISDIR(info.st_mode) ? std::string("a link to a folder")
                                : std::string("not a regular file"));
    ::close(fd);
    return -1;
  }

  void checkTemplate(const std::string& name, const std::string& path, fs::file_type type,
                     Kind kind) {
    if (type == fs::directory_file) return add(Finding::kNotATemplate, path, "a folder");
    struct stat info {};
    const int fd = openRegular(name, path, Finding::kNotATemplate, info);
    if (fd < 0) return;
    const std::string problem = templateProblem(fd, kind);
    if (!problem.empty()) add(Finding::kNotATemplate, path, problem);
  }

  void checkPreview(const std::string& name, const std::string& path, fs::file_type type) {
    if (type == fs::directory_file) return add(Finding::kNotPng, path, "a folder");
    struct stat info {};
    const int fd = openRegular(name, path, Finding::kNotPng, info);
    if (fd < 0) return;
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    if (size > kLargestPreviewRead) {
      add(Finding::kLargePreview, path,
          std::to_string(size) + " bytes; the plug-in reads at most " +
              std::to_string(kLargestPreviewRead));
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
      ::close(fd);
      return add(Finding::kBrokenPng, path, "cannot be read: " + errnoText());
    }
    png_byte signature[8] = {};
    const size_t got = std::fread(signature, 1, sizeof signature, file);
    if (got != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
      add(Finding::kNotPng, path, "no PNG signature");
    } else if (size <= kLargestPreviewRead) {
      std::rewind(file);
      const std::string problem = pngProblem(file);
      if (!problem.empty()) add(Finding::kBrokenPng, path, problem);
    }
    std::fclose(file);
  }

  std::string root_;
  std::vector<Frame> stack_;  // the root first
  std::string path_;          // of the current folder, below the root
  int folderFd_ = -1;         // the folder whose files are being checked
  FolderAudit audit_;
};

}  // namespace

bool isProblem(Finding kind) { return kind != Finding::kNoPreview; }

namespace {

struct FindingText {
  const char* key;
  const char* heading;
};

// In the order of Finding.
constexpr FindingText kFindingTexts[] = {
    {"unreadable_folder", "Folders the listing skips because they cannot be read"},
    {"preview_without_template", "Previews without a template"},
    {"not_a_template", "Template files that are not what their ending says"},
    {"lock_file", "Lock files"},
    {"preview_not_png", "Previews that are not PNG files"},
    {"preview_does_not_decode", "Previews that do not decode"},
    {"preview_too_large", "Previews larger than the plug-in reads"},
    {"name_not_utf8", "Names that are not valid UTF-8"},
    {"duplicate_title", "Templates with the same title in one category"},
    {"template_without_preview", "Templates without a preview (the default picture stands in)"},
};
static_assert(std::size(kFindingTexts) == static_cast<size_t>(Finding::kNoPreview) + 1);

}  // namespace

const char* findingKey(Finding kind) { return kFindingTexts[static_cast<size_t>(kind)].key; }

const char* findingHeading(Finding kind) {
  return kFindingTexts[static_cast<size_t>(kind)].heading;
}

FolderAudit auditFolder(const std::string& root) { return Auditor(root).run(); }

std::string templateFileProblem(const std::string& path, Kind kind) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return "cannot be read: " + errnoText();
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  if (known && S_ISREG(info.st_mode) && info.st_size > 0) return templateProblem(fd, kind);
  const std::string problem = !known                  ? "cannot be read: " + errnoText()
                              : S_ISREG(info.st_mode) ? std::string("an empty file")
                              : S_ISDIR(info.st_mode) ? std::string("a folder")
                                                      : std::string("not a regular file");
  ::close(fd);
  return problem;
}

}  // namespace Vetra::Host
