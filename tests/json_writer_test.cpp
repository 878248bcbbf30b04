// The answer writer against the JSON library: on random trees it must give
// exactly the bytes of the library's compact dump and the size it reserves,
// refuse any text that a JSON string would have to escape, and write trees
// of any depth without recursion.
#include "catalogue/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string>

#include "catalogue/template_unit.h"

using nlohmann::json;

namespace Vetra::Test {
namespace {

using DocumentTemplate::appendJsonTemplateTree;
using DocumentTemplate::appendPlainString;
using DocumentTemplate::jsonTemplateTreeSize;
using DocumentTemplate::TemplateUnit;
using DocumentTemplate::TemplateUnitList;

// Every byte that the text of a JSON string must escape, at every offset of
// the eight-byte fast path, is refused; everything else stands as it is.
TEST(JsonWriter, PlainTextStandsAsItIsAndEscapesAreRefused) {
  const std::string plain = "data:image/png;base64,QUJD+/==";
  std::string out;
  appendPlainString(out, plain);
  EXPECT_EQ(out, json(plain).dump());

  for (const int byte : {0x00, 0x01, 0x1f, int{'"'}, int{'\\'}, 0x80, 0xc3, 0xff}) {
    for (size_t at = 0; at < 17; ++at) {
      std::string text(17, 'A');
      text[at] = static_cast<char>(byte);
      std::string written;
      EXPECT_THROW(appendPlainString(written, text), std::logic_error)
          << "byte " << byte << " at " << at;
    }
  }
}

std::string randomBase64(std::mt19937& random, size_t maxLength) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  std::string text(random() % (maxLength + 1), 'A');
  for (char& c : text) c = kAlphabet[random() % 65];
  return text;
}

std::string randomBytes(std::mt19937& random, size_t maxLength) {
  std::string text(random() % (maxLength + 1), '\0');
  for (char& c : text) c = static_cast<char>(random());
  return text;
}

std::shared_ptr<TemplateUnitList> randomTree(std::mt19937& random, int depth) {
  auto node = std::make_shared<TemplateUnitList>();
  node->category = randomBytes(random, 12);  // Base64-encoded: any bytes
  for (size_t n = random() % 4; n > 0; --n) {
    node->templates.push_back(
        TemplateUnit{randomBytes(random, 12), randomBase64(random, 30), randomBase64(random, 30)});
  }
  if (depth > 0) {
    for (size_t n = random() % 3; n > 0; --n)
      node->subcategory.push_back(randomTree(random, depth - 1));
  }
  return node;
}

std::string libraryTree(const TemplateUnitList& tree) {
  json value;
  to_json(value, tree);
  return value.dump();
}

std::string writerTree(const TemplateUnitList& tree) {
  std::string out;
  appendJsonTemplateTree(out, tree);
  return out;
}

TEST(JsonWriter, RandomTreesMatchTheLibraryAndTheSize) {
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) {
    const auto tree = randomTree(random, 4);
    const std::string expected = libraryTree(*tree);
    ASSERT_EQ(writerTree(*tree), expected);
    ASSERT_EQ(jsonTemplateTreeSize(*tree), expected.size());
  }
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
  EXPECT_EQ(jsonTemplateTreeSize(root), libraryTree(root).size());
}

}  // namespace
}  // namespace Vetra::Test
