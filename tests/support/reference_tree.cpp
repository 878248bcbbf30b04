/*
 * Keeps a listing as a tree of linked nodes that can be grown from slash-separated paths, turned
 * into JSON by to_json or read back by treeOfListing. Category and title are plain text in the
 * nodes and Base64 in the JSON. Destruction and reading keep a list of pending nodes instead of
 * recursing, so the depth of the tree does not use up the stack there; to_json does recurse, once
 * per level.
 */
#include "tests/support/reference_tree.h"

#include <stdexcept>
#include <utility>

#include "tests/support/listing_support.h"

namespace Vetra::Test {
namespace {

// Empty segments are kept: "a//b" gives "a", "" and "b", and an empty path gives one empty name,
// so the result has at least one element.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> segments(1);
  for (const char c : path) {
    if (c == '/') {
      segments.emplace_back();
    } else {
      segments.back() += c;
    }
  }
  return segments;
}

TemplateUnitList* findChild(TemplateUnitList& node, const std::string& name) {
  for (const auto& child : node.subcategory) {
    if (child->category == name) return child.get();
  }
  return nullptr;
}

}  // namespace

// Default destruction would recurse once per level. Here a node's children move to `pending`
// before the node goes, so it is destroyed with an empty list. A node that is also held elsewhere
// has a use_count above 1 and keeps its children; only this reference to it is dropped.
TemplateUnitList::~TemplateUnitList() {
  std::vector<std::shared_ptr<TemplateUnitList>> pending = std::move(subcategory);
  while (!pending.empty()) {
    std::shared_ptr<TemplateUnitList> node = std::move(pending.back());
    pending.pop_back();
    if (node.use_count() == 1) {
      for (auto& child : node->subcategory) pending.push_back(std::move(child));
      node->subcategory.clear();
    }
  }
}

std::shared_ptr<TemplateUnitList> TemplateUnitList::getSubcategory(const std::string& name) {
  for (const auto& child : subcategory) {
    if (child->category == name) return child;
  }
  return nullptr;
}

// Adds only the names that are not there yet: after "a/b", the path "a/c" reuses "a" and appends
// "c" behind "b".
void TemplateUnitList::createFromPath(const std::string& path) {
  TemplateUnitList* current = this;
  for (const std::string& name : splitPath(path)) {
    TemplateUnitList* child = findChild(*current, name);
    if (!child) {
      current->subcategory.push_back(std::make_shared<TemplateUnitList>());
      child = current->subcategory.back().get();
      child->category = name;
    }
    current = child;
  }
}

// Creates nothing, and the tree keeps ownership of the node returned. An empty path looks for a
// child with an empty name; it does not give this node.
TemplateUnitList* TemplateUnitList::getCategoryFromPath(const std::string& path) {
  TemplateUnitList* current = this;
  for (const std::string& name : splitPath(path)) {
    current = findChild(*current, name);
    if (!current) return nullptr;
  }
  return current;
}

void to_json(nlohmann::json& json, const TemplateUnit& unit) {
  json = {{"image", unit.image}, {"title", toBase64(unit.title)}, {"url", unit.url}};
}

void to_json(nlohmann::json& json, const TemplateUnitList& list) {
  json = nlohmann::json::object();
  json["category"] = toBase64(list.category);
  nlohmann::json& children = json["subcategory"] = nlohmann::json::array();
  // Each child is appended as null and then filled in place, so no finished subtree is copied.
  for (const auto& child : list.subcategory) to_json(children.emplace_back(), *child);
  nlohmann::json& templates = json["templates"] = nlohmann::json::array();
  for (const TemplateUnit& unit : list.templates) to_json(templates.emplace_back(), unit);
}

TemplateUnitList treeOfListing(const nlohmann::json& templateStruct) {
  TemplateUnitList root;
  // Nodes still to fill, each with the JSON value it is read from.
  std::vector<std::pair<TemplateUnitList*, const nlohmann::json*>> pending{
      {&root, &templateStruct}};
  while (!pending.empty()) {
    // Copied out before pop_back, which destroys the pair in the vector.
    auto [node, value] = pending.back();
    pending.pop_back();
    // Together with the three at() calls below, which throw on a missing key, this admits exactly
    // the members category, templates and subcategory.
    if (value->size() != 3) throw std::runtime_error("a category has other members");
    node->category = fromBase64(value->at("category").get<std::string>());
    for (const nlohmann::json& unit : value->at("templates"))
      node->templates.push_back({fromBase64(unit.at("title").get<std::string>()),
                                 unit.at("url").get<std::string>(),
                                 unit.at("image").get<std::string>()});
    for (const nlohmann::json& child : value->at("subcategory")) {
      node->subcategory.push_back(std::make_shared<TemplateUnitList>());
      // The raw pointer stays valid while `subcategory` grows, since the vector then moves the
      // shared pointers and not the nodes.
      pending.emplace_back(node->subcategory.back().get(), &child);
    }
  }
  return root;
}

}  // namespace Vetra::Test
