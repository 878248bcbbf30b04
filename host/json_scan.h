// JsonScanner: walks JSON text once, front to back, without building a tree.
// vetra-host reads the plug-in's answers with it: a listing with pictures
// is hundreds of megabytes of Base64 text, which a tree of JSON values would
// copy string by string (twice the memory, and most of the time of a
// listing command) only for the command to print a few members of it. The
// scanner keeps what it reads as views into the text; only a string with
// escapes is decoded, into text of the caller's. It accepts exactly the text
// that nlohmann::json::parse accepts (a leading byte order mark, the end at
// a NUL byte), so that an answer the parser would refuse is refused here
// too. Iterative: nesting costs no stack. One scanner serves one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Vetra::Host {

class JsonScanner {
 public:
  // `checked`: the text is known to be JSON (another scanner has read all
  // of it), so strings are only searched for their ends; `escapes`: it may
  // hold escapes (else it holds no backslash at all).
  explicit JsonScanner(std::string_view text, bool checked = false, bool escapes = true);

  // Whether a string read so far held an escape.
  bool sawEscapes() const { return sawEscapes_; }

  // Where the next value begins (after white space), as an offset into the text.
  size_t position() {
    skipSpace();
    return pos_;
  }

  // The text from offset `begin` to offset `end`.
  std::string_view textBetween(size_t begin, size_t end) const {
    return text_.substr(begin, end - begin);
  }

  // False once the text was found not to be JSON; every call then fails.
  bool ok() const { return ok_; }

  // The next character after white space; '\0' at the end.
  char peek();

  // Skips one value, checking it. `slice`, when given, gets its text.
  bool skipValue(std::string_view* slice = nullptr);

  // Reads a string value: `value` gets its content, as a view into the text
  // or (with escapes) into `decoded`.
  bool readString(std::string_view& value, std::string& decoded);

  // The string at the next value, or the empty text for a value of another
  // type (which is skipped), as the listing commands take a member.
  bool readTextOf(std::string_view& value, std::string& decoded);

  // An object's members: beginObject() at its "{", then nextMember() before
  // each member, which gives its key and leaves the scanner at its value;
  // the caller reads or skips the value before the next call. nextMember()
  // returns false after the closing "}" (and on an error: see ok()).
  bool beginObject();
  bool nextMember(std::string_view& key);

  // An array's elements, as with an object: nextElement() leaves the
  // scanner at the next element, or returns false after the closing "]".
  bool beginArray();
  bool nextElement();

  // True when nothing but white space (or a NUL byte) follows.
  bool atEnd();

 private:
  bool fail();
  void skipSpace();
  bool scanString(std::string_view& raw, bool& plain);
  bool skipLiteral(std::string_view word);
  bool skipNumber();
  // Steps over "," or the closing `close` of the innermost open container;
  // false after the close.
  bool nextInContainer(char close);

  std::string_view text_;
  size_t pos_ = 0;
  bool ok_ = true;
  bool checked_ = false;
  bool escapes_ = true;
  bool sawEscapes_ = false;
  std::vector<bool> first_;   // per open container: no element read yet
  std::vector<char> nested_;  // skipValue's open containers
  std::string key_;           // a key with escapes, decoded
};

}  // namespace Vetra::Host
