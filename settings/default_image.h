// The built-in default preview picture, written into the templates folder
// where a default picture is missing: a 128 x 128 PNG of a blank document
// sheet, indexed grey on a transparent background, as Base64 text.
// A constant: safe to read from any thread.
#pragma once

namespace Vetra::DocumentTemplate {

// The picture's PNG bytes as Base64 text (standard alphabet, "=" padding,
// no line breaks), NUL-terminated.
extern const char kDefaultImageBase64[];

}  // namespace Vetra::DocumentTemplate
