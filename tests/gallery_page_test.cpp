/*
 * Builds listings in the shape of a get_templates answer, renders them with renderGalleryPage and
 * reads the page back. Titles and paths go in as base64; pageData parses the JSON in the page's
 * listing element, so the checks compare decoded values and not markup. A template refers to its
 * picture by an index into one shared list, with -1 for none. Other checks search the raw page
 * text, for escaping, the content policy and the summary. PNG files made with libpng drive the
 * thumbnail tests, whose results are measured with the WebP decoder.
 */
#include "host/gallery_page.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <webp/decode.h>
#include <zlib.h>

#include <cmath>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base64.h"
#include "tests/support/text.h"

using nlohmann::json;

namespace Vetra::Test {
namespace {

using Core::base64::encode;
using Host::GallerySummary;
using Host::renderGalleryPage;

const std::string kPicture =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
// A template's own preview comes with the data URI prefix, the defaults without it. Sharing the
// bytes with the defaults means such a preview gets index 0 when the document default is kPicture
// too.
const std::string kPreview = "data:image/png;base64," + kPicture;

// Title and path are encoded, the image is taken as given, so a test can pass a malformed image
// untouched.
json unit(const std::string& title, const std::string& path, const std::string& image = "") {
  return {{"title", encode(title)}, {"url", encode(path)}, {"image", image}};
}

json category(const std::string& name, json templates, json children = json::array()) {
  return {{"category", encode(name)},
          {"templates", std::move(templates)},
          {"subcategory", std::move(children)}};
}

json listing(json root, const std::string& spreadsheetDefault = kPicture) {
  return {{"defaults",
           {{"document_default_image", kPicture},
            {"presentation_default_image", kPicture},
            {"spreadsheet_default_image", spreadsheetDefault}}},
          {"template_struct", std::move(root)}};
}

// The listing data that the page's script reads.
json pageData(const std::string& page) {
  const std::string open = "<script type=\"application/json\" id=\"listing\">";
  const size_t start = page.find(open);
  if (start == std::string::npos) return nullptr;
  // The first closing tag ends the element, as it does for a browser. A title that put a raw
  // closing tag into the data would cut the JSON short here and make the parse throw.
  const size_t end = page.find("</script>", start);
  return json::parse(page.substr(start + open.size(), end - start - open.size()));
}

// The text between the first `open` and the `close` after it.
std::string elementText(const std::string& page, const std::string& open,
                        const std::string& close) {
  // With a bare script tag as the opening text this passes over the listing's element, whose tag
  // has attributes, and finds the page's own script.
  const size_t start = page.find(open);
  if (start == std::string::npos) return {};
  const size_t end = page.find(close, start);
  return page.substr(start + open.size(), end - start - open.size());
}

// The security policy's source for an element with `text` inside.
std::string hashSource(const std::string& text) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()),
                    static_cast<gssize>(text.size()));
  guint8 digest[32];
  // Goes in as the room in the buffer and comes back as the bytes written, 32 for SHA-256. The raw
  // digest is encoded, not its hex form, because a policy hash source is base64.
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  return "'sha256-" + encode(std::string(reinterpret_cast<char*>(digest), length)) + "'";
}

// A category of the page data: [name, folder, templates, sub-categories];
// a template: [title, rest of the path, kind, picture].
const json& child(const json& node, size_t i) { return node[3][i]; }

TEST(GalleryPage, CategoriesInAnswerOrderWithCountsAndSummary) {
  // Zeta stands before Alpha, an order that sorting by name would change, so the checks below
  // notice a renderer that sorts.
  const json data = listing(category(
      "", json::array({unit("Report", "/t/Report.docx", kPreview)}),
      json::array(
          {category("Zeta", json::array(),
                    json::array({category(
                        "Inner", json::array({unit("Offer", "/t/Zeta/Inner/Offer.dotx"),
                                              unit("Plan", "/t/Zeta/Inner/Plan.xlsx")}))})),
           category("Alpha", json::array({unit("Pitch", "/t/Alpha/Pitch.pptx", kPreview)}))})));
  GallerySummary summary;
  const std::string page = renderGalleryPage(data, &summary);

  // Report, Offer, Plan and Pitch make 4. Zeta, Inner and Alpha make 3, the root not being
  // counted. Offer and Plan have no image, hence 2 without a preview.
  EXPECT_EQ(summary.templates, 4u);
  EXPECT_EQ(summary.categories, 3u);
  EXPECT_EQ(summary.withoutPreview, 2u);
  EXPECT_NE(page.find(">4 templates, 3 categories, 2 without a preview<"), std::string::npos);
  const json shown = pageData(page);
  const json& root = shown["root"];
  // The plug-in's order, nested as in the answer; the page sorts on demand.
  EXPECT_EQ(root[0], "");
  EXPECT_EQ(root[1], "/t/");
  // Title, path after the folder, kind 0 for a document, and index 0 in the picture list. Pitch
  // below has kind 2 and the same index, because both carry kPreview.
  EXPECT_EQ(root[2], json::parse(R"([["Report","Report.docx",0,0]])"));
  ASSERT_EQ(root[3].size(), 2u);
  EXPECT_EQ(child(root, 0)[0], "Zeta");
  EXPECT_EQ(child(root, 0)[2], json::array());
  EXPECT_EQ(child(child(root, 0), 0),
            json::parse(R"(["Inner","/t/Zeta/Inner/",[["Offer","Offer.dotx",0,-1],)"
                        R"(["Plan","Plan.xlsx",1,-1]],[]])"));
  EXPECT_EQ(child(root, 1),
            json::parse(R"(["Alpha","/t/Alpha/",[["Pitch","Pitch.pptx",2,0]],[]])"));
  EXPECT_EQ(shown["fold"], false);
}

TEST(GalleryPage, NamesTitlesAndPathsAreText) {
  const std::string hostile = "<img src=x onerror=alert(1)>";
  const std::string breakout = "</script><script>alert(1)</script><!--";
  const json data = listing(
      category("", json::array(),
               json::array({category("<b>\"Q\" & 'A'</b>",
                                     json::array({unit(hostile, "/t/\"q\"/" + hostile + ".docx"),
                                                  unit(breakout, "/t/\"q\"/x.docx")}))})));
  const std::string page =
      renderGalleryPage(data, nullptr, {"/t/" + hostile + "\xff", breakout, nullptr});

  // These search the whole page, so the page's own markup and script must not contain the three
  // strings either.
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("<!--"), std::string::npos);
  // The listing's element and the script's: nothing in a title ends one.
  EXPECT_EQ(countOf(page, "</script>"), 2u);
  const json shown = pageData(page);
  const json& node = child(shown["root"], 0);
  // The parsed values equal the input again: markup characters are escaped in the JSON, not
  // dropped.
  EXPECT_EQ(node[0], "<b>\"Q\" & 'A'</b>");
  EXPECT_EQ(node[1], "/t/\"q\"/");
  EXPECT_EQ(node[2][0][0], hostile);
  EXPECT_EQ(node[2][0][1], hostile + ".docx");
  EXPECT_EQ(node[2][1][0], breakout);
  // The header's folder and date, as text too.
  EXPECT_EQ(shown["folder"], "/t/" + hostile + "\xEF\xBF\xBD");
  EXPECT_EQ(shown["written"], breakout);
}

TEST(GalleryPage, BytesThatAreNotUtf8OrControlsShowAsReplacement) {
  // Some literals are split after an escape because a hex escape takes in the hex digits that
  // follow: \x9F directly before e would read as 9FE, too large for a char.
  static const struct {
    std::string title;
    std::string shown;
  } cases[] = {
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},  // valid UTF-8 kept
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                                                     // stray byte
      {"a\xC3", "a\xEF\xBF\xBD"},                                // cut sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"a\x01"
       "b\x7F",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},                         // controls
      {"\xF0\x9F\x93\x84", "\xF0\x9F\x93\x84"},  // four bytes
  };
  // Invalid input gets one replacement per byte in these cases, so the overlong slash gives two
  // and the surrogate three. The same bytes serve as category name, title and file name, since the
  // three must be treated alike.
  for (const auto& c : cases) {
    const json shown = pageData(renderGalleryPage(
        listing(category(c.title, json::array({unit(c.title, "/t/" + c.title + ".docx")})))));
    const json& root = shown["root"];
    EXPECT_EQ(root[0], c.shown) << "title " << encode(c.title);
    EXPECT_EQ(root[2][0][0], c.shown) << "title " << encode(c.title);
    EXPECT_EQ(root[1].get<std::string>() + root[2][0][1].get<std::string>(),
              "/t/" + c.shown + ".docx")
        << "title " << encode(c.title);
  }
}

// Of these images only the one with the PNG prefix and plain base64 behind it counts as a preview;
// a bare prefix, a path, a script address and a quote after the prefix do not. The kind follows
// the extension without regard to case: .DOTX gives 0, .Xltx 1, .potx 2. Without a known extension
// it is 0, as for mydocx, which lacks the dot.
TEST(GalleryPage, TemplatesWithoutPreviewShowTheDefaultOfTheirKind) {
  static const struct {
    const char* path;
    std::string image;
    int kind;
    bool preview;
  } cases[] = {
      {"/t/a.docx", kPreview, 0, true},
      {"/t/a.docx", "", 0, false},
      {"/t/a.DOTX", "data:image/png;base64,", 0, false},  // picture not readable
      {"/t/a.Xltx", "", 1, false},
      {"/t/b.xlsx", "L3QvYi5wbmc=", 1, false},  // a path, not a picture
      {"/t/c.pptx", "javascript:alert(1)", 2, false},
      {"/t/c.potx", "data:image/png;base64,\"><script>", 2, false},
      {"/t/mydocx", "", 0, false},
      {"/t/odd", "", 0, false},
  };
  for (const auto& c : cases) {
    GallerySummary summary;
    const std::string page = renderGalleryPage(
        listing(category("", json::array({unit("T", c.path, c.image)})), ""), &summary);
    const json shown = pageData(page);
    const json& entry = shown["root"][2][0];
    EXPECT_EQ(entry[2], c.kind) << c.path << " " << c.image;
    // Index 0 is the document default, whose bytes the preview shares, so no second entry is made
    // for it.
    EXPECT_EQ(entry[3], c.preview ? 0 : -1) << c.path << " " << c.image;
    // The document and presentation defaults; none for spreadsheets.
    EXPECT_EQ(shown["defaults"], json::parse("[0,-1,0]"));
    EXPECT_EQ(summary.withoutPreview, c.preview ? 0u : 1u) << c.path << " " << c.image;
    EXPECT_EQ(page.find("<script>\""), std::string::npos);
    EXPECT_EQ(page.find("javascript:"), std::string::npos);
  }
}

TEST(GalleryPage, EachDistinctPictureIsInThePageOnce) {
  const std::string other =
      "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEklEQVR42mP8z8Dwn4EIwDhqECMA";
  const json data = listing(category(
      "",
      json::array({unit("a", "/t/a.docx", kPreview), unit("b", "/t/b.xlsx", kPreview),
                   unit("c", "/t/c.pptx"), unit("d", "/t/d.docx", "data:image/png;base64," + other),
                   unit("e", "/t/e.docx", "data:image/png;base64," + other)})));
  const std::string page = renderGalleryPage(data);
  // The defaults and two previews are one picture; two previews the other.
  EXPECT_EQ(countOf(page, kPicture), 1u);
  EXPECT_EQ(countOf(page, other), 1u);
  const json shown = pageData(page);
  // Indexes follow first use, the defaults coming before the templates: kPicture is 0 and the
  // other picture 1. Template c has no image and keeps -1 rather than the index of its default.
  EXPECT_EQ(shown["pictures"], json::array({kPicture, other}));
  std::vector<int> pictures;
  for (const json& entry : shown["root"][2]) pictures.push_back(entry[3]);
  EXPECT_EQ(pictures, (std::vector<int>{0, 0, -1, 1, 1}));
}

TEST(GalleryPage, EachCategoryHoldsTheFolderItsPathsShare) {
  // The shared part ends at a slash: /t/ab.docx and /t/ac.docx have /t/a in common as text, yet
  // their folder is /t/. Paths that share no folder, and a category without templates, give an
  // empty one.
  static const struct {
    std::vector<std::string> paths;
    const char* folder;
  } cases[] = {
      {{"/t/a/x.docx", "/t/a/y.docx"}, "/t/a/"},
      {{"/t/a/x.docx", "/t/b/y.docx"}, "/t/"},
      {{"/t/ab.docx", "/t/ac.docx"}, "/t/"},
      {{"/t/a.docx"}, "/t/"},
      {{"x.docx", "/t/y.docx"}, ""},
      {{"/a.docx", "/b.docx"}, "/"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    json units = json::array();
    for (const std::string& path : c.paths) units.push_back(unit("T", path));
    const json root = pageData(renderGalleryPage(listing(category("", units))))["root"];
    EXPECT_EQ(root[1], c.folder) << c.folder;
    // A path is stored in two parts, so folder plus remainder must give back the full path, also
    // when the folder is empty.
    for (size_t i = 0; i < c.paths.size(); ++i)
      EXPECT_EQ(root[1].get<std::string>() + root[2][i][1].get<std::string>(), c.paths[i]);
  }
}

TEST(GalleryPage, BrokenTemplatesCarryWhatIsWrong) {
  const json data = listing(category(
      "", json::array({unit("a", "/t/a.docx"), unit("b", "/t/b.xlsx"), unit("c", "/t/c.docx")})));
  // The third option is asked with the decoded path and the kind. Words it returns become a fifth
  // member, with invalid UTF-8 replaced as in titles; an empty answer adds none.
  const json root = pageData(renderGalleryPage(
      data, nullptr, {"", "", [](const std::string& path, Listing::Kind kind) {
                        return path == "/t/b.xlsx" && kind == Listing::Kind::Spreadsheet
                                   ? "not a zip \xff"
                                   : "";
                      }}))["root"];
  ASSERT_EQ(root[2].size(), 3u);
  EXPECT_EQ(root[2][0].size(), 4u);
  EXPECT_EQ(root[2][1][4], "not a zip \xEF\xBF\xBD");
  EXPECT_EQ(root[2][2].size(), 4u);
}

TEST(GalleryPage, FoldsTheCategoriesOfALargeFolder) {
  // 300 is the last count that stays unfolded. The templates sit in a sub-category, so the count
  // covers the tree and not just the root's own list, and equal paths count separately.
  for (const size_t count : {300u, 301u}) {
    json units = json::array();
    for (size_t i = 0; i < count; ++i) units.push_back(unit("T", "/t/x.docx"));
    const json shown = pageData(renderGalleryPage(
        listing(category("", json::array(), json::array({category("c", units)})))));
    EXPECT_EQ(shown["fold"], count > 300) << count;
  }
}

TEST(GalleryPage, RefersToNothingOutsideThePage) {
  const std::string page = renderGalleryPage(listing(
      category("", json::array({unit("a", "/t/a.docx", kPreview), unit("b", "/t/b.xlsx")}))));
  // Pictures come only from the listing's data, as data URIs made by the
  // script; the markup itself loads nothing.
  std::string markup = page;
  // Cuts out the data but leaves its closing tag. Titles and paths may hold text that looks like a
  // reference, which is mere data to the browser and would confuse the search below.
  const size_t start = markup.find("<script type=\"application/json\"");
  markup.erase(start, markup.find("</script>", start) - start);
  const std::regex reference(R"re((?:src|href|action)\s*=\s*"|url\(|https?:|@import)re");
  EXPECT_FALSE(std::regex_search(markup, reference));
  // Only the page's own style and script, named by the hashes of exactly
  // the text inside their elements.
  const std::string policy =
      "Content-Security-Policy\" content=\"default-src 'none'; img-src data:; style-src " +
      hashSource(elementText(page, "<style>", "</style>")) + "; script-src " +
      hashSource(elementText(page, "<script>", "</script>")) + "\">";
  // The policy is compared as one string, so its directives, their order and the hashes are fixed.
  // A browser refuses a style or script whose text differs from its hash by one byte, white space
  // included.
  EXPECT_NE(page.find(policy), std::string::npos) << policy;
  EXPECT_EQ(page.find("unsafe"), std::string::npos);
  // The picture list does not record a type, so the script has to choose the prefix itself; this
  // pins the expression that does it.
  EXPECT_NE(page.find("\"data:image/webp;base64,\" : \"data:image/png;base64,\""),
            std::string::npos);
}

// A PNG file of `width` by `height` pixels: a white page with a dark band.
std::string pngFile(png_uint_32 width, png_uint_32 height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image), 0xFF);
  // Integer division places the band: a height of 283 gives rows 70 to 93, a height of 3 gives row
  // 0, and a picture 1 or 2 rows high stays white.
  for (png_uint_32 y = height / 4; y < height / 3; ++y)
    for (size_t x = 0; x < width * 3; ++x) pixels[y * width * 3 + x] = 0x30;
  png_alloc_size_t size = 0;
  // The first call has no buffer and just finds the size needed; the second writes, and sets size
  // to what it wrote.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
  std::string file(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, file.data(), &size, 0, pixels.data(), 0, nullptr));
  file.resize(size);
  return file;
}

TEST(GalleryPage, PicturesLargerThanACardAreEmbeddedAtTheSizeShown) {
  // Pictures that fit the card's 128 pixel box are embedded as they are;
  // larger ones as a WebP thumbnail that fits it, the proportions kept.
  static const struct {
    // The longer side becomes 128 and the other follows: 200 by 283 gives 200 * 128 / 283 = 90.46,
    // so 90. For 1000 by 3 the height would be 0.38, and it is held at 1 because a picture needs
    // at least one row.
    png_uint_32 width, height;
    int thumbnailWidth, thumbnailHeight;  // 0: embedded as it is
  } cases[] = {
      {200, 283, 90, 128},   {200, 113, 128, 72}, {1000, 3, 128, 1},
      {2480, 3508, 90, 128}, {128, 128, 0, 0},    {1, 1, 0, 0},
  };
  for (const auto& c : cases) {
    const std::string picture = encode(pngFile(c.width, c.height));
    const json shown = pageData(renderGalleryPage(listing(
        category("", json::array({unit("a", "/t/a.docx", "data:image/png;base64," + picture)})))));
    const std::string embedded = shown["pictures"][shown["root"][2][0][3].get<size_t>()];
    if (c.thumbnailWidth == 0) {
      EXPECT_EQ(embedded, picture) << c.width << "x" << c.height;
      continue;
    }
    const std::string webp = Core::base64::decode(embedded);
    int width = 0, height = 0;
    ASSERT_TRUE(
        WebPGetInfo(reinterpret_cast<const uint8_t*>(webp.data()), webp.size(), &width, &height))
        << c.width << "x" << c.height;
    EXPECT_EQ(width, c.thumbnailWidth) << c.width << "x" << c.height;
    EXPECT_EQ(height, c.thumbnailHeight) << c.width << "x" << c.height;
    EXPECT_LT(webp.size(), 2000u) << c.width << "x" << c.height;
  }

  // Pictures that do not decode, or that are far too large to decode for a
  // card, are embedded as the folder holds them, as is the rest of the page.
  const std::string whole = pngFile(200, 283);
  std::string huge = pngFile(2, 2);
  // The header's width and height claim 65535 by 65535 pixels (16 GB to
  // decode), its checksum made to match.
  for (size_t i : {16u, 20u}) huge.replace(i, 4, std::string("\0\0\xFF\xFF", 4));
  // In a PNG the width lies at offset 16 and the height at 20. The header's checksum covers 4 type
  // bytes and 13 data bytes, 17 from offset 12, and is stored big-endian at 29. Left unchanged, it
  // would make this a test of a bad checksum and not of a huge size.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17);
  for (size_t i = 0; i < 4; ++i) huge[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
  // 33 is the 8 byte signature plus the 25 byte header chunk. The JPEG start has an explicit
  // length because it contains a zero byte, which would end the literal early.
  const std::string broken[] = {
      whole.substr(0, whole.size() / 2),              // cut short
      whole.substr(0, 33),                            // the header only
      huge,                                           // too large
      std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10),  // a JPEG
  };
  for (const std::string& file : broken) {
    const std::string picture = encode(file);
    // An intact picture goes beside the broken one and must still become a thumbnail, so one
    // failure does not spoil the other.
    const json shown = pageData(renderGalleryPage(listing(category(
        "", json::array({unit("a", "/t/a.docx", "data:image/png;base64," + picture),
                         unit("b", "/t/b.docx", "data:image/png;base64," + encode(whole))})))));
    const json& templates = shown["root"][2];
    EXPECT_EQ(shown["pictures"][templates[0][3].get<size_t>()], picture) << picture;
    EXPECT_EQ(shown["pictures"][templates[1][3].get<size_t>()].get<std::string>().substr(0, 5),
              "UklGR");
  }
}

TEST(GalleryPage, ThreadsMakeTheThumbnailsOfManyPicturesEachInItsPlace) {
  // Pictures 129 to 228 pixels wide and 100 high: each thumbnail 128 wide
  // and as high as its own picture's proportions make it.
  json templates = json::array();
  // The title carries the width, from which the check below works out the height: 129 gives 99 and
  // 228 gives 56. A thumbnail stored at the wrong index shows up as a wrong height.
  for (png_uint_32 width = 129; width < 229; ++width) {
    templates.push_back(unit(std::to_string(width), "/t/" + std::to_string(width) + ".docx",
                             "data:image/png;base64," + encode(pngFile(width, 100))));
  }
  const json shown = pageData(renderGalleryPage(listing(category("", std::move(templates)))));
  for (const json& entry : shown["root"][2]) {
    const std::string webp = Core::base64::decode(shown["pictures"][entry[3].get<size_t>()]);
    int width = 0, height = 0;
    ASSERT_TRUE(
        WebPGetInfo(reinterpret_cast<const uint8_t*>(webp.data()), webp.size(), &width, &height))
        << entry[0];
    const long expected = std::lround(100.0 * 128 / std::stoi(entry[0].get<std::string>()));
    EXPECT_EQ(width, 128) << entry[0];
    EXPECT_EQ(height, expected) << entry[0];
  }
}

TEST(GalleryPage, EmptyFolderAndUnnamedEntries) {
  GallerySummary summary;
  std::string page = renderGalleryPage(listing(category("", json::array())), &summary);
  EXPECT_EQ(summary.templates, 0u);
  EXPECT_NE(page.find("0 templates, 0 categories, 0 without a preview"), std::string::npos);
  EXPECT_NE(page.find("holds no templates"), std::string::npos);

  // A category and a template without names: the file is called just .docx, so the folder is /t//
  // and the remainder .docx.
  page = renderGalleryPage(listing(category(
      "", json::array(), json::array({category("", json::array({unit("", "/t//.docx")}))}))));
  EXPECT_EQ(child(pageData(page)["root"], 0), json::parse(R"(["","/t//",[["",".docx",0,-1]],[]])"));
  EXPECT_NE(page.find("\"(no name)\""), std::string::npos);
  EXPECT_NE(page.find("\"(no title)\""), std::string::npos);
}

TEST(GalleryPage, RefusesWhatIsNotAListing) {
  // The listings edited below differ from this one in a single place, so a throw can be put down
  // to that change; the last check shows that the unchanged one passes.
  const json good = listing(category("", json::array({unit("a", "/t/a.docx")})));
  json noDefaults = good;
  noDefaults.erase("defaults");
  json missingDefault = good;
  missingDefault["defaults"].erase("spreadsheet_default_image");
  json noTemplates = good;
  noTemplates["template_struct"].erase("templates");
  json titleNumber = good;
  titleNumber["template_struct"]["templates"][0]["title"] = 3;
  json unitArray = good;
  unitArray["template_struct"]["templates"][0] = json::array();
  json childText = good;
  childText["template_struct"]["subcategory"] = json::array({"x"});
  json deep = category("", json::array());
  // Wraps the category in another 5000 times. The renderer has to refuse such depth with the same
  // exception instead of recursing until the stack runs out.
  for (int i = 0; i < 5000; ++i)
    deep = category("d", json::array(), json::array({std::move(deep)}));

  const json bad[] = {nullptr,     json::array(), noDefaults, missingDefault,          noTemplates,
                      titleNumber, unitArray,     childText,  listing(std::move(deep))};
  for (const json& data : bad) {
    EXPECT_THROW(renderGalleryPage(data), std::invalid_argument) << data.dump().substr(0, 200);
  }
  EXPECT_NO_THROW(renderGalleryPage(good));
}

}  // namespace
}  // namespace Vetra::Test
