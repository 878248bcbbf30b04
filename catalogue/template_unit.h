// The template catalogue in memory: a tree of categories (TemplateUnitList)
// holding templates (TemplateUnit), the listing filter (SearchFilter) and the
// document kinds (DocumentTypes), with their JSON forms.
// A tree belongs to one thread at a time; the kinds table is safe to share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

struct TemplateUnitList {
  std::string category;  // the empty text for the root
  std::vector<TemplateUnit> templates;
  std::vector<std::shared_ptr<TemplateUnitList>> subcategory;

  // The first child whose category equals `name`; empty when there is none.
  std::shared_ptr<TemplateUnitList> getSubcategory(const std::string& name);

  // Makes sure that every node along `path` (segments split at every "/",
  // empty ones kept) exists below this node, appending missing ones.
  void createFromPath(const std::string& path);

  // The node at the end of `path` below this node, or null when a segment
  // has no matching child. Creates nothing.
  TemplateUnitList* getCategoryFromPath(const std::string& path);
};

struct SearchFilter {
  DocumentTypes searchTypes = DocumentTypes::All;
};

void to_json(nlohmann::json& json, const TemplateUnit& unit);
void to_json(nlohmann::json& json, const TemplateUnitList& list);
void from_json(const nlohmann::json& json, SearchFilter& filter);
void from_json(const nlohmann::json& json, DocumentTypes& types);

}  // namespace Vetra::DocumentTemplate
