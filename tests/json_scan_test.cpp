// vetra-host's scanner of the plug-in's answers: it must take exactly the
// text that the JSON library takes, give the same strings, and find the
// members it is asked for, at any depth.
#include "host/json_scan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace Vetra::Host {
namespace {

bool scannerAccepts(const std::string& text) {
  JsonScanner scanner(text);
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
    EXPECT_EQ(scannerAccepts(text), nlohmann::json::accept(text)) << text;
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
