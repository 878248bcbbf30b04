#include "host/gallery_page.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/base64.h"
#include "host/formats.h"
#include "host/gallery_page_parts.h"
#include "host/printable.h"
#include "host/thumbnail.h"
#include "host/words.h"
#include "vetra/listing_format.h"

using nlohmann::json;

namespace Vetra::Host {
namespace {

using Listing::kDataUriPrefix;
using Listing::Kind;

// More templates than this and the page opens with its categories folded.
constexpr size_t kFoldAbove = 300;

// The kind of a template file, judged by its name as the plug-in selects
// them. Anything else is shown as a text document.
Kind kindOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const Listing::KindFormat* format = Listing::kindOfName(
      std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1));
  return format ? format->kind : Kind::Document;
}

bool isBase64Text(const std::string& text, size_t from = 0) {
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/' || c == '=';
    if (!ok) return false;
  }
  return true;
}

// A preview that the page may show: a PNG data URI with a picture in it.
// Anything else (no preview, a picture that could not be read, a path sent in
// place of the picture, a foreign URI) would be empty or reach outside the page.
bool isPreview(const std::string& image) {
  constexpr size_t prefixLength = sizeof(kDataUriPrefix) - 1;
  return image.size() > prefixLength && image.compare(0, prefixLength, kDataUriPrefix) == 0 &&
         isBase64Text(image, prefixLength);
}

const std::string& textMember(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    throw std::invalid_argument(std::string("listing member \"") + key +
                                "\" is missing or not text");
  return it->get_ref<const std::string&>();
}

const json& arrayMember(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array())
    throw std::invalid_argument(std::string("listing member \"") + key +
                                "\" is missing or not an array");
  return *it;
}

// `bytes` as text for the page: bytes that are not UTF-8 and control
// characters but tab and line feed replaced by U+FFFD.
std::string cleanText(const std::string& bytes) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = utf8Sequence(bytes, i);
    const auto u = static_cast<unsigned char>(bytes[i]);
    if (length == 0 || (length == 1 && (u < 0x20 || u == 0x7F) && u != '\t' && u != '\n')) {
      out += kReplacement;
      i += length == 0 ? 1 : length;
    } else {
      out.append(bytes, i, length);
      i += length;
    }
  }
  return out;
}

// Each of `pictures` (Base64) that is larger than a card shows it replaced by
// its thumbnail; those that fit, and those that are no PNG that decodes, are
// left as they are. The pictures are shared out among a few threads.
void shrinkPictures(std::vector<std::string>& pictures) {
  const Formats& library = formats();
  std::atomic<size_t> next{0};
  const auto work = [&pictures, &next, &library]() noexcept {
    for (size_t i = next++; i < pictures.size(); i = next++) {
      try {
        const std::string thumbnail =
            library.makeThumbnail(Core::base64::decode(pictures[i]), kThumbnailBox);
        if (!thumbnail.empty()) pictures[i] = Core::base64::encode(thumbnail);
      } catch (const std::exception&) {
        // Left as it is: the page shows it as the folder holds it.
      }
    }
  };
  // A thread for each few dozen pictures, as many as there are cores.
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = std::min<size_t>({cores, 16, pictures.size() / 32 + 1});
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::exception&) {
      break;  // fewer threads do the same work
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

// The listing as the page's script reads it, in a compact form: each
// distinct picture once, in "pictures"; a category as [name, folder,
// templates, sub-categories], where folder is what the paths of all its
// templates start with; a template as [title, rest of its path, kind,
// picture or -1], and what is wrong with it when it is broken.
class PageData {
 public:
  PageData(const json& defaults, const GalleryContext& context) : context_(context) {
    json indices = json::array();
    for (const Listing::KindFormat& kind : Listing::kKinds) {
      const std::string& picture = textMember(defaults, kind.defaultKey);
      const int index = !picture.empty() && isBase64Text(picture) ? pictureIndex(picture) : -1;
      indices.push_back(index);
    }
    data_["defaults"] = std::move(indices);
  }

  // Converts the tree below `root` and checks its shape on the way.
  void addTree(const json& root) {
    data_["root"] = category(root, 0);
    data_["fold"] = summary_.templates > kFoldAbove;
    shrinkPictures(pictures_);
    data_["pictures"] = std::move(pictures_);
  }

  void setHeading(const GalleryContext& heading) {
    data_["folder"] = cleanText(heading.folder);
    data_["written"] = cleanText(heading.written);
  }

  const GallerySummary& summary() const { return summary_; }

  // The data as JSON text that may stand inside a <script> element: no "<"
  // (nor ">" or "&") outside of escapes, so that nothing in it can end the
  // element or start a comment.
  std::string scriptText() const {
    const std::string text = data_.dump();
    std::string out;
    out.reserve(text.size() + 64);
    for (const char c : text) {
      switch (c) {
        case '<':
          out += "\\u003c";
          break;
        case '>':
          out += "\\u003e";
          break;
        case '&':
          out += "\\u0026";
          break;
        default:
          out += c;
      }
    }
    return out;
  }

 private:
  // Deeper than any folder tree a path can name; guards the recursion.
  static constexpr int kMaxDepth = 4096;

  int pictureIndex(const std::string& base64) {
    const auto found = indexOf_.find(base64);
    if (found != indexOf_.end()) return found->second;
    const int index = static_cast<int>(pictures_.size());
    pictures_.push_back(base64);
    indexOf_.emplace(base64, index);
    return index;
  }

  // The tree below `node`. Only this small frame recurses; the work on one
  // category is done in entry().
  json category(const json& node, int depth) {
    if (depth > kMaxDepth) throw std::invalid_argument("listing nested too deep");
    json result = entry(node, depth);
    for (const json& child : arrayMember(node, Listing::kSubcategory))
      result[3].push_back(category(child, depth + 1));
    return result;
  }

  // One category without its sub-categories: [name, folder, templates, []].
  json entry(const json& node, int depth) {
    if (!node.is_object()) throw std::invalid_argument("listing category is not an object");
    if (depth > 0) ++summary_.categories;
    const std::string name = cleanText(Core::base64::decode(textMember(node, Listing::kCategory)));
    const json& units = arrayMember(node, Listing::kTemplates);
    arrayMember(node, Listing::kSubcategory);

    std::vector<std::string> paths;
    paths.reserve(units.size());
    for (const json& unit : units) {
      if (!unit.is_object()) throw std::invalid_argument("listing template is not an object");
      paths.push_back(Core::base64::decode(textMember(unit, Listing::kUrl)));
    }
    // The longest start common to all paths that ends in "/".
    size_t common = paths.empty() ? 0 : paths[0].size();
    for (const std::string& path : paths) {
      size_t same = 0;
      while (same < common && same < path.size() && path[same] == paths[0][same]) ++same;
      common = same;
    }
    const size_t slash =
        paths.empty() ? std::string::npos : paths[0].rfind('/', common ? common - 1 : 0);
    common = slash == std::string::npos || common == 0 ? 0 : slash + 1;

    json templates = json::array();
    for (size_t i = 0; i < units.size(); ++i) {
      const json& unit = units[i];
      const std::string title = Core::base64::decode(textMember(unit, Listing::kTitle));
      const std::string& image = textMember(unit, Listing::kImage);
      int picture = -1;
      if (isPreview(image)) {
        picture = pictureIndex(image.substr(sizeof(kDataUriPrefix) - 1));
      } else {
        ++summary_.withoutPreview;
      }
      ++summary_.templates;
      const Kind kind = kindOf(paths[i]);
      templates.push_back(
          {cleanText(title), cleanText(paths[i].substr(common)), static_cast<int>(kind), picture});
      if (context_.broken) {
        const std::string problem = context_.broken(paths[i], kind);
        if (!problem.empty()) templates.back().push_back(cleanText(problem));
      }
    }
    return json::array({name, cleanText(paths.empty() ? std::string() : paths[0].substr(0, common)),
                        std::move(templates), json::array()});
  }

  const GalleryContext& context_;
  json data_ = json::object();
  std::vector<std::string> pictures_;
  std::unordered_map<std::string, int> indexOf_;
  GallerySummary summary_;
};

}  // namespace

std::string describe(const GallerySummary& summary) {
  return counted(summary.templates, "template", "templates") + ", " +
         counted(summary.categories, "category", "categories") + ", " +
         std::to_string(summary.withoutPreview) + " without a preview";
}

std::string renderGalleryPage(const json& data, GallerySummary* summary,
                              const GalleryContext& context) {
  if (!data.is_object()) throw std::invalid_argument("listing is not an object");
  const auto defaults = data.find(Listing::kDefaults);
  const auto root = data.find(Listing::kTemplateStruct);
  if (defaults == data.end() || !defaults->is_object() || root == data.end() || !root->is_object())
    throw std::invalid_argument("listing lacks \"defaults\" or \"template_struct\"");

  PageData pageData(*defaults, context);
  pageData.addTree(*root);
  pageData.setHeading(context);
  if (summary) *summary = pageData.summary();
  const std::string listing = pageData.scriptText();

  // The page from host/gallery/, its markers filled in.
  std::string page;
  page.reserve(listing.size() + 16384);
  bool shown = true;
  for (const GalleryPage::Part& part : GalleryPage::kParts) {
    if (shown) page += part.text;
    if (part.marker == "summary") {
      page += describe(pageData.summary());
    } else if (part.marker == "listing") {
      page += listing;
    } else if (part.marker == "#no-templates") {
      shown = pageData.summary().templates == 0;
    } else if (part.marker == "/no-templates") {
      shown = true;
    }
  }
  return page;
}

}  // namespace Vetra::Host
