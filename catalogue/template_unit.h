// What a listing request asks for: the listing filter (SearchFilter) and the
// document kinds (DocumentTypes), read from their JSON forms. The listing
// itself is written as text (TemplateTreeText); the kinds table is safe to
// share.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

namespace Vetra::DocumentTemplate {

enum class DocumentTypes : int32_t {
  All = 0,
  Documents = 1,
  Spreadsheet = 2,
  Presentation = 4,
};

struct SearchFilter {
  DocumentTypes searchTypes = DocumentTypes::All;
};

// Sets `filter.searchTypes` from the member "search_types" when `json` is an
// object that has it; leaves the filter unchanged otherwise. Never throws
// (but std::bad_alloc).
void from_json(const nlohmann::json& json, SearchFilter& filter);
// Sets `types` to the kind whose JSON text equals `json` exactly ("All",
// "Documents", "Spreadsheet", "Presentation"); null and anything else give All.
void from_json(const nlohmann::json& json, DocumentTypes& types);

}  // namespace Vetra::DocumentTemplate
