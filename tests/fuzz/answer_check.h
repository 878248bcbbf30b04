// The check that both fuzzers make of every answer: the envelope with
// exactly "data" and "error", valid JSON, and a false result only with the
// "Nothing for do." answer. Aborts (so that libFuzzer keeps the input) when
// the answer is unsound.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

namespace Vetra::Fuzz {

inline void checkAnswer(bool ok, const std::string& answer) {
  const nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, /*allow_exceptions=*/false);
  bool sound = parsed.is_object() && parsed.size() == 2 && parsed.contains("data") &&
               parsed.contains("error");
  if (sound) {
    const nlohmann::json& error = parsed["error"];
    if (error.is_null()) {
      sound = ok;
    } else {
      sound = parsed["data"].is_null() && error.is_array() && error.size() == 1 &&
              error[0].is_string() && ok == (error[0] != "Nothing for do.");
    }
  }
  if (!sound) {
    std::fprintf(stderr, "unsound answer (result %d): %s\n", ok ? 1 : 0, answer.c_str());
    std::abort();
  }
}

}  // namespace Vetra::Fuzz
