// Small text helpers for checking logs and outputs.
#pragma once

#include <cstddef>
#include <string>

namespace Vetra::Test {

// How often `part` occurs in `text` (overlapping occurrences counted).
inline size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace Vetra::Test
