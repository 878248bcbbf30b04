#include "catalogue/template_unit.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/range/iterator_range.hpp>
#include <functional>
#include <utility>

#include "core/base64.h"
#include "vetra/listing_format.h"

namespace Vetra::DocumentTemplate {
namespace {

using Children = std::vector<std::shared_ptr<TemplateUnitList>>;
using Segment = boost::iterator_range<std::string::const_iterator>;

// Up to this many children a plain scan is as fast as the index and costs
// no memory; most nodes of a deep tree have only a few children.
constexpr std::size_t kScanLimit = 8;

// The segment's bytes inside `path` (an empty segment may sit at its end).
std::string_view view(const std::string& path, const Segment& segment) {
  return std::string_view(path.data() + (segment.begin() - path.begin()), segment.size());
}

// Splits at every "/", keeping empty segments: "a//b" gives "a", "", "b".
std::vector<Segment> splitPath(const std::string& path) {
  std::vector<Segment> segments;
  boost::algorithm::split(segments, path, boost::algorithm::is_any_of("/"),
                          boost::algorithm::token_compress_off);
  return segments;
}

std::size_t hashOf(std::string_view name) { return std::hash<std::string_view>()(name); }

bool named(const std::shared_ptr<TemplateUnitList>& child, std::string_view name) {
  return child->category == name;
}

}  // namespace

void ChildIndex::catchUp(const Children& children) {
  if (children.size() < indexed_) {
    positions_.clear();
    indexed_ = 0;
  }
  for (; indexed_ < children.size(); ++indexed_) {
    positions_.emplace(hashOf(children[indexed_]->category), indexed_);
  }
}

std::size_t ChildIndex::find(const Children& children, std::string_view name) {
  if (indexed_ == 0 && children.size() <= kScanLimit) {
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (named(children[i], name)) return i;
    }
    return npos;
  }
  catchUp(children);
  // Equal hashes of different names are told apart by the name itself;
  // among children that share a name the first one wins.
  std::size_t first = npos;
  const auto range = positions_.equal_range(hashOf(name));
  for (auto it = range.first; it != range.second; ++it) {
    const std::size_t position = it->second;
    if (position < first && position < children.size() && named(children[position], name))
      first = position;
  }
  return first;
}

TemplateUnitList::~TemplateUnitList() {
  Children pending = std::move(subcategory);
  while (!pending.empty()) {
    std::shared_ptr<TemplateUnitList> node = std::move(pending.back());
    pending.pop_back();
    // Only a node that this tree alone holds goes now; its children are
    // taken over first, so that its own destructor has nothing below it.
    if (node.use_count() == 1) {
      for (auto& child : node->subcategory) pending.push_back(std::move(child));
      node->subcategory.clear();
    }
  }
}

TemplateUnitList& TemplateUnitList::child(std::string_view name) {
  if (TemplateUnitList* found = findChild(name)) return *found;
  auto created = std::make_shared<TemplateUnitList>();
  created->category.assign(name.data(), name.size());
  subcategory.push_back(created);
  return *created;
}

TemplateUnitList* TemplateUnitList::findChild(std::string_view name) {
  const std::size_t position = childIndex.find(subcategory, name);
  return position == ChildIndex::npos ? nullptr : subcategory[position].get();
}

std::shared_ptr<TemplateUnitList> TemplateUnitList::getSubcategory(const std::string& name) {
  const std::size_t position = childIndex.find(subcategory, name);
  return position == ChildIndex::npos ? nullptr : subcategory[position];
}

void TemplateUnitList::createFromPath(const std::string& path) {
  TemplateUnitList* current = this;
  for (const Segment& segment : splitPath(path)) {
    const std::string_view name = view(path, segment);
    TemplateUnitList* child = current->findChild(name);
    if (!child) {
      auto created = std::make_shared<TemplateUnitList>();
      created->category.assign(name.data(), name.size());
      child = created.get();
      current->subcategory.push_back(std::move(created));
    }
    current = child;
  }
}

TemplateUnitList* TemplateUnitList::getCategoryFromPath(const std::string& path) {
  TemplateUnitList* current = this;
  for (const Segment& segment : splitPath(path)) {
    current = current->findChild(view(path, segment));
    if (!current) return nullptr;
  }
  return current;
}

void to_json(nlohmann::json& json, const TemplateUnit& unit) {
  json = nlohmann::json::object();
  auto& object = json.get_ref<nlohmann::json::object_t&>();
  // Keys in ascending order, each placed at the end.
  object.emplace_hint(object.end(), Listing::kImage, unit.image);
  object.emplace_hint(object.end(), Listing::kTitle, Core::base64::encode(unit.title));
  object.emplace_hint(object.end(), Listing::kUrl, unit.url);
}

void to_json(nlohmann::json& json, const TemplateUnitList& list) {
  json = nlohmann::json::object();
  auto& object = json.get_ref<nlohmann::json::object_t&>();
  object.emplace_hint(object.end(), Listing::kCategory, Core::base64::encode(list.category));

  auto& children =
      object.emplace_hint(object.end(), Listing::kSubcategory, nlohmann::json::array())
          ->second.get_ref<nlohmann::json::array_t&>();
  children.reserve(list.subcategory.size());
  for (const auto& child : list.subcategory) to_json(children.emplace_back(), *child);

  auto& templates = object.emplace_hint(object.end(), Listing::kTemplates, nlohmann::json::array())
                        ->second.get_ref<nlohmann::json::array_t&>();
  templates.reserve(list.templates.size());
  for (const TemplateUnit& unit : list.templates) to_json(templates.emplace_back(), unit);
}

void from_json(const nlohmann::json& json, SearchFilter& filter) {
  if (!json.is_object()) return;
  const auto member = json.find("search_types");
  if (member != json.end()) from_json(*member, filter.searchTypes);
}

void from_json(const nlohmann::json& json, DocumentTypes& types) {
  // Searched in order; the first pair also answers when nothing matches.
  static const std::vector<std::pair<nlohmann::json, DocumentTypes>> kinds = {
      {nullptr, DocumentTypes::All},
      {Listing::kAllKinds, DocumentTypes::All},
      {Listing::format(Listing::Kind::Document).filter, DocumentTypes::Documents},
      {Listing::format(Listing::Kind::Presentation).filter, DocumentTypes::Presentation},
      {Listing::format(Listing::Kind::Spreadsheet).filter, DocumentTypes::Spreadsheet},
  };
  for (const auto& kind : kinds) {
    if (kind.first == json) {
      types = kind.second;
      return;
    }
  }
  types = kinds.front().second;
}

}  // namespace Vetra::DocumentTemplate
