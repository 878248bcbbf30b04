/*
 * Reads a listing filter from JSON: the object reader hands its member to the second reader, which
 * looks the kind up in a table built on first use.
 */
#include "catalogue/template_unit.h"

#include <utility>
#include <vector>

#include "vetra/listing_format.h"

namespace Vetra::DocumentTemplate {

void from_json(const nlohmann::json& json, SearchFilter& filter) {
  if (!json.is_object()) return;
  const auto member = json.find("search_types");
  // A member that is present but null or unknown still resets searchTypes to All.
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
  // Whole JSON values are compared, so a number or a different letter case matches no entry.
  for (const auto& kind : kinds) {
    if (kind.first == json) {
      types = kind.second;
      return;
    }
  }
  types = kinds.front().second;
}

}  // namespace Vetra::DocumentTemplate
