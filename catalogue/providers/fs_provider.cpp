#include "catalogue/providers/fs_provider.h"

#include <cstring>
#include <locale>
#include <string>
#include <string_view>
#include <utility>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>

#include "core/base64.h"
#include "core/fstools.h"

namespace Vetra::DocumentTemplate::Providers {
namespace fs = boost::filesystem;
namespace {

constexpr std::string_view kDataUriPrefix = "data:image/png;base64,";

// Which endings of the lower-cased file name count as templates.
struct Selection {
  bool documents;
  bool spreadsheets;
  bool presentations;

  explicit Selection(DocumentTypes types) {
    const auto kind = static_cast<std::int32_t>(types);
    documents = kind == 0 || kind == 1;
    spreadsheets = kind == 0 || kind == 2;
    presentations = kind == 0 || kind == 4;
  }

  // `last4` holds the last four characters of the name, lower-cased.
  bool accepts(const char* last4) const {
    const auto is = [last4](const char* ending) { return std::memcmp(last4, ending, 4) == 0; };
    return (documents && (is("docx") || is("dotx"))) ||
           (spreadsheets && (is("xlsx") || is("xltx"))) ||
           (presentations && (is("pptx") || is("potx")));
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

// The folder to walk: the templates folder without separators at its end
// (the file-system root stays "/"), so that every entry's text is this text,
// one "/" (none after "/" itself) and the names below it.
std::string walkRootOf(const std::string& root) {
  std::size_t end = root.size();
  while (end > 1 && root[end - 1] == '/') --end;
  return root.substr(0, end);
}

std::string joined(std::string_view folder, std::string_view stem, std::string_view extension) {
  std::string text;
  text.reserve(folder.size() + stem.size() + extension.size());
  text.append(folder).append(stem).append(extension);
  return text;
}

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

  // Urls start with the templates folder's text as it was given.
  const std::string& rootText = rootPath.native();
  const std::string_view urlSeparator =
      !rootText.empty() && rootText.back() == '/' ? std::string_view() : std::string_view("/");

  const fs::path walkRoot(walkRootOf(rootText));
  const std::string& walkText = walkRoot.native();
  const std::string entryPrefix =
      walkText.empty() || walkText.back() == '/' ? walkText : walkText + '/';

  // Templates of one folder mostly come one after another: file them under
  // the node found for the previous one without looking it up again.
  std::string lastCategory;
  TemplateUnitList* lastNode = nullptr;

  fs::recursive_directory_iterator it(walkRoot, fs::directory_options::skip_permission_denied);
  for (const fs::recursive_directory_iterator end; it != end; ++it) {
    // Judged by name alone: the text after the last "/" of the entry's path.
    const std::string& text = it->path().native();
    const std::size_t slash = text.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view name(text.data() + nameStart, text.size() - nameStart);
    if (name.size() < 4) continue;
    if (ctype.tolower(name[0]) == '~' && ctype.tolower(name[1]) == '$') continue;
    const char last4[4] = {ctype.tolower(name[name.size() - 4]),
                           ctype.tolower(name[name.size() - 3]),
                           ctype.tolower(name[name.size() - 2]),
                           ctype.tolower(name[name.size() - 1])};
    if (!selection.accepts(last4)) continue;

    // The entry's path below the templates folder: "name" or "a/b/name".
    std::string relative;
    if (text.size() > entryPrefix.size() && text.compare(0, entryPrefix.size(), entryPrefix) == 0) {
      relative.assign(text, entryPrefix.size(), std::string::npos);
    } else {
      relative = it->path().lexically_relative(walkRoot).native();
    }

    TemplateUnit unit;
    const std::string_view stem = stemOf(name);
    unit.title.assign(stem.data(), stem.size());
    const std::string url = joined(rootText, urlSeparator, relative);
    unit.url = Core::base64::encode(url);

    const fs::path preview(joined(folderOf(url), stem, ".png"));
    if (fs::status(preview).type() != fs::file_not_found) {
      if (imageAsBase64) {
        std::string data;
        Core::fstools::readFileAsBase64(preview, data);
        unit.image = joined(kDataUriPrefix, data, {});
      } else {
        unit.image = Core::base64::encode(preview.native());
      }
    }

    const std::size_t folderEnd = relative.rfind('/');
    if (folderEnd == std::string::npos) {
      list.templates.push_back(std::move(unit));
      continue;
    }
    const std::string_view category(relative.data(), folderEnd);
    if (!lastNode || category != lastCategory) {
      lastCategory.assign(category.data(), category.size());
      list.createFromPath(lastCategory);
      lastNode = list.getCategoryFromPath(lastCategory);
    }
    lastNode->templates.push_back(std::move(unit));
  }
  return true;
}

}  // namespace Vetra::DocumentTemplate::Providers
