// Compact JSON text written straight from the plug-in's own data, without
// building a JSON value first: the listing answer can carry hundreds of
// megabytes of pictures, and a JSON value would hold them once more. The text
// is byte for byte what nlohmann::json's compact dump() gives for the same
// value (same escapes, same key order); text that dump() would refuse as
// invalid UTF-8 is reported instead, so that the caller can let the library
// raise its own error. Stateless functions, safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "catalogue/template_unit.h"

namespace Vetra::DocumentTemplate {

// Appends `text` as a JSON string, quoted and escaped as dump() does.
// Returns false when `text` is not valid UTF-8; `out` then holds an
// unfinished string and is only good for discarding.
bool appendJsonString(std::string& out, std::string_view text);

// Appends the JSON form of the template tree `list` (as to_json gives it:
// "category" and "title" as Base64 text, "url" and "image" as they stand).
// Returns false when a "url" or "image" is not valid UTF-8; `out` is then
// only good for discarding.
bool appendJsonTemplateTree(std::string& out, const TemplateUnitList& list);

// The length of the tree's JSON text when nothing in it needs escaping, as
// for the Base64 text the provider fills it with: what to reserve.
size_t jsonTemplateTreeSize(const TemplateUnitList& list);

}  // namespace Vetra::DocumentTemplate
