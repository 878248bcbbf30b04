// Plain JSON strings for the listing's answer, which is written as text
// without building a JSON value first (see TemplateTreeText): the answer can
// carry hundreds of megabytes of pictures, and a JSON value would hold them
// once more. Every text in it is Base64 text or a data URI of it, which a
// JSON string holds as it stands, so nothing is escaped. Stateless, safe on
// any thread.
#pragma once

#include <string>
#include <string_view>

namespace Vetra::DocumentTemplate {

// Appends `text` between double quotes. Throws std::logic_error when `text`
// holds a byte that a JSON string would have to escape (a double quote, a
// backslash, a control character or a byte beyond ASCII): the listing holds
// only Base64 text, so such a byte is a fault of whoever made the text.
void appendPlainString(std::string& out, std::string_view text);

}  // namespace Vetra::DocumentTemplate
