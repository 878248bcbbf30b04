/*
 * Joins a number and a noun, with the singular for exactly 1, so that zero gives "0 templates".
 */
#include "host/words.h"

namespace Vetra::Host {

std::string counted(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace Vetra::Host
