// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks) for
// everything the plug-in sends as text that could hold arbitrary bytes.
// Stateless functions, safe on any thread; a StreamEncoder belongs to one thread.
#pragma once

#include <cstddef>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Vetra::Core::base64 {

// Characters in the Base64 text of `size` bytes: 4 * ceil(size / 3).
constexpr size_t encodedSize(size_t size) { return (size + 2) / 3 * 4; }

// Returns the Base64 text of `in`: encodedSize(in.size()) characters.
std::string encode(const std::string& in);

// Writes the Base64 text of the `size` bytes at `in` to `out`, which must have
// room for encodedSize(size) characters; returns that number.
size_t encode(const char* in, size_t size, char* out);

// Returns the bytes that `in` decodes to. Decoding goes as far as the input
// is valid Base64 and returns the whole bytes decoded up to where it stopped;
// it never throws (but std::bad_alloc). A missing final padding is accepted:
// "QQ" gives "A", "QUJD\nREVG" gives "ABC".
std::string decode(const std::string& in);

// Decodes the `size` characters at `in` as decode() does into `out`, which
// must have room for `size` bytes (the decoder may use all of it as scratch);
// returns the number of decoded bytes at the start of `out`.
size_t decode(const char* in, size_t size, char* out);

// The number of bytes that decode() gives for the `size` characters at `in`,
// found without decoding them.
size_t decodedSize(const char* in, size_t size);

// Whether `c` is a character of the alphabet.
constexpr bool inAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Which of the 16 bytes at `in` are not characters of the alphabet: bit i
// for in[i]. Sixteen at once where the processor has SSE2: letters are those
// that, with the case bit set, lie between 'a' and 'z' (signed, so bytes
// from 0x80 on lie below every range). Inline: it runs once for every 16
// bytes of hundreds of megabytes.
inline unsigned outsideAlphabet16(const char* in) {
#ifdef __SSE2__
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i lower = _mm_or_si128(c, _mm_set1_epi8(0x20));
  const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                       _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
  const __m128i sign =
      _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('+')), _mm_cmpeq_epi8(c, _mm_set1_epi8('/')));
  return ~static_cast<unsigned>(
             _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), sign))) &
         0xFFFFu;
#else
  unsigned outside = 0;
  for (unsigned i = 0; i < 16; ++i) outside |= inAlphabet(in[i]) ? 0u : 1u << i;
  return outside;
#endif
}

// What decodedSize() gives for a text whose first `valid` characters are of
// the Base64 alphabet, followed by the end or by any other character: whole
// groups give three bytes, the two or three characters of an incomplete one
// one or two.
constexpr size_t decodedSizeOfValid(size_t valid) {
  return valid / 4 * 3 + (valid % 4 == 0 ? 0 : valid % 4 - 1);
}

// Encodes a byte stream given in pieces; the result equals encode() of the
// concatenated pieces.
class StreamEncoder {
 public:
  // Encodes `size` bytes at `in`, carrying an incomplete group over to the
  // next call. Writes the complete characters to `out` and returns how many;
  // `out` must have room for encodedChunkBound(size) characters.
  size_t encode(const char* in, size_t size, char* out);
  // Writes the last group with its padding to `out` (room for 4) and
  // returns how many characters it wrote (0 or 4). The encoder is then reset.
  size_t finish(char* out);

  // Characters that encode() may write for `size` input bytes.
  static constexpr size_t encodedChunkBound(size_t size) { return (size + 2) / 3 * 4; }

 private:
  unsigned char carry_[2] = {0, 0};
  size_t carried_ = 0;
};

}  // namespace Vetra::Core::base64
