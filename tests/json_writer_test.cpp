// The answer writer against the JSON library: on random trees and strings it
// must give exactly the bytes of the library's compact dump, and refuse
// exactly the text that the library refuses.
#include "catalogue/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "catalogue/template_unit.h"

using nlohmann::json;

namespace Vetra::Test {
namespace {

using DocumentTemplate::appendJsonString;
using DocumentTemplate::appendJsonTemplateTree;
using DocumentTemplate::jsonTemplateTreeSize;
using DocumentTemplate::TemplateUnit;
using DocumentTemplate::TemplateUnitList;

// The library's compact text of `text` as a JSON string, or empty when the
// library refuses it.
std::string libraryString(const std::string& text) {
  try {
    return json(text).dump();
  } catch (const json::type_error&) {
    return {};
  }
}

std::string writerString(const std::string& text) {
  std::string out;
  return appendJsonString(out, text) ? out : std::string();
}

TEST(JsonWriter, StringsMatchTheLibrary) {
  const std::string cases[] = {
      "",
      "plain ASCII text, long enough for whole words of eight bytes",
      std::string("\0\x01\x1f\x20\x7f", 5),
      "\"quoted\" \\ back\\slash / slash",
      "\b\f\n\r\t",
      "Gr\xc3\xbc\xc3\x9f"
      "e \xe2\x82\xac \xf0\x9f\x93\x84",             // valid UTF-8
      "\xed\x9f\xbf \xef\xbf\xbf \xf4\x8f\xbf\xbf",  // highest of each form
      "\xc0\xaf",                                    // overlong "/"
      "\xe0\x9f\xbf",                                // overlong
      "\xed\xa0\x80",                                // surrogate
      "\xf4\x90\x80\x80",                            // beyond U+10FFFF
      "\xf5\x80\x80\x80",
      "\x80",
      "\xbf",
      "\xfe",
      "\xff",
      "abcdefg\xc3",  // cut short at the end
      "abcdefgh\xe2\x82",
      "ok so far \xc3\x28 then not",
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(writerString(text), libraryString(text))
        << json(text).dump(-1, ' ', true, json::error_handler_t::replace);
  }
}

// Random bytes, biased towards the ones that need care, at every offset of
// the eight-byte fast path.
std::string randomText(std::mt19937& random, size_t maxLength) {
  static const std::string pieces[] = {"a",
                                       "Z",
                                       "=",
                                       "+",
                                       "/",
                                       "\"",
                                       "\\",
                                       "\n",
                                       "\x01",
                                       "\x7f",
                                       "\xc3\xa9",
                                       "\xe2\x82\xac",
                                       "\xf0\x9f\x98\x80",
                                       "\xc3",
                                       "\xe2\x82",
                                       "\x80",
                                       "\xff",
                                       "\xed\xa0\x80"};
  std::uniform_int_distribution<size_t> length(0, maxLength);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> plain(0, 3);
  std::string text;
  for (size_t n = length(random); text.size() < n;) {
    text += plain(random) ? std::string(1, static_cast<char>('a' + random() % 26))
                          : pieces[pick(random)];
  }
  return text;
}

TEST(JsonWriter, RandomStringsMatchTheLibrary) {
  std::mt19937 random(20261222);
  size_t refused = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = randomText(random, 40);
    const std::string expected = libraryString(text);
    refused += expected.empty();
    ASSERT_EQ(writerString(text), expected)
        << json(text).dump(-1, ' ', true, json::error_handler_t::replace);
  }
  // Both outcomes were exercised.
  EXPECT_GT(refused, 1000u);
  EXPECT_LT(refused, 19000u);
}

std::shared_ptr<TemplateUnitList> randomTree(std::mt19937& random, int depth, bool validOnly) {
  auto node = std::make_shared<TemplateUnitList>();
  auto text = [&](size_t maxLength) {
    for (;;) {
      std::string candidate = randomText(random, maxLength);
      if (!validOnly || !libraryString(candidate).empty()) return candidate;
    }
  };
  node->category = randomText(random, 12);  // Base64-encoded: any bytes
  for (size_t n = random() % 4; n > 0; --n) {
    node->templates.push_back(TemplateUnit{randomText(random, 12), text(30), text(30)});
  }
  if (depth > 0) {
    for (size_t n = random() % 3; n > 0; --n)
      node->subcategory.push_back(randomTree(random, depth - 1, validOnly));
  }
  return node;
}

std::string libraryTree(const TemplateUnitList& tree) {
  try {
    json value;
    to_json(value, tree);
    return value.dump();
  } catch (const json::type_error&) {
    return {};
  }
}

std::string writerTree(const TemplateUnitList& tree) {
  std::string out;
  return appendJsonTemplateTree(out, tree) ? out : std::string();
}

TEST(JsonWriter, RandomTreesMatchTheLibrary) {
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) {
    const auto tree = randomTree(random, 4, /*validOnly=*/true);
    const std::string expected = libraryTree(*tree);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(writerTree(*tree), expected);
    // Without escapes in url or image, the size is exact.
    const bool escapes = expected.find('\\') != std::string::npos;
    if (!escapes) EXPECT_EQ(jsonTemplateTreeSize(*tree), expected.size());
  }
}

TEST(JsonWriter, TreesWithInvalidTextAreRefusedLikeTheLibrary) {
  std::mt19937 random(11);
  size_t refused = 0;
  for (int i = 0; i < 300; ++i) {
    const auto tree = randomTree(random, 3, /*validOnly=*/false);
    const std::string expected = libraryTree(*tree);
    refused += expected.empty();
    ASSERT_EQ(writerTree(*tree), expected);
  }
  EXPECT_GT(refused, 30u);
}

TEST(JsonWriter, EmptyRootAndDeepNesting) {
  TemplateUnitList root;
  EXPECT_EQ(writerTree(root), R"({"category":"","subcategory":[],"templates":[]})");
  TemplateUnitList* node = &root;
  for (int i = 0; i < 200; ++i) {
    node->subcategory.push_back(std::make_shared<TemplateUnitList>());
    node = node->subcategory.back().get();
    node->category = "level";
  }
  node->templates.push_back(TemplateUnit{"deep", "dXJs", ""});
  EXPECT_EQ(writerTree(root), libraryTree(root));
}

}  // namespace
}  // namespace Vetra::Test
