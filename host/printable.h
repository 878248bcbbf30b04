// Text of file names and other outside bytes, made safe to show: for the
// terminal (escape sequences in a name must not reach it, and a line feed in
// a name must not split a line of output) and for the gallery page.
// Stateless; safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Vetra::Host {

// Length of the UTF-8 sequence that starts at `s[i]`, or 0 when the bytes
// there are not one (overlong forms, surrogates and values above U+10FFFF
// included).
size_t utf8Sequence(const std::string& s, size_t i);

// `bytes` for a line of text output: control characters (U+0000 to U+001F,
// U+007F, and U+0080 to U+009F, which some terminals also obey) and bytes
// that are not UTF-8 are written as escapes, "\t", "\n", "\r" or "\xHH" for
// each byte; everything else stays as it is.
std::string printable(const std::string& bytes);

// printable(bytes) appended to `out`.
void appendPrintable(std::string& out, std::string_view bytes);

}  // namespace Vetra::Host
