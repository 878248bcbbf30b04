#include "host/gallery_page.h"

#include <glib.h>

#include <iterator>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base64.h"
#include "host/printable.h"
#include "vetra/listing_format.h"

using nlohmann::json;

namespace Vetra::Host {
namespace {

using Listing::kDataUriPrefix;
using Listing::Kind;

// More templates than this and the page opens with its categories folded.
constexpr size_t kFoldAbove = 300;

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

// The listing as the page's script reads it, in a compact form: each
// distinct picture once, in "pictures"; a category as [name, folder,
// templates, sub-categories], where folder is what the paths of all its
// templates start with; a template as [title, rest of its path, kind,
// picture or -1].
class PageData {
 public:
  explicit PageData(const json& defaults) {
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
    data_["pictures"] = std::move(pictures_);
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
      templates.push_back({cleanText(title), cleanText(paths[i].substr(common)),
                           static_cast<int>(kindOf(paths[i])), picture});
    }
    return json::array({name, cleanText(paths.empty() ? std::string() : paths[0].substr(0, common)),
                        std::move(templates), json::array()});
  }

  json data_ = json::object();
  std::vector<std::string> pictures_;
  std::unordered_map<std::string, int> indexOf_;
  GallerySummary summary_;
};

constexpr char kStyle[] = R"css(
:root { color-scheme: light dark; font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif;
  --page: #eef0f3; --text: #1f2328; --muted: #57606a; --panel: #ffffff; --section: #f8f9fb;
  --line: #d0d4da; --chip: #dde1e6; --accent: #0a5fc2; --focus: #0a5fc2;
  --document: #2358a8; --spreadsheet: #1b7340; --presentation: #b8471a; }
@media (prefers-color-scheme: dark) {
  :root { --page: #15181c; --text: #e4e7eb; --muted: #9ba5b0; --panel: #1e2227; --section: #1a1e22;
    --line: #373d45; --chip: #2c323a; --accent: #6cb0ff; --focus: #8cc2ff;
    --document: #7fb0ff; --spreadsheet: #63d08f; --presentation: #ff9a63; }
}
body { margin: 0; background: var(--page); color: var(--text); }
header { position: sticky; top: 0; z-index: 2; padding: 0.7em 1.5em 0.6em; background: var(--panel);
         border-bottom: 1px solid var(--line); }
.heading { display: flex; align-items: baseline; gap: 1.5em; flex-wrap: wrap; }
h1 { margin: 0; font-size: 1.3em; font-weight: 600; }
.summary { margin: 0; color: var(--muted); }
.tools { display: flex; align-items: center; gap: 0.6em 1em; flex-wrap: wrap; margin-top: 0.6em; }
input[type=search] { font: inherit; width: 17em; max-width: 100%; padding: 0.3em 0.6em; color: var(--text);
         background: var(--page); border: 1px solid var(--line); border-radius: 4px; }
.matches { color: var(--muted); min-width: 5.5em; }
.group { display: inline-flex; }
button, select { font: inherit; font-size: 0.9em; padding: 0.25em 0.8em; color: var(--text);
         border: 1px solid var(--line); background: var(--section); cursor: pointer; }
button { border-radius: 4px; }
.group button { border-radius: 0; margin-left: -1px; }
.group button:first-child { border-radius: 4px 0 0 4px; }
.group button:last-child { border-radius: 0 4px 4px 0; }
.group button[aria-pressed=true] { background: var(--accent); border-color: var(--accent); color: var(--panel); }
select { border-radius: 4px; }
:focus-visible { outline: 3px solid var(--focus); outline-offset: 2px; }
main { padding: 0.6em 1.5em 4em; }
details.category { margin: 0.6em 0; border: 1px solid var(--line); border-radius: 6px; background: var(--section); }
details.category details.category { margin-left: 1.2em; margin-right: 0.6em; }
summary { padding: 0.45em 0.8em; cursor: pointer; font-weight: 600; }
summary .count { margin-left: 0.4em; padding: 0 0.5em; border-radius: 0.8em; background: var(--chip);
                 color: var(--muted); font-size: 0.8em; font-weight: normal; }
.cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(156px, 1fr)); gap: 0.8em; padding: 0.6em 0.8em 0.9em; }
.cards:empty { display: none; }
.card { position: relative; margin: 0; padding: 0.6em 0.6em 0.5em; border: 1px solid var(--line);
        border-top: 3px solid var(--kind); border-radius: 6px; background: var(--panel);
        display: flex; flex-direction: column; align-items: center; }
.card.document { --kind: var(--document); }
.card.spreadsheet { --kind: var(--spreadsheet); }
.card.presentation { --kind: var(--presentation); }
.card:hover { border-color: var(--accent); border-top-color: var(--kind); box-shadow: 0 0 0 2px var(--accent); }
.card:focus-visible { outline-offset: 3px; }
.thumb { position: relative; width: 128px; height: 128px; display: flex; align-items: center; justify-content: center; }
img.preview { max-width: 128px; max-height: 128px; background: #ffffff; border: 1px solid var(--line);
              box-shadow: 0 1px 3px rgba(0, 0, 0, 0.18); }
img.preview:not([src]) { width: 96px; height: 124px; }
img.preview.default { border: 0; box-shadow: none; background: transparent; }
.preview.none { width: 96px; height: 124px; border: 1px dashed var(--line); border-radius: 4px; }
.title { margin-top: 0.45em; max-width: 100%; text-align: center; font-size: 0.9em; overflow-wrap: anywhere;
         display: -webkit-box; -webkit-line-clamp: 2; -webkit-box-orient: vertical; overflow: hidden; }
.badge { margin-top: 0.35em; padding: 0.05em 0.55em; border-radius: 0.7em; font-size: 0.72em; letter-spacing: 0.02em;
         color: var(--kind); border: 1px solid var(--kind); }
.ending { position: absolute; right: 2px; bottom: 6px; padding: 0.1em 0.4em; border-radius: 3px;
          background: var(--kind); color: var(--panel); font-size: 0.72em; font-weight: 600; letter-spacing: 0.04em; }
.empty { color: var(--muted); }
#location { position: fixed; left: 0; right: 0; bottom: 0; z-index: 2; margin: 0; padding: 0.45em 1.5em;
            background: var(--panel); border-top: 1px solid var(--line); font-family: "DejaVu Sans Mono", monospace;
            font-size: 0.85em; overflow-wrap: anywhere; }
#location[hidden] { display: none; }
)css";

// Builds the sections and cards from the listing data. Categories are built
// at once, the cards of a category when it is first shown open, and a
// card's picture is given to its <img> only when the card comes near the
// window, so that a large folder loads fast. All text goes in as text.
constexpr char kScript[] = R"js(
"use strict";
(function () {
  var data = JSON.parse(document.getElementById("listing").textContent);
  var KINDS = [["document", "Document"], ["spreadsheet", "Spreadsheet"], ["presentation", "Presentation"]];
  var pictures = data.pictures.map(function (p) { return "data:image/png;base64," + p; });
  var tree = document.getElementById("tree");
  var search = document.getElementById("search");
  var matchesLine = document.getElementById("matches");
  var noMatch = document.getElementById("nomatch");
  var locationLine = document.getElementById("location");
  var state = { words: [], kind: -1, sort: "name" };
  var nodes = [];
  var total = 0;
  var openBeforeSearch = null;

  function fold(text) { return text.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase(); }
  function element(tag, className) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    return e;
  }
  function named(e, text, missing) {
    if (text) { e.textContent = text; } else { var i = element("i"); i.textContent = missing; e.appendChild(i); }
    return e;
  }
  var collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
  function byName(a, b) {
    return collator.compare(a.name, b.name) || a.order - b.order;
  }
  function byTitle(a, b) {
    return collator.compare(a.title, b.title) || a.order - b.order;
  }

  var lazy = "IntersectionObserver" in window ? new IntersectionObserver(function (entries) {
    entries.forEach(function (entry) {
      if (!entry.isIntersecting) return;
      entry.target.src = pictures[entry.target.dataset.picture];
      lazy.unobserve(entry.target);
    });
  }, { rootMargin: "600px 0px" }) : null;

  function makeNode(raw, parent, order) {
    var node = { name: raw[0], parent: parent, order: order, templates: [], children: [], built: false };
    node.key = parent && parent.parent ? parent.key + " / " + fold(raw[0]) : parent ? fold(raw[0]) : "";
    nodes.push(node);
    raw[2].forEach(function (t, i) {
      node.templates.push({ title: t[0], path: raw[1] + t[1], kind: t[2], picture: t[3], order: i, key: fold(t[0]) });
    });
    total += raw[2].length;
    node.cards = element("div", "cards");
    if (parent) {
      node.section = element("details", "category");
      var summary = element("summary");
      summary.appendChild(named(element("span", "name"), raw[0], "(no name)"));
      summary.appendChild(document.createTextNode(" "));
      node.count = summary.appendChild(element("span", "count"));
      node.section.appendChild(summary);
      node.section.appendChild(node.cards);
      node.section.open = !data.fold;
      node.section.addEventListener("toggle", function () { if (node.section.open) build(node); });
    }
    raw[3].forEach(function (child, i) { node.children.push(makeNode(child, node, i)); });
    var holder = parent ? node.section : tree;
    if (!parent) holder.appendChild(node.cards);
    node.children.forEach(function (child) { holder.appendChild(child.section); });
    return node;
  }

  function card(t) {
    var figure = element("figure", "card " + KINDS[t.kind][0]);
    figure.tabIndex = 0;
    figure.title = t.path;
    var thumb = figure.appendChild(element("div", "thumb"));
    var picture = t.picture >= 0 ? t.picture : data.defaults[t.kind];
    if (picture >= 0) {
      var img = thumb.appendChild(element("img", t.picture >= 0 ? "preview" : "preview default"));
      img.alt = "";
      img.dataset.picture = picture;
      if (lazy) { lazy.observe(img); } else { img.src = pictures[picture]; }
    } else {
      thumb.appendChild(element("div", "preview none"));
    }
    // The default pictures of the kinds often look alike: the file's ending
    // on it tells a spreadsheet from a letter.
    var ending = t.path.slice(-4);
    if (t.picture < 0 && /^[a-z]{4}$/i.test(ending)) {
      thumb.appendChild(element("span", "ending")).textContent = ending.toUpperCase();
    }
    figure.appendChild(named(element("figcaption", "title"), t.title, "(no title)"));
    figure.appendChild(element("span", "badge")).textContent = KINDS[t.kind][1];
    return figure;
  }

  function build(node) {
    if (node.built) return;
    node.built = true;
    if (lazy) node.cards.querySelectorAll("img:not([src])").forEach(function (img) { lazy.unobserve(img); });
    var cards = document.createDocumentFragment();
    if (state.sort === "name") node.shown.sort(byTitle);
    node.shown.forEach(function (t) { cards.appendChild(card(t)); });
    node.cards.textContent = "";
    node.cards.appendChild(cards);
  }

  function matches(t, node) {
    if (state.kind >= 0 && t.kind !== state.kind) return false;
    return state.words.every(function (w) { return t.key.indexOf(w) >= 0 || node.key.indexOf(w) >= 0; });
  }

  function count(node) {
    node.shown = node.templates.filter(function (t) { return matches(t, node); });
    var n = node.shown.length;
    node.children.forEach(function (child) { n += count(child); });
    node.matches = n;
    return n;
  }

  function update() {
    var filtering = state.words.length > 0 || state.kind >= 0;
    var found = count(nodes[0]);
    nodes.forEach(function (node) {
      node.built = false;
      if (node.section) {
        node.section.hidden = filtering && node.matches === 0;
        node.count.textContent = node.matches;
        if (state.words.length) node.section.open = node.matches > 0;
      }
      var order = node.children.slice();
      if (state.sort === "name") order.sort(byName);
      var holder = node.section || tree;
      order.forEach(function (child) { holder.appendChild(child.section); });
      if (!node.section || node.section.open) build(node);
    });
    matchesLine.textContent = filtering ? found + (found === 1 ? " match" : " matches") : "";
    noMatch.hidden = !(filtering && found === 0);
  }

  function onSearch() {
    var words = fold(search.value).split(/\s+/).filter(Boolean);
    if (words.length && !state.words.length) {
      openBeforeSearch = nodes.map(function (node) { return node.section ? node.section.open : true; });
    }
    state.words = words;
    if (!words.length && openBeforeSearch) {
      nodes.forEach(function (node, i) { if (node.section) node.section.open = openBeforeSearch[i]; });
      openBeforeSearch = null;
    }
    update();
  }

  var pending = 0;
  search.addEventListener("input", function () {
    clearTimeout(pending);
    if (total > 2000) { pending = setTimeout(onSearch, 120); } else { onSearch(); }
  });
  document.getElementById("kinds").addEventListener("click", function (event) {
    var button = event.target.closest("button");
    if (!button) return;
    state.kind = Number(button.dataset.kind);
    this.querySelectorAll("button").forEach(function (b) { b.setAttribute("aria-pressed", String(b === button)); });
    update();
  });
  document.getElementById("sort").addEventListener("change", function () { state.sort = this.value; update(); });
  function openAll(open) {
    nodes.forEach(function (node) { if (node.section && !node.section.hidden) node.section.open = open; });
  }
  document.getElementById("expand").addEventListener("click", function () { openAll(true); });
  document.getElementById("collapse").addEventListener("click", function () { openAll(false); });

  document.addEventListener("keydown", function (event) {
    var active = document.activeElement;
    var typing = active && /^(INPUT|SELECT|TEXTAREA)$/.test(active.tagName);
    if (event.key === "/" && !typing && !event.ctrlKey && !event.metaKey && !event.altKey) {
      event.preventDefault();
      search.focus();
      search.select();
    } else if (event.key === "Escape" && active === search && search.value) {
      search.value = "";
      onSearch();
    }
  });

  // The location of the card under the pointer, else of the card with the focus.
  function showLocation() {
    var card = tree.querySelector(".card:hover") || (document.activeElement && document.activeElement.closest &&
                                                      document.activeElement.closest(".card"));
    locationLine.textContent = card ? card.title : "";
    locationLine.hidden = !card;
  }
  ["focusin", "focusout", "mouseover", "mouseout"].forEach(function (type) {
    tree.addEventListener(type, function () { setTimeout(showLocation, 0); });
  });

  makeNode(data.root, null, 0);
  update();
})();
)js";

// The policy's source for an inline element with exactly `text` inside:
// 'sha256-' and the Base64 text of its SHA-256, so that the page's own style
// and script are the only ones the browser will apply or run.
std::string hashSource(std::string_view text) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()),
                    static_cast<gssize>(text.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  return "'sha256-" + Core::base64::encode(std::string(reinterpret_cast<char*>(digest), length)) +
         "'";
}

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

  PageData pageData(*defaults);
  pageData.addTree(*root);
  if (summary) *summary = pageData.summary();
  const std::string listing = pageData.scriptText();

  std::string page;
  page.reserve(listing.size() + 16384);
  page +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
      "style-src ";
  page += hashSource(kStyle);
  page += "; script-src ";
  page += hashSource(kScript);
  page +=
      "\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n"
      "<title>Document templates</title>\n<style>";
  page += kStyle;
  page +=
      "</style>\n</head>\n<body>\n<header>\n<div class=\"heading\"><h1>Document templates</h1>\n"
      "<p class=\"summary\" id=\"summary\">";
  page += describe(pageData.summary());
  page +=
      "</p></div>\n<div class=\"tools\">"
      "<input type=\"search\" id=\"search\" placeholder=\"Search titles, categories  /\" "
      "aria-label=\"Search titles and categories\" autocomplete=\"off\" spellcheck=\"false\">"
      "<span class=\"matches\" id=\"matches\" role=\"status\"></span>"
      "<span class=\"group\" id=\"kinds\" role=\"group\" aria-label=\"Kind\">"
      "<button type=\"button\" data-kind=\"-1\" aria-pressed=\"true\">All</button>"
      "<button type=\"button\" data-kind=\"0\" aria-pressed=\"false\">Documents</button>"
      "<button type=\"button\" data-kind=\"1\" aria-pressed=\"false\">Spreadsheets</button>"
      "<button type=\"button\" data-kind=\"2\" aria-pressed=\"false\">Presentations</button>"
      "</span>"
      "<label>Sort <select id=\"sort\"><option value=\"name\">by name</option>"
      "<option value=\"folder\">in folder order</option></select></label>"
      "<span><button type=\"button\" id=\"expand\">Expand all</button> "
      "<button type=\"button\" id=\"collapse\">Collapse all</button></span></div>\n</header>\n"
      "<main id=\"tree\">\n";
  if (pageData.summary().templates == 0)
    page += "<p class=\"empty\">The templates folder holds no templates.</p>\n";
  page +=
      "<noscript><p class=\"empty\">The templates are shown with JavaScript, which is "
      "off.</p></noscript>\n"
      "<p class=\"empty\" id=\"nomatch\" hidden>No template matches.</p>\n</main>\n"
      "<p id=\"location\" role=\"status\" hidden></p>\n"
      "<script type=\"application/json\" id=\"listing\">";
  page += listing;
  page += "</script>\n<script>";
  page += kScript;
  page += "</script>\n</body>\n</html>\n";
  return page;
}

}  // namespace Vetra::Host
