/*
 * Merges the character sets of the fonts fontconfig lists into one set at construction, then
 * checks texts against it. A query walks the UTF-8 text, drops characters with no glyph of their
 * own, looks the others up in the merged set and groups the uncovered ones by script. Queries only
 * read that set, so fonts installed later go unnoticed until a new object is made.
 */
#include "host/font_coverage.h"

#include <fontconfig/fontconfig.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace Vetra::Host {
namespace {

// Characters that nobody sees as a glyph of their own, or that stand for
// glyphs of a symbol font rather than for a script.
bool drawnAsItself(char32_t c) {
  if (c == 0xFFFD || u_isUWhiteSpace(static_cast<UChar32>(c))) return false;
  const auto category = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
  return category != U_CONTROL_CHAR && category != U_FORMAT_CHAR &&
         category != U_PRIVATE_USE_CHAR && category != U_UNASSIGNED && category != U_SURROGATE &&
         category != U_LINE_SEPARATOR && category != U_PARAGRAPH_SEPARATOR &&
         category != U_SPACE_SEPARATOR;
}

// Common, inherited and unknown characters have no script to group under, so each gets an entry of
// its own: U+2603 gives "U+2603", while uncovered Chinese characters share "Han".
std::string scriptName(char32_t c) {
  UErrorCode error = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &error);
  if (U_SUCCESS(error) && script != USCRIPT_COMMON && script != USCRIPT_INHERITED &&
      script != USCRIPT_UNKNOWN) {
    if (const char* name = uscript_getName(script)) return name;
  }
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  return code;
}

class FontconfigCoverage : public FontCoverage {
 public:
  FontconfigCoverage();
  ~FontconfigCoverage() override;
  FontconfigCoverage(const FontconfigCoverage&) = delete;
  FontconfigCoverage& operator=(const FontconfigCoverage&) = delete;

  std::vector<MissingScript> missingScripts(const std::string& text) const override;

 private:
  FcConfig* config_ = nullptr;
  FcCharSet* covered_ = nullptr;
};

// A configuration of its own, not fontconfig's shared one, so that all it
// holds goes when the coverage goes.
FontconfigCoverage::FontconfigCoverage() : config_(FcInitLoadConfigAndFonts()) {
  // On failure covered_ stays null, which missingScripts() takes as "cannot tell" and reports
  // nothing.
  if (!config_) return;
  FcPattern* all = FcPatternCreate();
  FcObjectSet* wanted = FcObjectSetBuild(FC_CHARSET, nullptr);
  // The empty pattern matches every font; the object set limits what is fetched to the character
  // sets.
  FcFontSet* fonts = all && wanted ? FcFontList(config_, all, wanted) : nullptr;
  if (fonts) {
    covered_ = FcCharSetCreate();
    for (int i = 0; covered_ && i < fonts->nfont; ++i) {
      // Borrowed from the font's pattern: it goes with the font set below and must not be
      // destroyed here.
      FcCharSet* characters = nullptr;
      if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &characters) == FcResultMatch)
        FcCharSetMerge(covered_, characters, nullptr);
    }
    FcFontSetDestroy(fonts);
  }
  if (wanted) FcObjectSetDestroy(wanted);
  if (all) FcPatternDestroy(all);
}

FontconfigCoverage::~FontconfigCoverage() {
  if (covered_) FcCharSetDestroy(covered_);
  if (config_) FcConfigDestroy(config_);
}

std::vector<MissingScript> FontconfigCoverage::missingScripts(const std::string& text) const {
  std::vector<MissingScript> missing;
  if (!covered_) return missing;
  const FcCharSet* covered = covered_;
  std::vector<char32_t> seen;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // U8_NEXT works with int32_t offsets, so text beyond INT32_MAX bytes is not looked at.
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  for (int32_t at = 0; at < length;) {
    UChar32 read = 0;
    // Moves `at` forward even over malformed bytes, so the `continue` below cannot loop forever.
    U8_NEXT(bytes, at, length, read);
    if (read < 0) continue;  // not UTF-8
    const auto c = static_cast<char32_t>(read);
    if (!drawnAsItself(c) || FcCharSetHasChar(covered, c)) continue;
    if (std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
    seen.push_back(c);
    std::string name = scriptName(c);
    // A script is entered once, with the first uncovered character met as its example.
    if (std::none_of(missing.begin(), missing.end(),
                     [&](const MissingScript& one) { return one.name == name; }))
      missing.push_back({std::move(name), c});
  }
  return missing;
}

}  // namespace

std::unique_ptr<FontCoverage> fontCoverage() { return std::make_unique<FontconfigCoverage>(); }

}  // namespace Vetra::Host
