// The gallery page: the template tree of a "get_templates" answer as one
// self-contained HTML document that curators can search, filter by kind and
// sort. Everything the page shows comes from the answer, which the page holds
// as compact JSON data with each distinct picture once; its script builds the
// sections and cards from it. It refers to nothing outside itself (inline
// style and script, pictures as data URIs). Stateless; safe on any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "vetra/listing_format.h"

namespace Vetra::Host {

struct GallerySummary {
  size_t templates = 0;       // cards on the page
  size_t categories = 0;      // category sections, the templates folder itself not counted
  size_t withoutPreview = 0;  // templates shown with the default picture of their kind
};

// What the page shows beside the listing: in its header the templates
// folder and when the page was written (either may be empty), and on the
// cards of the templates that are broken what is wrong with them, as
// `broken` tells it for a template's path (its "url") and kind ("" when
// nothing; none are broken without it).
struct GalleryContext {
  std::string folder;
  std::string written;
  std::function<std::string(const std::string& path, Listing::Kind kind)> broken;
};

// "7 templates, 3 categories, 2 without a preview"
std::string describe(const GallerySummary& summary);

// Renders `data`, the "data" member of a success answer to "get_templates"
// asked for with "imageAsBase64" true. Categories appear as collapsible
// sections (folded at first when there are more than 300 templates), sorted
// by name or in the answer's order; each template is a card with its preview
// (or the default picture of its kind, taken from the file name's ending),
// its title, a kind badge, and the file's location on focus and hover.
// Names, titles and paths are shown as text, never as markup; bytes that are
// not UTF-8 show as U+FFFD. A preview that is not a PNG data URI counts as
// missing. The header shows the folder and the date of `context` beside the
// counts, and the cards of its broken templates say so. Fills `summary` when
// given.
// Throws std::invalid_argument when `data` is not shaped like such a result.
std::string renderGalleryPage(const nlohmann::json& data, GallerySummary* summary = nullptr,
                              const GalleryContext& context = {});

}  // namespace Vetra::Host
