#include "host/gallery_page.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>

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
const std::string kPreview = "data:image/png;base64," + kPicture;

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

TEST(GalleryPage, CategoriesInAnswerOrderWithCountsAndSummary) {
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

  EXPECT_EQ(summary.templates, 4u);
  EXPECT_EQ(summary.categories, 3u);
  EXPECT_EQ(summary.withoutPreview, 2u);
  EXPECT_NE(page.find(">4 templates, 3 categories, 2 without a preview<"), std::string::npos);
  EXPECT_EQ(countOf(page, "<figure class=\"card"), 4u);
  EXPECT_EQ(countOf(page, "<details class=\"category\""), 3u);
  // The plug-in's order, not sorted; each heading counts the templates below it.
  const size_t zeta = page.find("<span class=\"name\">Zeta</span> <span class=\"count\">2<");
  const size_t inner = page.find("<span class=\"name\">Inner</span> <span class=\"count\">2<");
  const size_t alpha = page.find("<span class=\"name\">Alpha</span> <span class=\"count\">1<");
  ASSERT_NE(zeta, std::string::npos);
  ASSERT_NE(inner, std::string::npos);
  ASSERT_NE(alpha, std::string::npos);
  EXPECT_LT(zeta, inner);
  EXPECT_LT(inner, alpha);
  // Inner is nested inside Zeta: Zeta's section closes after Inner's.
  EXPECT_LT(page.find("</details>", inner), page.find("<details", inner + 1));
  EXPECT_NE(page.find("title=\"/t/Zeta/Inner/Offer.dotx\">"), std::string::npos);
}

TEST(GalleryPage, NamesTitlesAndPathsAreText) {
  const std::string hostile = "<img src=x onerror=alert(1)>";
  const json data = listing(category(
      "", json::array(),
      json::array({category("<b>\"Q\" & 'A'</b>",
                            json::array({unit(hostile, "/t/\"q\"/" + hostile + ".docx")}))})));
  const std::string page = renderGalleryPage(data);

  EXPECT_EQ(page.find("<img src=x"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find(">&lt;img src=x onerror=alert(1)&gt;</figcaption>"), std::string::npos);
  EXPECT_NE(page.find(">&lt;b&gt;&quot;Q&quot; &amp; &#39;A&#39;&lt;/b&gt;</span>"),
            std::string::npos);
  EXPECT_NE(page.find("title=\"/t/&quot;q&quot;/&lt;img src=x onerror=alert(1)&gt;.docx\""),
            std::string::npos);
}

TEST(GalleryPage, BytesThatAreNotUtf8OrControlsShowAsReplacement) {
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
  for (const auto& c : cases) {
    const std::string page =
        renderGalleryPage(listing(category("", json::array({unit(c.title, "/t/x.docx")}))));
    EXPECT_NE(page.find("<figcaption class=\"title\">" + c.shown + "</figcaption>"),
              std::string::npos)
        << "title " << encode(c.title);
  }
}

TEST(GalleryPage, TemplatesWithoutPreviewShowTheDefaultOfTheirKind) {
  static const struct {
    const char* path;
    std::string image;
    const char* shown;  // class of the preview
  } cases[] = {
      {"/t/a.docx", kPreview, "<img class=\"preview\""},
      {"/t/a.docx", "", "preview default-document"},
      {"/t/a.DOTX", "data:image/png;base64,", "preview default-document"},  // picture not readable
      {"/t/a.Xltx", "", "preview none"},              // no spreadsheet default
      {"/t/b.xlsx", "L3QvYi5wbmc=", "preview none"},  // a path, not a picture
      {"/t/c.pptx", "javascript:alert(1)", "preview default-presentation"},
      {"/t/c.potx", "data:image/png;base64,\"><script>", "preview default-presentation"},
      {"/t/mydocx", "", "preview default-document"},
      {"/t/odd", "", "preview default-document"},
  };
  for (const auto& c : cases) {
    GallerySummary summary;
    const std::string page = renderGalleryPage(
        listing(category("", json::array({unit("T", c.path, c.image)})), ""), &summary);
    EXPECT_NE(page.find(c.shown), std::string::npos) << c.path << " " << c.image;
    EXPECT_EQ(summary.withoutPreview, c.image == kPreview ? 0u : 1u) << c.path << " " << c.image;
    EXPECT_EQ(page.find("\"><script>"), std::string::npos);
    EXPECT_EQ(page.find("javascript:"), std::string::npos);
  }
}

TEST(GalleryPage, RefersToNothingOutsideThePage) {
  const std::string page = renderGalleryPage(listing(
      category("", json::array({unit("a", "/t/a.docx", kPreview), unit("b", "/t/b.xlsx")}))));
  const std::regex reference(R"re((?:src|href|action)\s*=\s*"([^"]*)"|url\(\s*"?([^")]*))re");
  size_t references = 0;
  for (std::sregex_iterator it(page.begin(), page.end(), reference), end; it != end; ++it) {
    const std::string target = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
    EXPECT_EQ(target.rfind("data:image/png;base64,", 0), 0u) << target;
    ++references;
  }
  EXPECT_GE(references, 2u);
  EXPECT_NE(page.find("Content-Security-Policy\" content=\"default-src 'none'"), std::string::npos);
}

TEST(GalleryPage, EmptyFolderAndUnnamedEntries) {
  GallerySummary summary;
  std::string page = renderGalleryPage(listing(category("", json::array())), &summary);
  EXPECT_EQ(summary.templates, 0u);
  EXPECT_NE(page.find("0 templates, 0 categories, 0 without a preview"), std::string::npos);
  EXPECT_NE(page.find("holds no templates"), std::string::npos);

  page = renderGalleryPage(listing(category(
      "", json::array(), json::array({category("", json::array({unit("", "/t//.docx")}))}))));
  EXPECT_NE(page.find("<i>(no name)</i>"), std::string::npos);
  EXPECT_NE(page.find("<i>(no title)</i>"), std::string::npos);
}

TEST(GalleryPage, RefusesWhatIsNotAListing) {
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
