// Which characters of a text no installed font can draw: LibreOffice draws
// a box for each of them, so that a preview of a document in a script that
// the system has no font for (Chinese or Japanese on a machine with only
// Latin fonts) shows rows of boxes.
#pragma once

#include <string>
#include <vector>

namespace Vetra::Host {

// A script of which a text has characters that no installed font covers.
struct MissingScript {
  std::string name;  // the script's name ("Han", "Cuneiform"), or "U+2603" outside any
  char32_t example;  // one of its characters in the text
};

// The scripts of the UTF-8 text `text` (in the order met) with characters
// that no font installed here covers, as fontconfig sees them. Blanks,
// control and formatting characters, and those of the private use areas
// (symbol fonts' own) are not counted. Safe to call from several threads;
// the fonts are looked up once.
std::vector<MissingScript> missingScripts(const std::string& text);

}  // namespace Vetra::Host
