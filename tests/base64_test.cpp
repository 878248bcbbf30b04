#include "core/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_support.h"

namespace Vetra::Test {
namespace {

namespace base64 = Core::base64;
using namespace std::string_literals;

std::string randomBytes(std::mt19937& random, size_t size) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(byte(random));
  return bytes;
}

TEST(Base64, KnownVectors) {
  static const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      // RFC 4648, section 10.
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // Zero bytes, bytes above 127 and the last two letters of the alphabet.
      {"\0"s, "AA=="},
      {"\0\0\0"s, "AAAA"},
      {"\xff", "/w=="},
      {"\xff\xff\xff", "////"},
      {"\xfb\xef\xbe", "++++"},
      {"\xfb\xff", "+/8="},
      {"\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97"
       "\x61\x96\x9b\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf"
       "\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf"s,
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
      {"\xc3\xa4 \xe2\x82\xac/Vorlagen", "w6Qg4oKsL1ZvcmxhZ2Vu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64::encode(c.bytes), c.text);
    EXPECT_EQ(base64::decode(c.text), c.bytes);
  }
}

// Against Debian's coreutils on every length from 0 to 300 bytes and a few
// large inputs whose lengths leave each remainder modulo 3.
TEST(Base64, AgreesWithCoreutils) {
  TempDir dir;
  const auto file = dir.path() / "input";
  std::mt19937 random(20240611);
  std::vector<size_t> sizes;
  for (size_t size = 0; size <= 300; ++size) sizes.push_back(size);
  for (size_t size : {65536, 100000, 1000001, 3000002}) sizes.push_back(size);
  for (size_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string bytes = randomBytes(random, size);
    writeFile(file, bytes);
    const std::string expected = runProcess({"/usr/bin/base64", "-w0", file.string()}).out;
    ASSERT_EQ(expected.size(), base64::encodedSize(size)) << "coreutils base64 did not run";
    EXPECT_EQ(base64::encode(bytes), expected);
    EXPECT_EQ(base64::decode(expected), bytes);
  }
}

TEST(Base64, DecodeStopsAtTheFirstCharacterOutsideTheAlphabet) {
  static const struct {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"QQ", "A"},
      {"QUI", "AB"},
      {"Q", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD\nREVG", "ABC"},
      {"QUJD REVG", "ABC"},
      {"QUJDREVG\n", "ABCDEF"},
      {"QUJDREVG\r\n", "ABCDEF"},
      {"QUJDR\n", "ABC"},
      {"QUJDRE\n", "ABCD"},
      {"QUJDREV\n", "ABCDE"},
      {"QQ==QUJD", "A"},
      {"=QUJD", ""},
      {"QUJD=REVG", "ABC"},
      {"QUJDREVGR0hJ\xc3\xa4", "ABCDEFGHI"},
      {"QUJD\0REVG"s, "ABC"},
      {"-_8", ""},  // the URL-safe alphabet is not ours
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64::decode(c.text), c.bytes);
    EXPECT_EQ(base64::decodedSize(c.text.data(), c.text.size()), c.bytes.size());
  }
}

// A bad character at any place of a long text keeps exactly the whole bytes
// of the characters before it, whichever loop of the decoder meets it.
TEST(Base64, DecodeKeepsTheBytesBeforeABadCharacterAtEveryPlace) {
  std::mt19937 random(7);
  // Every character of the alphabet comes in the text.
  const std::string bytes =
      base64::decode("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") +
      randomBytes(random, 60);
  const std::string text = base64::encode(bytes);
  for (char bad : {'*', '=', '\n', '\x80', '\xff', '\0', '@', '[', '`', '{', '-', '.', ':'}) {
    for (size_t place = 0; place <= text.size(); ++place) {
      SCOPED_TRACE("character " + std::to_string(int(bad)) + " at " + std::to_string(place));
      std::string spoilt = text;
      spoilt.insert(place, 1, bad);
      EXPECT_EQ(base64::decode(spoilt), bytes.substr(0, place * 6 / 8));
      // The same without anything after the bad character.
      EXPECT_EQ(base64::decode(spoilt.substr(0, place + 1)), bytes.substr(0, place * 6 / 8));
      EXPECT_EQ(base64::decodedSize(spoilt.data(), spoilt.size()), place * 6 / 8);
    }
  }
}

TEST(Base64, RoundTripOfRandomBytes) {
  std::mt19937 random(99);
  for (size_t size = 0; size < 200; ++size) {
    const std::string bytes = randomBytes(random, size);
    ASSERT_EQ(base64::decode(base64::encode(bytes)), bytes) << "size " << size;
  }
}

// Pieces of every small size, the empty one included, carry incomplete
// groups from one call to the next.
TEST(Base64, StreamEncoderEqualsEncodeOfTheWhole) {
  std::mt19937 random(3);
  const std::string bytes = randomBytes(random, 1000);
  for (size_t piece : {1, 2, 3, 4, 5, 7, 4096}) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{500}, bytes.size()}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece) + ", size " + std::to_string(size));
      base64::StreamEncoder encoder;
      std::string text;
      std::vector<char> out(base64::StreamEncoder::encodedChunkBound(piece));
      for (size_t at = 0; at < size; at += piece) {
        const size_t n = std::min(piece, size - at);
        text.append(out.data(), encoder.encode(bytes.data() + at, n, out.data()));
        text.append(out.data(), encoder.encode(bytes.data() + at + n, 0, out.data()));
      }
      text.append(out.data(), encoder.finish(out.data()));
      EXPECT_EQ(text, base64::encode(bytes.substr(0, size)));
    }
  }
}

}  // namespace
}  // namespace Vetra::Test
