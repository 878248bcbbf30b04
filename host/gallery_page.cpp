#include "host/gallery_page.h"

#include <iterator>
#include <stdexcept>
#include <vector>

#include "core/base64.h"
#include "vetra/listing_format.h"

using nlohmann::json;

namespace Vetra::Host {
namespace {

using Listing::kDataUriPrefix;
using Listing::Kind;

// The class of the cards of each kind, in the order of Listing::kKinds.
constexpr const char* kCssClasses[] = {"document", "spreadsheet", "presentation"};
static_assert(std::size(kCssClasses) == std::size(Listing::kKinds));

const char* cssClass(Kind kind) { return kCssClasses[static_cast<int>(kind)]; }

// The kind of a template file, judged as the plug-in selects them: by the last
// four characters of the lower-cased file name. Anything else is shown as a
// text document.
Kind kindOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.size() < 4) return Kind::Document;
  std::string ending = name.substr(name.size() - 4);
  for (char& c : ending) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const Listing::KindFormat* format = Listing::kindOfEnding(ending);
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

// Length of the UTF-8 sequence that starts at `s[i]`, or 0 when the bytes
// there are not one (overlong forms, surrogates and values above U+10FFFF
// included).
size_t utf8Sequence(const std::string& s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// Appends `bytes` as HTML text, fit for element content and quoted
// attribute values alike: markup characters escaped, control characters and
// bytes that are not UTF-8 replaced by U+FFFD.
void appendText(std::string& out, const std::string& bytes) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  for (size_t i = 0; i < bytes.size();) {
    const char c = bytes[i];
    switch (c) {
      case '&':
        out += "&amp;";
        ++i;
        continue;
      case '<':
        out += "&lt;";
        ++i;
        continue;
      case '>':
        out += "&gt;";
        ++i;
        continue;
      case '"':
        out += "&quot;";
        ++i;
        continue;
      case '\'':
        out += "&#39;";
        ++i;
        continue;
      default:
        break;
    }
    const size_t length = utf8Sequence(bytes, i);
    const auto u = static_cast<unsigned char>(c);
    if (length == 0 || (length == 1 && (u < 0x20 || u == 0x7F) && c != '\t' && c != '\n')) {
      out += kReplacement;
      i += length == 0 ? 1 : length;
    } else {
      out.append(bytes, i, length);
      i += length;
    }
  }
}

class PageWriter {
 public:
  PageWriter(const json& defaults, std::string& out) : out_(out) {
    for (const Listing::KindFormat& kind : Listing::kKinds) {
      const std::string& picture = textMember(defaults, kind.defaultKey);
      hasDefault_[static_cast<int>(kind.kind)] = !picture.empty() && isBase64Text(picture);
    }
  }

  // Writes the templates and sub-categories of the root `node`, each
  // category a section headed by the number of templates in and below it.
  void writeTree(const json& node) {
    totals_.clear();
    countTemplates(node, 0);
    next_ = 1;  // the root has no heading
    writeContent(node);
  }

  const GallerySummary& summary() const { return summary_; }
  bool hasDefault(Kind kind) const { return hasDefault_[static_cast<int>(kind)]; }

 private:
  // Deeper than any folder tree a path can name; guards the recursion.
  static constexpr int kMaxDepth = 4096;

  // Fills `totals_` with the templates in and below each node, in the order
  // in which writeContent visits the nodes; checks the shape on the way.
  size_t countTemplates(const json& node, int depth) {
    if (depth > kMaxDepth) throw std::invalid_argument("listing nested too deep");
    if (!node.is_object()) throw std::invalid_argument("listing category is not an object");
    const size_t index = totals_.size();
    totals_.push_back(0);
    size_t count = arrayMember(node, Listing::kTemplates).size();
    for (const json& child : arrayMember(node, Listing::kSubcategory))
      count += countTemplates(child, depth + 1);
    totals_[index] = count;
    return count;
  }

  void writeContent(const json& node) {
    const json& templates = arrayMember(node, Listing::kTemplates);
    if (!templates.empty()) {
      out_ += "<div class=\"cards\">\n";
      for (const json& unit : templates) writeCard(unit);
      out_ += "</div>\n";
    }
    for (const json& child : arrayMember(node, Listing::kSubcategory)) {
      ++summary_.categories;
      out_ += "<details class=\"category\" open><summary><span class=\"name\">";
      const std::string name = Core::base64::decode(textMember(child, Listing::kCategory));
      if (name.empty()) {
        out_ += "<i>(no name)</i>";
      } else {
        appendText(out_, name);
      }
      out_ += "</span> <span class=\"count\">";
      out_ += std::to_string(totals_[next_++]);
      out_ += "</span></summary>\n";
      writeContent(child);
      out_ += "</details>\n";
    }
  }

  void writeCard(const json& unit) {
    if (!unit.is_object()) throw std::invalid_argument("listing template is not an object");
    const std::string location = Core::base64::decode(textMember(unit, Listing::kUrl));
    const std::string title = Core::base64::decode(textMember(unit, Listing::kTitle));
    const std::string& image = textMember(unit, Listing::kImage);
    const Kind kind = kindOf(location);
    ++summary_.templates;

    out_ += "<figure class=\"card ";
    out_ += cssClass(kind);
    out_ += "\" title=\"";
    appendText(out_, location);
    out_ += "\"><div class=\"thumb\">";
    if (isPreview(image)) {
      out_ += "<img class=\"preview\" alt=\"\" src=\"";
      out_ += image;  // checked: the prefix and Base64 characters only
      out_ += "\">";
    } else {
      ++summary_.withoutPreview;
      out_ += "<div class=\"preview ";
      out_ += hasDefault(kind) ? std::string("default-") + cssClass(kind) : std::string("none");
      out_ += "\" role=\"img\" aria-label=\"default picture\"></div>";
    }
    out_ += "</div>";
    out_ += "<figcaption class=\"title\">";
    if (title.empty()) {
      out_ += "<i>(no title)</i>";
    } else {
      appendText(out_, title);
    }
    out_ += "</figcaption></figure>\n";
  }

  std::string& out_;
  bool hasDefault_[3] = {false, false, false};
  std::vector<size_t> totals_;
  size_t next_ = 0;
  GallerySummary summary_;
};

constexpr char kStyle[] = R"(
:root { color-scheme: light; font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; }
body { margin: 0; background: #eef0f3; color: #1f2328; }
header { position: sticky; top: 0; z-index: 1; display: flex; align-items: baseline; gap: 1.5em;
         flex-wrap: wrap; padding: 0.8em 1.5em; background: #ffffff; border-bottom: 1px solid #d0d4da; }
h1 { margin: 0; font-size: 1.3em; font-weight: 600; }
.summary { margin: 0; color: #57606a; }
.tools { margin-left: auto; }
button { font: inherit; font-size: 0.9em; padding: 0.2em 0.8em; margin-left: 0.4em; border: 1px solid #c4c9d0;
         border-radius: 4px; background: #f6f8fa; cursor: pointer; }
main { padding: 1em 1.5em 2em; }
details.category { margin: 0.6em 0 0.6em 0; border: 1px solid #d0d4da; border-radius: 6px; background: #f8f9fb; }
details.category details.category { margin-left: 1.2em; margin-right: 0.6em; }
summary { padding: 0.45em 0.8em; cursor: pointer; font-weight: 600; }
summary .count { margin-left: 0.4em; padding: 0 0.5em; border-radius: 0.8em; background: #dde1e6;
                 color: #57606a; font-size: 0.8em; font-weight: normal; }
.cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(150px, 1fr)); gap: 0.8em; padding: 0.6em 0.8em 0.9em; }
.card { margin: 0; padding: 0.6em; border: 1px solid #d8dce1; border-radius: 6px; background: #ffffff;
        display: flex; flex-direction: column; align-items: center; }
.card:hover { border-color: #4a90d9; box-shadow: 0 0 0 2px #4a90d933; }
.thumb { width: 128px; height: 128px; display: flex; align-items: center; justify-content: center; }
img.preview { max-width: 128px; max-height: 128px; background: #ffffff; border: 1px solid #d0d4da;
              box-shadow: 0 1px 3px rgba(0, 0, 0, 0.18); }
div.preview { width: 128px; height: 128px; background: center / contain no-repeat; }
.preview.none { border: 1px dashed #c4c9d0; border-radius: 4px; }
.title { margin-top: 0.5em; max-width: 100%; text-align: center; font-size: 0.9em; overflow-wrap: anywhere;
         display: -webkit-box; -webkit-line-clamp: 2; -webkit-box-orient: vertical; overflow: hidden; }
.empty { color: #57606a; }
)";

constexpr char kScript[] = R"(
document.getElementById("expand").addEventListener("click", function () {
  document.querySelectorAll("details.category").forEach(function (d) { d.open = true; });
});
document.getElementById("collapse").addEventListener("click", function () {
  document.querySelectorAll("details.category").forEach(function (d) { d.open = false; });
});
)";

}  // namespace

std::string describe(const GallerySummary& summary) {
  const auto count = [](size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  return count(summary.templates, "template", "templates") + ", " +
         count(summary.categories, "category", "categories") + ", " +
         std::to_string(summary.withoutPreview) + " without a preview";
}

std::string renderGalleryPage(const json& data, GallerySummary* summary) {
  if (!data.is_object()) throw std::invalid_argument("listing is not an object");
  const auto defaults = data.find(Listing::kDefaults);
  const auto root = data.find(Listing::kTemplateStruct);
  if (defaults == data.end() || !defaults->is_object() || root == data.end() || !root->is_object())
    throw std::invalid_argument("listing lacks \"defaults\" or \"template_struct\"");

  std::string body;
  PageWriter writer(*defaults, body);
  writer.writeTree(*root);
  if (summary) *summary = writer.summary();

  std::string page;
  page.reserve(body.size() + 8192);
  page +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
      "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Document templates</title>\n<style>";
  page += kStyle;
  // The default pictures, once each, for the cards without a preview.
  for (const Listing::KindFormat& kind : Listing::kKinds) {
    if (!writer.hasDefault(kind.kind)) continue;
    page += ".preview.default-";
    page += cssClass(kind.kind);
    page += " { background-image: url(\"";
    page += kDataUriPrefix;
    page += textMember(*defaults, kind.defaultKey);  // checked: Base64 characters only
    page += "\"); }\n";
  }
  page +=
      "</style>\n</head>\n<body>\n<header><h1>Document templates</h1>\n"
      "<p class=\"summary\" id=\"summary\">";
  page += describe(writer.summary());
  page +=
      "</p>\n<div class=\"tools\"><button type=\"button\" id=\"expand\">Expand all</button>"
      "<button type=\"button\" id=\"collapse\">Collapse all</button></div>\n</header>\n<main>\n";
  if (writer.summary().templates == 0)
    page += "<p class=\"empty\">The templates folder holds no templates.</p>\n";
  page += body;
  page += "</main>\n<script>";
  page += kScript;
  page += "</script>\n</body>\n</html>\n";
  return page;
}

}  // namespace Vetra::Host
