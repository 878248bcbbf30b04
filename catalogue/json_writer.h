// The JSON text of the listing's template tree, written straight from the
// tree without building a JSON value first: the answer can carry hundreds of
// megabytes of pictures, and a JSON value would hold them once more. The text
// is byte for byte what nlohmann::json's compact dump() gives for the value
// that to_json makes of the tree. Every text in it is Base64 text or a data
// URI of it, which a JSON string holds as it stands, so nothing is escaped.
// Neither function recurses: a tree of any depth is written on a small
// stack. Stateless functions, safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "catalogue/picture_store.h"
#include "catalogue/template_unit.h"

namespace Vetra::DocumentTemplate {

// Appends `text` between double quotes. Throws std::logic_error when `text`
// holds a byte that a JSON string would have to escape (a double quote, a
// backslash, a control character or a byte beyond ASCII): the listing holds
// only Base64 text, so such a byte is a fault of whoever filled the tree.
void appendPlainString(std::string& out, std::string_view text);

// Appends the JSON form of the template tree `list` (as to_json gives it:
// "category" and "title" as Base64 text, "url" and "image" as they stand).
// A template whose picture `pictures` holds gets its "image" followed by
// room for the picture's Base64 text, placed in `pictures` to be filled by
// its encodeInto. Throws as appendPlainString for a "url" or "image" it
// cannot hold.
void appendJsonTemplateTree(std::string& out, const TemplateUnitList& list,
                            PictureStore* pictures = nullptr);

// The exact length of what appendJsonTemplateTree appends: what to reserve.
size_t jsonTemplateTreeSize(const TemplateUnitList& list, const PictureStore* pictures = nullptr);

}  // namespace Vetra::DocumentTemplate
