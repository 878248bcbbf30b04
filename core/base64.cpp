#include "core/base64.h"

#include <cstdint>
#include <cstring>

#include "core/large_buffer.h"

// A table-driven codec. Encoding turns each 12-bit half of a three-byte
// group into two characters with one lookup; decoding ORs four lookups per
// group of four characters into the three decoded bytes, with a flag byte
// that any character outside the alphabet sets, so the main loops test once
// per group instead of once per character.
namespace Vetra::Core::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// ---- Encoding ----

// The two characters of every 12-bit value.
struct CharPairs {
  char pair[4096][2];
};

constexpr CharPairs makeCharPairs() {
  CharPairs table{};
  for (int i = 0; i < 4096; ++i) {
    table.pair[i][0] = kAlphabet[i >> 6];
    table.pair[i][1] = kAlphabet[i & 63];
  }
  return table;
}

constexpr CharPairs kCharPairs = makeCharPairs();

// Writes the four characters of the 24-bit group `group`.
inline void putGroup(char* out, uint32_t group) {
  std::memcpy(out, kCharPairs.pair[group >> 12], 2);
  std::memcpy(out + 2, kCharPairs.pair[group & 0xFFF], 2);
}

inline uint64_t loadBigEndian64(const unsigned char* in) {
  uint64_t value;
  std::memcpy(&value, in, sizeof value);
  if constexpr (kLittleEndian) value = __builtin_bswap64(value);
  return value;
}

// Encodes `size` bytes, a multiple of three; returns the characters written.
size_t encodeGroups(const unsigned char* in, size_t size, char* out) {
  char* const start = out;
  size_t i = 0;
  // Two groups from one 8-byte load (its last two bytes belong to the next
  // round).
  for (; i + 8 <= size; i += 6, out += 8) {
    const uint64_t bits = loadBigEndian64(in + i);
    putGroup(out, static_cast<uint32_t>(bits >> 40));
    putGroup(out + 4, static_cast<uint32_t>(bits >> 16) & 0xFFFFFF);
  }
  for (; i < size; i += 3, out += 4) {
    putGroup(out, uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2]);
  }
  return static_cast<size_t>(out - start);
}

// Encodes the last one or two bytes with their padding; returns 0 or 4.
size_t encodeTail(const unsigned char* in, size_t size, char* out) {
  if (size == 0) return 0;
  const uint32_t group = uint32_t{in[0]} << 16 | (size == 2 ? uint32_t{in[1]} << 8 : 0);
  out[0] = kAlphabet[group >> 18];
  out[1] = kAlphabet[(group >> 12) & 63];
  out[2] = size == 2 ? kAlphabet[(group >> 6) & 63] : '=';
  out[3] = '=';
  return 4;
}

// ---- Decoding ----

// A decoded group lives in a 32-bit word whose first three bytes in memory
// are the decoded bytes; the fourth is zero for characters of the alphabet
// and set for every other character.
constexpr uint32_t kInvalid = kLittleEndian ? 0xFF000000u : 0x000000FFu;

constexpr uint32_t inMemoryOrder(uint32_t group) {
  const uint32_t b0 = (group >> 16) & 0xFF;
  const uint32_t b1 = (group >> 8) & 0xFF;
  const uint32_t b2 = group & 0xFF;
  return kLittleEndian ? (b0 | b1 << 8 | b2 << 16) : (b0 << 24 | b1 << 16 | b2 << 8);
}

struct DecodeTables {
  uint32_t position[4][256];  // the bits of a character at each place of a group
  unsigned char value[256];   // the 6-bit value of a character; 0xFF outside the alphabet
};

constexpr DecodeTables makeDecodeTables() {
  DecodeTables tables{};
  for (int c = 0; c < 256; ++c) {
    for (auto& position : tables.position) position[c] = kInvalid;
    tables.value[c] = 0xFF;
  }
  for (uint32_t v = 0; v < 64; ++v) {
    const auto c = static_cast<unsigned char>(kAlphabet[v]);
    for (int place = 0; place < 4; ++place) {
      tables.position[place][c] = inMemoryOrder(v << (18 - 6 * place));
    }
    tables.value[c] = static_cast<unsigned char>(v);
  }
  return tables;
}

constexpr DecodeTables kDecode = makeDecodeTables();

inline uint32_t decodeGroup(const unsigned char* in) {
  return kDecode.position[0][in[0]] | kDecode.position[1][in[1]] | kDecode.position[2][in[2]] |
         kDecode.position[3][in[3]];
}

}  // namespace

size_t encode(const char* in, size_t size, char* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
  const size_t whole = size - size % 3;
  const size_t written = encodeGroups(bytes, whole, out);
  return written + encodeTail(bytes + whole, size - whole, out + written);
}

// Both one-shot functions allocate their result once, untouched, so that a
// large one can be advised before it is filled.
std::string encode(const std::string& in) {
  std::string out;
  out.reserve(encodedSize(in.size()));
  adviseHugePages(out.data(), encodedSize(in.size()));
  out.resize(encodedSize(in.size()));
  encode(in.data(), in.size(), out.data());
  return out;
}

size_t decode(const char* in, size_t size, char* out) {
  const auto* chars = reinterpret_cast<const unsigned char*>(in);
  char* o = out;
  size_t i = 0;
  // Each group is stored as a 4-byte word whose scratch byte the next group
  // overwrites. The group at character 4k lands at bytes 3k..3k+3, so every
  // store stays inside the `size` bytes of `out`.
  for (; i + 8 <= size; i += 8, o += 6) {
    const uint32_t first = decodeGroup(chars + i);
    const uint32_t second = decodeGroup(chars + i + 4);
    if ((first | second) & kInvalid) break;
    std::memcpy(o, &first, 4);
    std::memcpy(o + 3, &second, 4);
  }
  for (; i + 4 <= size; i += 4, o += 3) {
    const uint32_t group = decodeGroup(chars + i);
    if (group & kInvalid) break;
    std::memcpy(o, &group, 4);
  }
  // What is left is an incomplete group: its characters up to the end or to
  // the first one outside the alphabet ("=" included), at most three.
  uint32_t bits = 0;
  int count = 0;
  for (; i < size && count < 3; ++i, ++count) {
    const uint32_t v = kDecode.value[chars[i]];
    if (v > 63) break;
    bits = bits << 6 | v;
  }
  if (count == 2) {
    *o++ = static_cast<char>(bits >> 4);
  } else if (count == 3) {
    *o++ = static_cast<char>(bits >> 10);
    *o++ = static_cast<char>(bits >> 2);
  }
  return static_cast<size_t>(o - out);
}

// The characters of the alphabet at the start of the `size` at `in`.
static size_t alphabetPrefix(const char* in, size_t size) {
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const unsigned outside = outsideAlphabet16(in + i);
    if (outside != 0) return i + static_cast<size_t>(__builtin_ctz(outside));
  }
  const auto* chars = reinterpret_cast<const unsigned char*>(in);
  while (i < size && kDecode.value[chars[i]] <= 63) ++i;
  return i;
}

size_t decodedSize(const char* in, size_t size) {
  return decodedSizeOfValid(alphabetPrefix(in, size));
}

std::string decode(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  adviseHugePages(out.data(), in.size());
  out.resize(in.size());
  out.resize(decode(in.data(), in.size(), out.data()));
  return out;
}

size_t StreamEncoder::encode(const char* in, size_t size, char* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
  size_t written = 0;
  if (carried_ > 0) {
    if (carried_ + size < 3) {
      for (size_t i = 0; i < size; ++i) carry_[carried_++] = bytes[i];
      return 0;
    }
    const unsigned char group[3] = {carry_[0], carried_ == 2 ? carry_[1] : bytes[0],
                                    bytes[2 - carried_]};
    bytes += 3 - carried_;
    size -= 3 - carried_;
    carried_ = 0;
    written = encodeGroups(group, 3, out);
  }
  const size_t whole = size - size % 3;
  written += encodeGroups(bytes, whole, out + written);
  for (size_t i = whole; i < size; ++i) carry_[carried_++] = bytes[i];
  return written;
}

size_t StreamEncoder::finish(char* out) {
  const size_t written = encodeTail(carry_, carried_, out);
  carried_ = 0;
  return written;
}

}  // namespace Vetra::Core::base64
