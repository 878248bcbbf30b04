// The listing's text against the JSON library: on random trees, pictures
// among their images, it must give exactly the bytes of the library's
// compact dump of the same tree, in the size it reserves; plain strings must
// refuse any text that a JSON string would have to escape; trees of any
// depth are written without recursion.
#include "catalogue/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string>

#include "catalogue/picture_store.h"
#include "catalogue/template_tree_text.h"
#include "core/base64.h"
#include "tests/support/reference_tree.h"
#include "tests/support/test_support.h"
#include "vetra/listing_format.h"

using nlohmann::json;

namespace Vetra::Test {
namespace {

using DocumentTemplate::appendPlainString;
using DocumentTemplate::PictureStore;
using DocumentTemplate::TemplateTreeText;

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

std::string randomBytes(std::mt19937& random, size_t maxLength) {
  std::string text(random() % (maxLength + 1), '\0');
  for (char& c : text) c = static_cast<char>(random());
  return text;
}

// Fills `node` and the category `category` of `text` alike: the tree is
// what the listing's text must be the JSON form of. Templates come before
// and after the children, as a walk meets them; a quarter of the images are
// pictures, read through `pictures`. With `named`, the templates are added
// by their names instead, half of them with a picture path: their paths
// start with `urlFolder` and `pictureFolder`, a child's with its parent's
// "url" text, its name and "/".
void randomCategory(std::mt19937& random, int depth, TemplateUnitList& node, TemplateTreeText& text,
                    size_t category, PictureStore& pictures, bool named = false,
                    const std::string& urlFolder = "", const std::string& pictureFolder = "") {
  const auto addTemplates = [&] {
    for (size_t n = random() % 3; n > 0 && named; --n) {
      const std::string name = randomBytes(random, 20);
      const std::string title = name.substr(0, random() % (name.size() + 1));
      const bool picture = random() % 2;
      text.addNamedTemplate(category, name, title.size(), picture);
      node.templates.push_back(
          TemplateUnit{title, Core::base64::encode(urlFolder + name),
                       picture ? Core::base64::encode(pictureFolder + title + ".png") : ""});
    }
    for (size_t n = named ? 0 : random() % 3; n > 0; --n) {
      const std::string title = randomBytes(random, 12);
      const std::string url = randomBytes(random, 40);
      std::string image;
      text.beginTemplate(category);
      switch (random() % 4) {
        case 0:
          break;
        case 1: {
          const std::string path = randomBytes(random, 40);
          image = Core::base64::encode(path);
          text.appendImageBase64(category, path);
          break;
        }
        case 2:
          image = Vetra::Listing::kDataUriPrefix;
          text.appendImageText(category, Vetra::Listing::kDataUriPrefix);
          break;
        default: {
          const std::string bytes = randomBytes(random, 3000);
          image = std::string(Vetra::Listing::kDataUriPrefix) + Core::base64::encode(bytes);
          text.appendImageText(category, Vetra::Listing::kDataUriPrefix);
          text.appendImagePicture(category, pictures.add(memoryFileWith(bytes), bytes.size()));
        }
      }
      text.endTemplate(category, title, url);
      node.templates.push_back(TemplateUnit{title, Core::base64::encode(url), image});
    }
  };
  addTemplates();
  if (depth > 0) {
    for (size_t n = random() % 3; n > 0; --n) {
      const std::string name = randomBytes(random, 12);
      node.subcategory.push_back(std::make_shared<TemplateUnitList>());
      node.subcategory.back()->category = name;
      randomCategory(random, depth - 1, *node.subcategory.back(), text,
                     text.addCategory(category, name), pictures, named, urlFolder + name + "/",
                     urlFolder + name + "/");
    }
  }
  addTemplates();
}

std::string libraryTree(const TemplateUnitList& tree) {
  json value;
  to_json(value, tree);
  return value.dump();
}

// The text as the answer gets it: reserved in full first, the pictures
// encoded on threads while it is written.
std::string writtenText(const TemplateTreeText& text, PictureStore& pictures) {
  pictures.finishReading();
  std::string out;
  out.reserve(text.size(&pictures));
  const char* const data = out.data();
  pictures.startEncoding(out.data(), out.capacity(), 4);
  text.appendTo(out, &pictures);
  pictures.finishEncoding();
  EXPECT_EQ(out.data(), data) << "the text moved while pictures were encoded into it";
  EXPECT_EQ(out.size(), text.size(&pictures));
  return out;
}

TEST(TemplateTreeText, RandomTreesAreTheLibrarysFormOfTheSameTree) {
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) {
    TemplateUnitList root;
    TemplateTreeText text;
    // Small chunks and a low bar for threads, so that many of both are used.
    PictureStore pictures(64 * 1024, 1024, 4000);
    const bool named = i % 2 == 1;
    const std::string urlFolder = randomBytes(random, 30);
    const std::string pictureFolder = randomBytes(random, 30);
    if (named) text.setFolderText(urlFolder, pictureFolder);
    randomCategory(random, 4, root, text, TemplateTreeText::kRoot, pictures, named, urlFolder,
                   pictureFolder);
    ASSERT_EQ(writtenText(text, pictures), libraryTree(root));
  }
}

// A category of megabytes with room for the whole becomes the answer's text
// in place: the same bytes as appending the tree between the same texts.
// Not a smaller one, nor where a picture is in the tree.
TEST(TemplateTreeText, TheLargestCategoryBecomesTheTextWhereItCan) {
  std::mt19937 random(11);
  for (const bool large : {true, false}) {
    for (const bool picture : {false, true}) {
      TemplateTreeText text;
      PictureStore pictures;
      const size_t small = text.addCategory(TemplateTreeText::kRoot, "small");
      const size_t big = text.addCategory(TemplateTreeText::kRoot, "big");
      text.addCategory(big, "below");
      text.reserveTemplates(big, size_t{8} << 20);
      for (const size_t category : {small, TemplateTreeText::kRoot}) {
        text.beginTemplate(category);
        text.endTemplate(category, "t", "u");
      }
      for (int i = 0; i < (large ? 30000 : 3000); ++i) {
        text.beginTemplate(big);
        text.appendImageBase64(big, randomBytes(random, 40));
        text.endTemplate(big, randomBytes(random, 20), randomBytes(random, 60));
      }
      if (picture) {
        text.beginTemplate(small);
        text.appendImagePicture(small, pictures.add(memoryFileWith("png"), 3));
        text.endTemplate(small, "p", "u");
      }
      pictures.finishReading();
      std::string expected = "before";
      if (!picture) text.appendTo(expected, nullptr);
      expected += "after";
      std::string out = "the host's old answer";
      const bool taken = text.takeAsText(out, "before", "after");
      EXPECT_EQ(taken, large && !picture);
      if (taken) {
        EXPECT_TRUE(out == expected);
      } else {
        EXPECT_EQ(out, "the host's old answer");
      }
    }
  }
}

TEST(TemplateTreeText, EmptyRootAndDeepNesting) {
  PictureStore pictures;
  TemplateTreeText empty;
  EXPECT_EQ(writtenText(empty, pictures), R"({"category":"","subcategory":[],"templates":[]})");

  TemplateUnitList root;
  TemplateTreeText text;
  TemplateUnitList* node = &root;
  size_t category = TemplateTreeText::kRoot;
  for (int i = 0; i < 200; ++i) {
    node->subcategory.push_back(std::make_shared<TemplateUnitList>());
    node = node->subcategory.back().get();
    node->category = "level";
    category = text.addCategory(category, "level");
  }
  node->templates.push_back(TemplateUnit{"deep", Core::base64::encode("url"), ""});
  text.beginTemplate(category);
  text.endTemplate(category, "deep", "url");
  EXPECT_EQ(writtenText(text, pictures), libraryTree(root));
}

}  // namespace
}  // namespace Vetra::Test
