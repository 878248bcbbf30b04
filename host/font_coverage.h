// Which characters of a text no installed font can draw: LibreOffice draws
// a box for each of them, so that a preview of a document in a script that
// the system has no font for (Chinese or Japanese on a machine with only
// Latin fonts) shows rows of boxes.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Vetra::Host {

// A script of which a text has characters that no installed font covers.
struct MissingScript {
  std::string name;  // the script's name ("Han", "Cuneiform"), or "U+2603" outside any
  char32_t example;  // one of its characters in the text
};

// The characters that the fonts installed here cover, as fontconfig sees
// them, looked up once when it is made.
class FontCoverage {
 public:
  virtual ~FontCoverage() = default;

  // The scripts of the UTF-8 text `text` (in the order met) with characters
  // that no installed font covers. Blanks, control and formatting
  // characters, and those of the private use areas (symbol fonts' own) are
  // not counted; nothing is, when fontconfig could not be asked. Safe to
  // call from several threads at once.
  virtual std::vector<MissingScript> missingScripts(const std::string& text) const = 0;
};

// The coverage of the fonts installed now.
std::unique_ptr<FontCoverage> fontCoverage();

}  // namespace Vetra::Host
