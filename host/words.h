// Counts in words, for the messages and summaries of vetra-host's commands
// and the gallery page. Stateless.
#pragma once

#include <cstddef>
#include <string>

namespace Vetra::Host {

// "1 template", "2 templates": `n` and the word `one` or `many` that fits it.
std::string counted(size_t n, const char* one, const char* many);

}  // namespace Vetra::Host
