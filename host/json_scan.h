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
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Vetra::Host {

// The processors that this process may run on, at least one.
unsigned usableCores();

// Where the bytes of a text lie that are not of the Base64 alphabet
// (A-Z, a-z, 0-9, "+", "/"): in an answer with pictures, the quotes,
// punctuation and padding around hundreds of megabytes of Base64 text.
// Found on several threads at once, it spares the one thread that scans
// the answer from looking at every byte: a string ends at the first of
// them that is a quote, and a picture's Base64 text at the first of them.
class TextIndex {
 public:
  // Indexes `text` (which must outlive the index) on up to `threads`
  // threads. The index stays empty (and serves nobody) when the text is 4 GiB
  // or larger, or when more than one byte in kSparse is outside the alphabet:
  // the index would then cost more than it spares.
  TextIndex(std::string_view text, unsigned threads);

  static constexpr size_t kSparse = 256;

  bool empty() const { return marks_.empty(); }
  std::string_view text() const { return text_; }
  // The offsets of those bytes, in order.
  const std::vector<uint32_t>& marks() const { return marks_; }

 private:
  std::string_view text_;
  std::vector<uint32_t> marks_;
};

class JsonScanner {
 public:
  // `checked`: the text is known to be JSON (another scanner has read all
  // of it), so strings are only searched for their ends; `escapes`: it may
  // hold escapes (else it holds no backslash at all); `index`, when given
  // and not empty, is that of `text`.
  explicit JsonScanner(std::string_view text, bool checked = false, bool escapes = true,
                       const TextIndex* index = nullptr);

  // Core::base64::decodedSize() of `value` (a view into the text, or any
  // other text): found through the index where there is one, without
  // reading the value.
  size_t decodedSizeOf(std::string_view value) const;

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

  // The first byte from `p` on that ends a plain string.
  const char* findSpecialFrom(const char* p, const char* end);

  std::string_view text_;
  const uint32_t* marks_ = nullptr;  // the index's, when there is one
  size_t markCount_ = 0;
  size_t nextMark_ = 0;  // the first mark not before the scanner's position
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
