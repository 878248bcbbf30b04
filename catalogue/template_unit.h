// The template catalogue in memory: a tree of categories (TemplateUnitList)
// holding templates (TemplateUnit), the listing filter (SearchFilter) and the
// document kinds (DocumentTypes), with their JSON forms.
// A tree belongs to one thread at a time; the kinds table is safe to share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Vetra::DocumentTemplate {

enum class DocumentTypes : int32_t {
  All = 0,
  Documents = 1,
  Spreadsheet = 2,
  Presentation = 4,
};

struct TemplateUnit {
  std::string title;  // as shown to the user; Base64-encoded in JSON
  std::string url;    // already in the form sent to the host
  std::string image;  // empty, or the form the provider chose
};

struct TemplateUnitList;

// Finds a child of a category node by name without scanning all siblings.
// It maps the hash of each child's name to the child's position in
// `subcategory`, so the order of `subcategory` stays the only order there is.
// It follows children appended to `subcategory` (by any code) and rebuilds
// itself when the vector is shorter than at the last lookup; a match is
// always confirmed against the child's current name. Renaming, replacing or
// removing children in place without shortening the vector between two
// lookups is not followed. Copies along with its node.
class ChildIndex {
 public:
  // Position in `children` of the first child named `name`, or npos.
  std::size_t find(const std::vector<std::shared_ptr<TemplateUnitList>>& children,
                   std::string_view name);

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  void catchUp(const std::vector<std::shared_ptr<TemplateUnitList>>& children);

  std::unordered_multimap<std::size_t, std::size_t> positions_;  // name hash -> position
  std::size_t indexed_ = 0;  // children[0, indexed_) are in positions_
};

struct TemplateUnitList {
  std::string category;  // the empty text for the root
  std::vector<TemplateUnit> templates;
  std::vector<std::shared_ptr<TemplateUnitList>> subcategory;
  // Lookup aid for the members below; not part of the tree's content.
  ChildIndex childIndex;

  TemplateUnitList() = default;
  TemplateUnitList(const TemplateUnitList&) = default;
  TemplateUnitList(TemplateUnitList&&) = default;
  TemplateUnitList& operator=(const TemplateUnitList&) = default;
  TemplateUnitList& operator=(TemplateUnitList&&) = default;
  // Frees the nodes below that nothing else holds one after another, not one
  // frame per level, so that a tree of any depth is freed on a small stack.
  ~TemplateUnitList();

  // The first child named `name`, appended at the end of `subcategory` when
  // there is none. Throws std::bad_alloc only.
  TemplateUnitList& child(std::string_view name);

  // The first child (in `subcategory` order) whose category has exactly the
  // bytes of `name`; an empty pointer when there is none.
  std::shared_ptr<TemplateUnitList> getSubcategory(const std::string& name);

  // Makes sure that every node along `path` exists below this node: the path
  // is split at every "/" with empty segments kept ("a//b" is "a", "", "b";
  // the empty text is one empty segment), and each missing node is appended
  // at the end of its parent's `subcategory`. Existing nodes are untouched.
  // Throws std::bad_alloc only; nodes made before it stay.
  void createFromPath(const std::string& path);

  // The node at the end of `path` (split as above) below this node, or null
  // when a segment has no matching child. Creates nothing. The pointer owns
  // nothing and stays valid while the tree holds the node.
  TemplateUnitList* getCategoryFromPath(const std::string& path);

 private:
  // The first child named `name`, or null.
  TemplateUnitList* findChild(std::string_view name);
};

struct SearchFilter {
  DocumentTypes searchTypes = DocumentTypes::All;
};

// `json` becomes {"image": image, "title": Base64 of title, "url": url}.
void to_json(nlohmann::json& json, const TemplateUnit& unit);
// `json` becomes {"category": Base64 of category, "subcategory": [children],
// "templates": [templates]}, to the full depth of the tree, in stored order.
void to_json(nlohmann::json& json, const TemplateUnitList& list);
// Sets `filter.searchTypes` from the member "search_types" when `json` is an
// object that has it; leaves the filter unchanged otherwise. Never throws
// (but std::bad_alloc).
void from_json(const nlohmann::json& json, SearchFilter& filter);
// Sets `types` to the kind whose JSON text equals `json` exactly ("All",
// "Documents", "Spreadsheet", "Presentation"); null and anything else give All.
void from_json(const nlohmann::json& json, DocumentTypes& types);

}  // namespace Vetra::DocumentTemplate
