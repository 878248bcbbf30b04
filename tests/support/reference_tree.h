// The template tree as plain records: a category node (TemplateUnitList)
// holding templates (TemplateUnit) and child nodes, with the path operations
// that file a template under its category and the tree's compact JSON form.
// The walk writes the listing's text directly; this straightforward model
// is what the tests hold that text against (the same templates filed here
// give the same bytes), and the tree they read an answer back into.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace Vetra::Test {

struct TemplateUnit {
  std::string title;  // as shown to the user; Base64-encoded in JSON
  std::string url;    // already in the form sent to the host
  std::string image;  // empty, or the form the provider chose
};

struct TemplateUnitList {
  std::string category;  // the empty text for the root
  std::vector<TemplateUnit> templates;
  std::vector<std::shared_ptr<TemplateUnitList>> subcategory;

  TemplateUnitList() = default;
  TemplateUnitList(const TemplateUnitList&) = default;
  TemplateUnitList(TemplateUnitList&&) = default;
  TemplateUnitList& operator=(const TemplateUnitList&) = default;
  TemplateUnitList& operator=(TemplateUnitList&&) = default;
  // Frees the nodes below one after another, so that a deep tree is freed on
  // a small stack.
  ~TemplateUnitList();

  // The first child (in `subcategory` order) whose category has exactly the
  // bytes of `name`; an empty pointer when there is none.
  std::shared_ptr<TemplateUnitList> getSubcategory(const std::string& name);
  // Makes sure every node along `path` exists below this one: split at every
  // "/" with empty segments kept ("a//b" is "a", "", "b"; the empty text is
  // one empty segment), each missing node appended to its parent's end.
  void createFromPath(const std::string& path);
  // The node at the end of `path` (split as above), or null.
  TemplateUnitList* getCategoryFromPath(const std::string& path);
};

// {"image": image, "title": Base64 of title, "url": url}
void to_json(nlohmann::json& json, const TemplateUnit& unit);
// {"category": Base64 of category, "subcategory": [...], "templates": [...]}
void to_json(nlohmann::json& json, const TemplateUnitList& list);

// The tree of a listing's "template_struct" (titles and categories decoded
// from Base64; urls and images as they stand). Throws on a text that is not
// of that form.
TemplateUnitList treeOfListing(const nlohmann::json& templateStruct);

}  // namespace Vetra::Test
