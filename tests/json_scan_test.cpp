// vetra-host's scanner of the plug-in's answers: it must take exactly the
// text that the JSON library takes, give the same strings, and find the
// members it is asked for, at any depth.
#include "host/json_scan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/base64.h"

namespace Vetra::Host {
namespace {

bool scannerAccepts(const std::string& text, const TextIndex* index = nullptr) {
  JsonScanner scanner(text, false, true, index);
  return scanner.skipValue() && scanner.atEnd();
}

TEST(JsonScanner, AcceptsWhatTheLibraryAccepts) {
  const std::string cases[] = {
      R"({"data":{"a":[1,-2.5e+3,true,false,null,"x"]},"error":null})",
      " \t\r\n{ \"a\" : [ ] , \"b\" : { } } \n",
      "\xEF\xBB\xBF{}",
      std::string("{}\0trailing", 11),
      R"("\u00e9\"\\\/\b\f\n\r\t")",
      "\"caf\xC3\xA9\"",
      "0",
      "-0.0E-7",
      // Refused:
      "",
      "{",
      "{\"a\":1,}",
      "[1,]",
      "[1 2]",
      "{\"a\" 1}",
      "{1:2}",
      "{\"a\":1}}",
      "01",
      "1.",
      "-",
      "1e",
      "tru",
      "nul",
      "\"open",
      "\"tab\tinside\"",
      std::string("\"nul\0inside\"", 12),
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\ud800\"",
      "\"\xC3\"",
      "\"\xFF\"",
      "\xEF\xBB{}",
      "[1]x",
  };
  for (const std::string& text : cases) {
    const bool accepted = nlohmann::json::accept(text);
    EXPECT_EQ(scannerAccepts(text), accepted) << text;
    // With an index of the bytes outside the Base64 alphabet, made on one
    // thread and on several (parts shorter than the text's blocks).
    for (const unsigned threads : {1u, 3u}) {
      const TextIndex index(text, threads);
      EXPECT_EQ(scannerAccepts(text, &index), accepted) << text << " (indexed)";
    }
  }
}

TEST(JsonScanner, StringsAndMembersAsTheLibraryReadsThem) {
  const std::string text =
      R"({"plain":"QUJD","esc\u0061ped":"line\nbreak \u00e9 \"q\"","n":5,"o":{"x":["y"]},"utf8":"é","last":"z"})";
  const nlohmann::json parsed = nlohmann::json::parse(text);
  for (const bool checked : {false, true}) {
    SCOPED_TRACE(checked ? "checked text" : "text to check");
    JsonScanner scanner(text, checked);
    ASSERT_TRUE(scanner.beginObject());
    std::string decoded;
    size_t members = 0;
    for (std::string_view key; scanner.nextMember(key); ++members) {
      const nlohmann::json& expected = parsed.at(std::string(key));
      std::string_view value;
      ASSERT_TRUE(scanner.readTextOf(value, decoded)) << key;
      EXPECT_EQ(std::string(value), expected.is_string() ? expected.get<std::string>() : "") << key;
    }
    EXPECT_TRUE(scanner.ok());
    EXPECT_TRUE(scanner.atEnd());
    EXPECT_EQ(members, parsed.size());
  }
}

// An answer with pictures, indexed on several threads: each string and
// each picture's decoded size as without the index, wherever the parts of
// the index begin, and escapes or bytes outside ASCII in some strings.
TEST(JsonScanner, IndexedTextReadsAsTheUnindexed) {
  std::string text = "{\"pictures\":[";
  for (size_t i = 0; i < 300; ++i) {
    std::string picture(i * 37 % 5000, 'A' + static_cast<char>(i % 26));
    picture += std::string(i % 3, '=');
    if (i % 50 == 7) picture += "\\n\\\"x\\u00e9";
    if (i % 50 == 9) picture += "\xC3\xA9";
    text += (i ? ",\"" : "\"") + picture + "\"";
  }
  text += "]}";
  const nlohmann::json parsed = nlohmann::json::parse(text);
  const TextIndex index(text, 4);
  ASSERT_FALSE(index.empty());
  JsonScanner scanner(text, false, true, &index);
  std::string_view key, value;
  std::string decoded;
  ASSERT_TRUE(scanner.beginObject() && scanner.nextMember(key) && scanner.beginArray());
  size_t i = 0;
  for (; scanner.nextElement(); ++i) {
    ASSERT_TRUE(scanner.readString(value, decoded)) << i;
    const std::string expected = parsed["pictures"][i].get<std::string>();
    EXPECT_EQ(value, expected) << i;
    EXPECT_EQ(scanner.decodedSizeOf(value),
              Core::base64::decodedSize(expected.data(), expected.size()))
        << i;
  }
  EXPECT_EQ(i, 300u);
  EXPECT_TRUE(scanner.ok() && !scanner.nextMember(key) && scanner.atEnd());

  // Text that is mostly punctuation is not indexed, and reads as it is.
  const std::string dense = "[" + std::string(4000, '[') + std::string(4000, ']') + "]";
  const TextIndex none(dense, 2);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(scannerAccepts(dense, &none));
}

TEST(JsonScanner, SkipsNestingOfAnyDepthAndGivesItsText) {
  const size_t depth = 200000;
  const std::string nested = std::string(depth, '[') + "\"x\"" + std::string(depth, ']');
  const std::string text = "{\"deep\":" + nested + ",\"after\":\"QQ==\"}";
  JsonScanner scanner(text);
  ASSERT_TRUE(scanner.beginObject());
  std::string_view key, slice, value;
  std::string decoded;
  ASSERT_TRUE(scanner.nextMember(key));
  ASSERT_TRUE(scanner.skipValue(&slice));
  EXPECT_EQ(slice, nested);
  ASSERT_TRUE(scanner.nextMember(key));
  EXPECT_EQ(key, "after");
  ASSERT_TRUE(scanner.readString(value, decoded));
  EXPECT_EQ(value, "QQ==");
  EXPECT_FALSE(scanner.nextMember(key));
  EXPECT_TRUE(scanner.ok() && scanner.atEnd());

  EXPECT_FALSE(scannerAccepts(std::string(depth, '[') + std::string(depth - 1, ']')));
}

}  // namespace
}  // namespace Vetra::Host
