#include "host/folder_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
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
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/folder_window.h"
#include "host/document_properties.h"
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

// Takes a GLib string: its text, and the string freed.
std::string fromGlib(gchar* text) {
  std::string copy = text ? text : "";
  g_free(text);
  return copy;
}

// `text` (UTF-8) in the composed Unicode form.
std::string composed(const std::string& text) {
  gchar* nfc = g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFC);
  return nfc ? fromGlib(nfc) : text;
}

// `text` (UTF-8) without blanks at its ends, and with one space for each run
// of blanks within it.
std::string blanksEvened(const std::string& text) {
  std::string evened;
  bool blank = false;
  for (const char* at = text.c_str(); *at; at = g_utf8_next_char(at)) {
    const gunichar c = g_utf8_get_char(at);
    if (g_unichar_isspace(c)) {
      blank = true;
      continue;
    }
    if (blank && !evened.empty()) evened += ' ';
    blank = false;
    evened.append(at, static_cast<size_t>(g_utf8_next_char(at) - at));
  }
  return evened;
}

std::string caseFolded(const std::string& text) {
  return fromGlib(g_utf8_casefold(text.data(), static_cast<gssize>(text.size())));
}

// What a person sees of a title: two titles with the same key look alike in
// the dialog (or clash on a share that ignores case), though their bytes
// differ: letters composed or decomposed (names copied from a Mac are
// decomposed), another case, other blanks. A name that is not UTF-8 is its
// own key. GLib's normalization and case folding, which the host links for
// the gallery already.
std::string lookAlikeKey(const std::string& title) {
  if (!g_utf8_validate(title.data(), static_cast<gssize>(title.size()), nullptr)) return title;
  return blanksEvened(composed(caseFolded(composed(title))));
}

// How two look-alike titles differ, for the report.
std::string lookAlikeDifference(const std::string& a, const std::string& b) {
  if (composed(a) == composed(b)) {
    return "the same letters in another Unicode form (as names copied from a Mac are written)";
  }
  if (blanksEvened(composed(a)) == blanksEvened(composed(b))) return "only blanks differ";
  if (caseFolded(composed(a)) == caseFolded(composed(b))) return "only the letter case differs";
  return "only the letter case, blanks or the Unicode form differ";
}

// The first control character of `name` ("0x09", "U+0085"), or the empty
// text when it has none.
std::string controlCharacter(const std::string& name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    char text[8];
    if (byte < 0x20 || byte == 0x7f) {
      std::snprintf(text, sizeof text, "0x%02X", byte);
      return text;
    }
    // C1 controls, U+0080 to U+009F, in UTF-8.
    const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
    if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
      std::snprintf(text, sizeof text, "U+%04X", next);
      return text;
    }
  }
  return std::string();
}

// Office files of kinds the dialog does not list, by their ending (lower
// case), and the template form to save them in.
struct UnlistedKind {
  const char* ending;
  const char* what;
  const char* saveAs;
  bool macros;
};

constexpr UnlistedKind kUnlistedKinds[] = {
    {".dotm", "a document template with macros", ".dotx", true},
    {".docm", "a document with macros", ".dotx", true},
    {".dot", "a document template in the old binary format", ".dotx", false},
    {".doc", "a document in the old binary format", ".dotx", false},
    {".ott", "an OpenDocument text template", ".dotx", false},
    {".odt", "an OpenDocument text", ".dotx", false},
    {".xltm", "a spreadsheet template with macros", ".xltx", true},
    {".xlsm", "a spreadsheet with macros", ".xltx", true},
    {".xlt", "a spreadsheet template in the old binary format", ".xltx", false},
    {".xls", "a spreadsheet in the old binary format", ".xltx", false},
    {".ots", "an OpenDocument spreadsheet template", ".xltx", false},
    {".ods", "an OpenDocument spreadsheet", ".xltx", false},
    {".potm", "a presentation template with macros", ".potx", true},
    {".pptm", "a presentation with macros", ".potx", true},
    {".pot", "a presentation template in the old binary format", ".potx", false},
    {".ppt", "a presentation in the old binary format", ".potx", false},
    {".otp", "an OpenDocument presentation template", ".potx", false},
    {".odp", "an OpenDocument presentation", ".potx", false},
};

const UnlistedKind* unlistedKind(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return nullptr;
  std::string ending = name.substr(dot);
  for (char& c : ending) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const UnlistedKind& kind : kUnlistedKinds) {
    if (ending == kind.ending) return &kind;
  }
  return nullptr;
}

bool endsWith(const std::string& name, const char* ending, bool anyCase) {
  const size_t length = std::strlen(ending);
  if (name.size() < length) return false;
  const std::string last = name.substr(name.size() - length);
  return anyCase ? g_ascii_strcasecmp(last.c_str(), ending) == 0 : last == ending;
}

// What the file `fd` (a template's, open at its start) holds, when it is not
// a zip container of that kind; empty when it is, and then `title`, when
// given, gets the document's own title (empty when it has none). Closes `fd`.
std::string templateProblem(int fd, Kind expected, std::string* title) {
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
      } else {
        if (title) *title = coreTitle(archive);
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
// and up to kOpenAncestors of its parents stay open (a Core::FolderWindow);
// a parent closed to save descriptors is opened again as the child's ".."
// on the way back, and compared with what it was.
class Auditor {
 public:
  Auditor(const std::string& root, const std::function<void(const AuditedTemplate&)>& visit)
      : root_(root), visit_(visit) {}

  FolderAudit run() {
    const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      add(Finding::kUnreadableFolder, std::string(), errnoText());
    } else {
      struct stat folder {};
      struct stat parent {};
      // A folder on the same device as its parent has nothing mounted on it.
      const bool mountPoint = ::fstat(fd, &folder) == 0 && ::fstatat(fd, "..", &parent, 0) == 0 &&
                              folder.st_dev != parent.st_dev;
      walk(fd);
      if (rootRead_ && audit_.templates == 0) {
        add(Finding::kNoTemplates, std::string(),
            rootEntries_ > 0 ? "the folder holds no template that the dialog lists"
            : mountPoint     ? "the folder is empty"
                         : "the folder is empty and nothing is mounted on it: if a network share "
                           "belongs here, mount it");
      }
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

  // A folder on the way from the root to the one being walked; its
  // descriptor is in window_ at the same depth.
  struct Frame {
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
      const int topFd = window_.descriptorAt(stack_.size() - 1);
      if (topFd >= 0 && top.next < top.folders.size()) {
        const std::string name = top.folders[top.next++];  // `top` moves in enter()
        const int fd =
            ::openat(topFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
          add(Finding::kUnreadableFolder, relative(path_, name), errnoText());
          continue;
        }
        enter(fd, name);
        continue;
      }
      // Done with the top folder: back to its parent, opened again if need be.
      const Core::FolderWindow::Parent parent = window_.leave(Core::FolderWindow::Reopen::Always);
      stack_.pop_back();
      if (!stack_.empty()) {
        path_.resize(stack_.back().pathLength);
        if (parent == Core::FolderWindow::Parent::Refused)
          add(Finding::kUnreadableFolder, path_, "moved while it was checked");
      }
    }
  }

  // Makes the folder `name` (open as `fd`) the current one and audits it; its
  // frame keeps fd.
  void enter(int fd, const std::string& name) {
    if (!stack_.empty()) path_ = relative(path_, name);
    struct stat info {};
    ::fstat(fd, &info);
    window_.enter(fd, name, info.st_ino, info.st_dev);
    stack_.push_back({path_.size(), {}, 0, false});
    std::vector<Entry> entries;
    if (!readFolder(fd, path_, entries)) return;
    if (stack_.size() == 1) {
      rootRead_ = true;
      rootEntries_ = entries.size();
    }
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

  // A template of the folder without a preview of its exact name.
  struct Missing {
    std::string title;
    std::string path;
    bool found = false;  // the file system finds its preview under another name
  };

  void auditOne(const std::string& folder, const std::vector<Entry>& entries) {
    std::map<std::string, fs::file_type> names;
    for (const Entry& entry : entries) names.emplace(entry.name, entry.type);

    std::set<std::string> previews;  // names of the previews of this folder's templates
    // Look-alike key -> the first title with it and its file.
    std::map<std::string, std::pair<std::string, std::string>> titles;
    std::vector<Missing> missing;
    std::multimap<std::string, size_t> missingByKey;  // look-alike key -> index in `missing`
    for (const Entry& entry : entries) {
      const std::string path = relative(folder, entry.name);
      if (!isUtf8(entry.name)) add(Finding::kNotUtf8, path);
      const std::string control = controlCharacter(entry.name);
      if (!control.empty()) {
        add(Finding::kControlCharacter, path,
            "holds the control character " + control + ": rename it");
      }
      const bool lockFile = isLockFile(entry.name);
      if (lockFile && entry.type != fs::directory_file) add(Finding::kLockFile, path);
      const Listing::KindFormat* kind = Listing::kindOfName(entry.name);
      if (!kind) {
        if (!lockFile) checkOther(entry, path);
        continue;
      }

      ++audit_.templates;
      countCategories();
      const std::string title = fs::path(entry.name).stem().string();
      checkTemplate(entry.name, path, entry.type, kind->kind, title);
      const std::string key = lookAlikeKey(title);
      const auto [first, inserted] = titles.emplace(key, std::make_pair(title, entry.name));
      if (!inserted) {
        const auto& [firstTitle, firstFile] = first->second;
        add(Finding::kDuplicateTitle, path,
            title == firstTitle ? "the title \"" + title + "\" of " + firstFile
                                : "looks the same as the title \"" + firstTitle + "\" of " +
                                      firstFile + ": " + lookAlikeDifference(title, firstTitle));
      }
      const std::string preview = title + kPreviewEnding;
      const auto present = names.find(preview);
      if (present != names.end()) {
        previews.insert(preview);
      } else {
        missingByKey.emplace(key, missing.size());
        missing.push_back({title, path});
      }
      if (visit_) {
        visit_({path, entry.type == fs::symlink_file, present != names.end(),
                present != names.end() && present->second == fs::regular_file});
      }
    }
    for (const Entry& entry : entries) {
      const std::string& name = entry.name;
      if (!endsWith(name, kPreviewEnding, /*anyCase=*/true)) continue;
      const bool defaultPicture = folder.empty() && name == kDefaultPicture;
      const std::string path = relative(folder, name);
      if (previews.count(name) || defaultPicture) {
        checkPreview(name, path, entry.type);
        continue;
      }
      if (isLockFile(name)) continue;
      // A picture whose name differs from a template's preview only in case,
      // blanks or Unicode form: the dialog asks for the exact name, which a
      // file system that ignores case (a Windows share) may find all the same.
      const auto match = missingByKey.find(lookAlikeKey(name.substr(0, name.size() - 4)));
      if (match != missingByKey.end()) {
        Missing& owner = missing[match->second];
        const std::string wanted = owner.title + kPreviewEnding;
        if (::faccessat(folderFd_, wanted.c_str(), F_OK, 0) == 0) {
          owner.found = true;
          checkPreview(name, path, entry.type);
        } else {
          add(Finding::kPreviewMismatch, path,
              "the dialog looks for \"" + wanted + "\" for " +
                  fs::path(owner.path).filename().string() + ": rename the picture to that");
        }
      } else if (endsWith(name, kPreviewEnding, /*anyCase=*/false)) {
        add(Finding::kOrphanPreview, path);
      }
    }
    for (const Missing& each : missing) {
      if (!each.found) add(Finding::kNoPreview, each.path);
    }
  }

  // An entry that is no template by its name: a link to a folder, which the
  // listing does not walk into, or an office file of a kind it does not list.
  void checkOther(const Entry& entry, const std::string& path) {
    if (entry.type == fs::symlink_file) {
      struct stat target {};
      if (::fstatat(folderFd_, entry.name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode)) {
        return add(Finding::kFolderLink, path,
                   "move the folder here, or link its templates one by one");
      }
    }
    if (entry.type == fs::directory_file) return;
    if (const UnlistedKind* kind = unlistedKind(entry.name)) {
      add(Finding::kUnlistedKind, path,
          std::string(kind->what) + "; save it as " + kind->saveAs +
              (kind->macros ? " (without its macros)" : ""));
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

  // Checks the template `name`; notes a document title of its own that
  // differs from `title`, the dialog's.
  void checkTemplate(const std::string& name, const std::string& path, fs::file_type type,
                     Kind kind, const std::string& title) {
    if (type == fs::directory_file) return add(Finding::kNotATemplate, path, "a folder");
    struct stat info {};
    const int fd = openRegular(name, path, Finding::kNotATemplate, info);
    if (fd < 0) return;
    std::string own;
    const std::string problem = templateProblem(fd, kind, &own);
    if (!problem.empty()) return add(Finding::kNotATemplate, path, problem);
    if (!own.empty() && own != title) {
      add(Finding::kTitleDiffers, path,
          "the document's own title is \"" + own + "\"; the dialog shows \"" + title + "\"");
    }
  }

  void checkPreview(const std::string& name, const std::string& path, fs::file_type type) {
    if (type == fs::directory_file) return add(Finding::kNotPng, path, "a folder");
    struct stat info {};
    const int fd = openRegular(name, path, Finding::kNotPng, info);
    if (fd < 0) return;
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    if (size > Listing::kMaxFileBytes) {
      add(Finding::kLargePreview, path,
          std::to_string(size) + " bytes; the plug-in reads at most " +
              std::to_string(Listing::kMaxFileBytes));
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
    } else if (hugePicture(file, path)) {
      // Not decoded: that would take seconds and tell nothing more.
    } else if (size <= Listing::kMaxFileBytes) {
      std::rewind(file);
      const std::string problem = pngProblem(file);
      if (!problem.empty()) add(Finding::kBrokenPng, path, problem);
    }
    std::fclose(file);
  }

  // True, after a finding, when the PNG file `file` (read past its
  // signature) says in its header that it is wider or higher than a preview
  // needs. A header cut short is left to the decoder to report.
  bool hugePicture(std::FILE* file, const std::string& path) {
    unsigned char header[16];  // the first chunk's length and type, the width, the height
    if (std::fread(header, 1, sizeof header, file) != sizeof header ||
        std::memcmp(header + 4, "IHDR", 4) != 0) {
      return false;
    }
    const auto number = [&header](size_t at) {
      return std::uint32_t{header[at]} << 24 | std::uint32_t{header[at + 1]} << 16 |
             std::uint32_t{header[at + 2]} << 8 | std::uint32_t{header[at + 3]};
    };
    const std::uint32_t width = number(8);
    const std::uint32_t height = number(12);
    if (width <= kLargestPreviewSide && height <= kLargestPreviewSide) return false;
    add(Finding::kHugePicture, path,
        std::to_string(width) + " x " + std::to_string(height) +
            " pixels; the dialog shows previews at about 128 pixels: make it at most " +
            std::to_string(kLargestPreviewSide) + " pixels a side");
    return true;
  }

  std::string root_;
  const std::function<void(const AuditedTemplate&)>& visit_;
  std::vector<Frame> stack_;  // the root first
  // The descriptors of the folders in stack_: the one being looked at and
  // up to kOpenAncestors of its parents open.
  Core::FolderWindow window_{kOpenAncestors + 1, false};
  std::string path_;        // of the current folder, below the root
  int folderFd_ = -1;       // the folder whose files are being checked
  bool rootRead_ = false;   // the templates folder's entries could be read
  size_t rootEntries_ = 0;  // and there were so many
  FolderAudit audit_;
};

}  // namespace

FolderAudit auditFolder(const std::string& root,
                        const std::function<void(const AuditedTemplate&)>& visit) {
  return Auditor(root, visit).run();
}

std::string templateFileProblem(const std::string& path, Kind kind) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return "cannot be read: " + errnoText();
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  if (known && S_ISREG(info.st_mode) && info.st_size > 0) return templateProblem(fd, kind, nullptr);
  const std::string problem = !known                  ? "cannot be read: " + errnoText()
                              : S_ISREG(info.st_mode) ? std::string("an empty file")
                              : S_ISDIR(info.st_mode) ? std::string("a folder")
                                                      : std::string("not a regular file");
  ::close(fd);
  return problem;
}

}  // namespace Vetra::Host
