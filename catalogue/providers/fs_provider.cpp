#include "catalogue/providers/fs_provider.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>
#include <cerrno>
#include <cstring>
#include <locale>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base64.h"
#include "core/fstools.h"
#include "vetra/listing_format.h"

namespace Vetra::DocumentTemplate::Providers {
namespace fs = boost::filesystem;
namespace {

constexpr std::string_view kDataUriPrefix = Listing::kDataUriPrefix;

// Which endings of the lower-cased file name count as templates.
struct Selection {
  bool documents;
  bool spreadsheets;
  bool presentations;

  explicit Selection(DocumentTypes types) {
    const bool all = types == DocumentTypes::All;
    documents = all || types == DocumentTypes::Documents;
    spreadsheets = all || types == DocumentTypes::Spreadsheet;
    presentations = all || types == DocumentTypes::Presentation;
  }

  // `last4` holds the last four characters of the name, lower-cased.
  bool accepts(const char* last4) const {
    const Listing::KindFormat* format = Listing::kindOfEnding(std::string_view(last4, 4));
    if (!format) return false;
    switch (format->kind) {
      case Listing::Kind::Document:
        return documents;
      case Listing::Kind::Spreadsheet:
        return spreadsheets;
      case Listing::Kind::Presentation:
        return presentations;
    }
    return false;
  }
};

// The stem by the version-3 rules: the name up to its last "."; a name
// without "." is its own stem, "." and ".." are their own stems, and a name
// whose only "." comes first has an empty stem.
std::string_view stemOf(std::string_view name) {
  if (name == "." || name == "..") return name;
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// The folder part of `path` up to and including its last "/", with a run of
// "/" at its end cut to one ("/t//x.docx" gives "/t/", "//x.docx" gives "/");
// empty when `path` has no "/".
std::string_view folderOf(std::string_view path) {
  std::size_t end = path.rfind('/');
  if (end == std::string_view::npos) return {};
  while (end > 0 && path[end - 1] == '/') --end;
  return path.substr(0, end + 1);
}

[[noreturn]] void fail(const char* what, const std::string& path, int error) {
  throw fs::filesystem_error(what, fs::path(path),
                             boost::system::error_code(error, boost::system::system_category()));
}

struct CloseDir {
  void operator()(DIR* dir) const { closedir(dir); }
};
using Dir = std::unique_ptr<DIR, CloseDir>;

// Opens the folder `name` in `parent` (the templates folder itself when
// `parent` is AT_FDCWD) without following a link; null when permission is
// denied, as the walk treats such folders as empty. Throws on other errors.
Dir openFolder(int parent, const char* name, const std::string& path) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (parent == AT_FDCWD ? 0 : O_NOFOLLOW);
  const int fd = openat(parent, name, flags);
  if (fd < 0) {
    if (errno == EACCES) return nullptr;
    fail("boost::filesystem::directory_iterator::construct", path, errno);
  }
  DIR* dir = fdopendir(fd);
  if (!dir) {
    const int error = errno;
    close(fd);
    fail("boost::filesystem::directory_iterator::construct", path, error);
  }
  return Dir(dir);
}

// Whether the entry is a folder to walk into: links are not followed, and
// the entry's own status is asked only when the listing does not tell.
bool isFolder(int parent, const dirent& entry, const std::string& path) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat status;
  if (fstatat(parent, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
    return S_ISDIR(status.st_mode);
  if (errno == ENOENT) return false;  // gone since it was listed
  fail("boost::filesystem::symlink_status", path, errno);
}

// Whether anything exists at `name` in the folder `parent`, following links.
// A name longer than a folder entry can be names nothing.
bool exists(int parent, const std::string& name, const std::string& path) {
  struct stat status;
  if (fstatat(parent, name.c_str(), &status, 0) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return false;
  fail("boost::filesystem::status", path, errno);
}

// One folder being read, and the length of its path text in the walk's
// path buffer (with the "/" that separates it from its entries).
struct Level {
  Dir dir;
  std::size_t pathLength;
};

}  // namespace

FSProvider::FSProvider(const fs::path& root) : rootPath(root) {
  if (fs::status(rootPath).type() == fs::file_not_found) fs::create_directories(rootPath);
}

FSProvider::~FSProvider() = default;

bool FSProvider::getAllTemplates(TemplateUnitList& list, const SearchFilter& filter,
                                 bool imageAsBase64) {
  const Selection selection(filter.searchTypes);
  const std::locale locale;
  const auto& ctype = std::use_facet<std::ctype<char>>(locale);

  // The walk's path buffer holds the text of the current entry: the
  // templates folder's text as it was given, one "/" (none after a text
  // that ends in one) and the names below it.
  std::string path = rootPath.native();
  Dir rootDir = openFolder(AT_FDCWD, path.c_str(), path);
  if (!rootDir) return true;
  if (path.empty() || path.back() != '/') path += '/';
  const std::size_t relativeStart = path.size();

  std::vector<Level> levels;
  levels.push_back({std::move(rootDir), path.size()});

  std::string previewName;
  std::string previewPath;
  // Templates of one folder mostly come one after another: file them under
  // the node found for the previous one without looking it up again.
  std::string lastCategory;
  TemplateUnitList* lastNode = nullptr;

  // Depth first, in the order in which the system lists each folder: an
  // entry comes before what lies below it.
  while (!levels.empty()) {
    Level& level = levels.back();
    const int folder = dirfd(level.dir.get());
    errno = 0;
    const dirent* entry = readdir(level.dir.get());
    if (!entry) {
      if (errno != 0) {
        const int error = errno;
        if (level.pathLength == relativeStart) {
          path = rootPath.native();
        } else {
          path.resize(level.pathLength - 1);
        }
        fail("boost::filesystem::directory_iterator::operator++", path, error);
      }
      levels.pop_back();
      continue;
    }
    const char* const rawName = entry->d_name;
    if (rawName[0] == '.' && (rawName[1] == '\0' || (rawName[1] == '.' && rawName[2] == '\0')))
      continue;
    const std::string_view name(rawName);
    path.resize(level.pathLength);
    path.append(name);

    // Judged by name alone, whatever kind of entry it is.
    if (name.size() >= 4 && !(ctype.tolower(name[0]) == '~' && ctype.tolower(name[1]) == '$')) {
      const char last4[4] = {
          ctype.tolower(name[name.size() - 4]), ctype.tolower(name[name.size() - 3]),
          ctype.tolower(name[name.size() - 2]), ctype.tolower(name[name.size() - 1])};
      if (selection.accepts(last4)) {
        TemplateUnit unit;
        const std::string_view stem = stemOf(name);
        unit.title.assign(stem.data(), stem.size());
        unit.url = Core::base64::encode(path);

        previewName.assign(stem.data(), stem.size()).append(".png");
        const std::string_view previewFolder = folderOf(path);
        previewPath.assign(previewFolder.data(), previewFolder.size()).append(previewName);
        if (exists(folder, previewName, previewPath)) {
          if (imageAsBase64) {
            std::string data;
            Core::fstools::readFileAsBase64(fs::path(previewPath), data);
            unit.image.reserve(kDataUriPrefix.size() + data.size());
            unit.image.append(kDataUriPrefix).append(data);
          } else {
            unit.image = Core::base64::encode(previewPath);
          }
        }

        // The category path: the folder names from the templates folder
        // down to the template's folder, joined by "/".
        if (level.pathLength == relativeStart) {
          list.templates.push_back(std::move(unit));
        } else {
          const std::string_view category(path.data() + relativeStart,
                                          level.pathLength - 1 - relativeStart);
          if (!lastNode || category != lastCategory) {
            lastCategory.assign(category.data(), category.size());
            list.createFromPath(lastCategory);
            lastNode = list.getCategoryFromPath(lastCategory);
          }
          lastNode->templates.push_back(std::move(unit));
        }
      }
    }

    if (isFolder(folder, *entry, path)) {
      Dir below = openFolder(folder, rawName, path);
      if (below) {
        path += '/';
        levels.push_back({std::move(below), path.size()});
      }
    }
  }
  return true;
}

}  // namespace Vetra::DocumentTemplate::Providers
