#include "core/base64.h"

// A plain implementation; to be replaced by the table-driven codec.
namespace Vetra::Core::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string encode(const std::string& in) {
  std::string out((in.size() + 2) / 3 * 4, '\0');
  StreamEncoder encoder;
  size_t n = encoder.encode(in.data(), in.size(), out.data());
  n += encoder.finish(out.data() + n);
  out.resize(n);
  return out;
}

std::string decode(const std::string& in) {
  std::string out;
  out.reserve(in.size() / 4 * 3 + 3);
  unsigned bits = 0;
  int count = 0;
  for (unsigned char c : in) {
    int v = value(c);
    if (v < 0) break;
    bits = (bits << 6) | static_cast<unsigned>(v);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) out += static_cast<char>(bits >> 4);
  if (count == 3) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  }
  return out;
}

size_t StreamEncoder::encode(const char* in, size_t size, char* out) {
  size_t written = 0;
  auto group = [&](unsigned char a, unsigned char b, unsigned char c) {
    out[written++] = kAlphabet[a >> 2];
    out[written++] = kAlphabet[((a & 3) << 4) | (b >> 4)];
    out[written++] = kAlphabet[((b & 15) << 2) | (c >> 6)];
    out[written++] = kAlphabet[c & 63];
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
  size_t i = 0;
  while (carried_ > 0 && carried_ < 3 && i < size) {
    if (carried_ == 2) {
      group(carry_[0], carry_[1], bytes[i++]);
      carried_ = 0;
      break;
    }
    carry_[carried_++] = bytes[i++];
  }
  for (; i + 3 <= size; i += 3) group(bytes[i], bytes[i + 1], bytes[i + 2]);
  for (; i < size; ++i) carry_[carried_++] = bytes[i];
  return written;
}

size_t StreamEncoder::finish(char* out) {
  size_t written = 0;
  if (carried_ == 1) {
    out[0] = kAlphabet[carry_[0] >> 2];
    out[1] = kAlphabet[(carry_[0] & 3) << 4];
    out[2] = '=';
    out[3] = '=';
    written = 4;
  } else if (carried_ == 2) {
    out[0] = kAlphabet[carry_[0] >> 2];
    out[1] = kAlphabet[((carry_[0] & 3) << 4) | (carry_[1] >> 4)];
    out[2] = kAlphabet[(carry_[1] & 15) << 2];
    out[3] = '=';
    written = 4;
  }
  carried_ = 0;
  return written;
}

}  // namespace Vetra::Core::base64
