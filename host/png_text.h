// Text chunks ("tEXt") of PNG files: a keyword and a Latin-1 text that
// programs can write into a picture without changing what it shows. Stateless
// functions, safe on any thread.
#pragma once

#include <string>

namespace Vetra::Host {

// True when `bytes` start with the PNG signature and an IHDR chunk.
bool isPng(const std::string& bytes);

// Inserts a tEXt chunk of `keyword` (1 to 79 printable Latin-1 characters)
// and `text` right after the IHDR chunk. False, with `png` untouched, when
// `png` is no PNG or the keyword is not allowed.
bool addTextChunk(std::string& png, const std::string& keyword, const std::string& text);

// True when a well-formed tEXt chunk of `keyword` holds exactly `text`
// anywhere before the picture's end; chunks with a wrong checksum do not count.
bool hasTextChunk(const std::string& png, const std::string& keyword, const std::string& text);

}  // namespace Vetra::Host
