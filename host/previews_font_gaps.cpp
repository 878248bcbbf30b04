/*
 * Gathers the scripts that installed fonts lack, from several threads, into one warning. note
 * examines the text before it takes the lock, then updates the count, the first template and the
 * list of scripts together; warning reads them under the same lock, so it tells what was noted up
 * to that moment.
 */
#include "host/previews_font_gaps.h"

#include <algorithm>
#include <cstdio>

#include "host/cli.h"

namespace Vetra::Host::Previews {

void FontGaps::note(const fs::path& source, const std::string& text) {
  const std::vector<MissingScript> missing = coverage_->missingScripts(text);
  if (missing.empty()) return;
  const std::lock_guard<std::mutex> guard(lock_);
  // The count is tested first because no path sorts before the empty first_ of the start.
  if (templates_++ == 0 || source < first_) first_ = source;  // the first by name
  for (const MissingScript& script : missing) {
    // A script already listed keeps its first example.
    if (std::none_of(scripts_.begin(), scripts_.end(),
                     [&](const MissingScript& one) { return one.name == script.name; }))
      scripts_.push_back(script);
  }
}

std::string FontGaps::warning() const {
  const std::lock_guard<std::mutex> guard(lock_);
  // Empty means that there is nothing to warn of.
  if (templates_ == 0) return std::string();
  std::vector<MissingScript> scripts = scripts_;  // by name, whichever worker met them first
  std::sort(scripts.begin(), scripts.end(),
            [](const MissingScript& a, const MissingScript& b) { return a.name < b.name; });
  std::string names;
  bool cjk = false;
  for (size_t i = 0; i < scripts.size(); ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(scripts[i].example));
    // At least four digits: 0x5D0 gives "U+05D0". A script named by its code alone does not get it
    // again in brackets.
    names += (i == 0                    ? ""
              : i + 1 == scripts.size() ? " and "
                                        : ", ") +
             scripts[i].name +
             (scripts[i].name == code ? std::string() : std::string(" (") + code + ")");
    for (const char* script : {"Han", "Hiragana", "Katakana", "Hangul", "Bopomofo"})
      cjk = cjk || scripts[i].name == script;
  }
  return "the previews of " + counted(templates_, "template", "templates") + " (" +
         first_.string() + (templates_ > 1 ? " and others" : "") +
         ") show boxes in place of characters that no installed font covers: " + names +
         "; install fonts that cover them" +
         (cjk ? " (for Chinese, Japanese and Korean the Debian package fonts-noto-cjk), " : ", ") +
         "then remake those previews with --force";
}

}  // namespace Vetra::Host::Previews
