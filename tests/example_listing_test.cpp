// The bundled example templates folder, listed through the loaded plug-in and
// checked in full: every template with its category, title, location and
// preview, against a table and against the files on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/listing_support.h"
#include "tests/support/process.h"

namespace fs = boost::filesystem;
using nlohmann::json;

namespace Vetra::Test {
namespace {

// Leads a preview sent as a picture. The default pictures in the same answer are plain Base64
// without it.
constexpr char kDataUri[] = "data:image/png;base64,";

// What the example folder holds; the kinds as the filter names them.
struct Expected {
  // Folders below the root joined with "/", or empty for a template in the root itself.
  const char* category;
  const char* file;
  const char* kind;
  // True when a .png with the template's stem lies beside it; checkListing() compares this with
  // the disk.
  bool preview;
};

// Row order is free, since both sides are sorted before they are compared. "Letters" holds no
// template itself and has no row; it is derived from the rows below it. A new example file also
// changes the totals expected of the host tool.
const Expected kExamples[] = {
    {"", "Blank Document.dotx", "Documents", true},
    {"Budgets", "Household Budget.xltx", "Spreadsheet", true},
    {"Budgets/Projects", "Project Budget.xlsx", "Spreadsheet", false},
    {"Letters/Business", "Formal Letter.dotx", "Documents", true},
    {"Letters/Business", "Offer.docx", "Documents", false},
    {"Letters/Private", "Carte de v\xc5\x93ux.docx", "Documents", true},
    {"Presentations", "Pitch Deck.potx", "Presentation", true},
    {"Presentations/Training", "Workshop.pptx", "Presentation", false},
    {"Reports", "Annual Report.dotx", "Documents", true},
    {"Reports/Weekly", "Project Status.docx", "Documents", false},
};

// One template of an answer, with its category path decoded.
struct Listed {
  std::string category;
  std::string title;
  std::string url;
  // Kept as the answer has it: empty, a Base64 path, or a data URI.
  std::string image;
  // Orders by category and title only, so two templates in one category need different titles for
  // a definite order.
  bool operator<(const Listed& other) const {
    return std::tie(category, title) < std::tie(other.category, other.title);
  }
};

// Flattens a "template_struct" node; `categories` gets every node's path.
void flatten(const json& node, const std::string& path, std::vector<Listed>& out,
             std::set<std::string>& categories) {
  // Exactly "category", "templates" and "subcategory". A failed ASSERT leaves only this call, so
  // the callers up the recursion carry on.
  ASSERT_EQ(node.size(), 3u) << node.dump();
  for (const json& unit : node.at("templates")) {
    ASSERT_EQ(unit.size(), 3u) << unit.dump();
    out.push_back(
        {path, fromBase64(unit.at("title")), fromBase64(unit.at("url")), unit.at("image")});
  }
  for (const json& child : node.at("subcategory")) {
    const std::string name = fromBase64(child.at("category"));
    // The root adds no leading slash: "Letters" comes first, then "Letters/Business". The path is
    // recorded before descending, so a category without templates would show up too.
    const std::string childPath = path.empty() ? name : path + "/" + name;
    categories.insert(childPath);
    flatten(child, childPath, out, categories);
  }
}

class ExampleListing : public ::testing::Test {
 protected:
  void SetUp() override {
    // The listing writes default.png into its folder, so the tests work on a copy and leave the
    // source tree as it is.
    const fs::path source = fs::path(VETRA_SOURCE_DIR) / "examples" / "templates";
    ASSERT_TRUE(fs::is_directory(source));
    copyTree(source, folder);
    storeTemplatesFolder(folder);
  }

  // Lists with `args` and checks the answer against the table and the disk.
  void checkListing(const json& args, const std::string& kind) {
    SCOPED_TRACE(args.dump());
    const json answer = json::parse(listTemplates(args));
    ASSERT_TRUE(answer.at("error").is_null()) << answer.dump();
    const json& data = answer.at("data");
    ASSERT_EQ(data.size(), 2u);
    // The arguments may be null, and value() throws on anything but an object, hence the check
    // before it.
    const bool images = args.is_object() && args.value("imageAsBase64", false);

    const json& root = data.at("template_struct");
    EXPECT_EQ(root.at("category"), "");
    std::vector<Listed> listed;
    std::set<std::string> categories;
    flatten(root, "", listed, categories);
    std::sort(listed.begin(), listed.end());

    std::vector<Listed> expected;
    std::set<std::string> expectedCategories;
    for (const Expected& e : kExamples) {
      if (kind != "All" && kind != e.kind) continue;
      // An empty category is left out of the join, so a root template gets the plain path of
      // folder and file.
      const fs::path file = (*e.category ? folder / e.category : folder) / e.file;
      const fs::path preview = file.parent_path() / (file.stem().string() + ".png");
      ASSERT_TRUE(fs::is_regular_file(file)) << file;
      ASSERT_EQ(fs::exists(preview), e.preview) << preview;
      // Stays empty for a template without a preview, which is also what the answer must hold.
      std::string image;
      if (e.preview)
        image = images ? kDataUri + toBase64(readFile(preview)) : toBase64(preview.string());
      expected.push_back({e.category, file.stem().string(), file.string(), image});
      // The category and every folder on the way down to it.
      for (std::string path = e.category; !path.empty();) {
        // "Letters/Business" adds itself, then "Letters", and then ends as no slash is left. Rows
        // dropped by the filter add nothing, so categories without a matching template must be
        // missing from the answer.
        expectedCategories.insert(path);
        const size_t slash = path.rfind('/');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
      }
    }
    std::sort(expected.begin(), expected.end());
    // An ASSERT, because the loop below indexes both lists by the same position.
    ASSERT_EQ(listed.size(), expected.size());
    for (size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(listed[i].category, expected[i].category);
      EXPECT_EQ(listed[i].title, expected[i].title);
      EXPECT_EQ(listed[i].url, expected[i].url);
      EXPECT_EQ(listed[i].image, expected[i].image) << listed[i].title;
    }
    EXPECT_EQ(categories, expectedCategories);

    // One picture serves all three kinds, and all three entries are expected whatever the filter
    // is.
    const fs::path picture = folder / "default.png";
    const std::string value = images ? toBase64(readFile(picture)) : toBase64(picture.string());
    EXPECT_EQ(data.at("defaults"), json({{"document_default_image", value},
                                         {"presentation_default_image", value},
                                         {"spreadsheet_default_image", value}}));
  }

  ScopedHome home;
  TempDir temp;
  // Built from temp, so it has to be declared after it: members are initialized in the order of
  // their declaration.
  fs::path folder = temp.path() / "templates";
};

TEST_F(ExampleListing, EveryKindWithPathsAndWithPictures) {
  for (const char* kind : {"All", "Documents", "Spreadsheet", "Presentation"}) {
    for (bool images : {false, true}) {
      checkListing({{"imageAsBase64", images}, {"filter", {{"search_types", kind}}}}, kind);
    }
  }
  // Null arguments mean no filter and paths in place of pictures.
  checkListing(nullptr, "All");
  EXPECT_TRUE(fs::is_regular_file(folder / "default.png"));
}

// The first listing creates default.png and the second finds it already there; neither that file
// nor leftover state may change the text of the answer.
TEST_F(ExampleListing, RepeatedListingGivesTheSameAnswer) {
  const json args = {{"imageAsBase64", true}};
  const std::string first = listTemplates(args);  // writes default.png
  EXPECT_EQ(listTemplates(args), first) << "nothing carried over from one listing to the next";
}

TEST_F(ExampleListing, HostToolPrintsTheTreeReadably) {
  // Puts the program and its "list" command before the options. Calls without a folder rely on the
  // one already stored.
  auto list = [](std::vector<std::string> options) {
    options.insert(options.begin(), {VETRA_HOST_PATH, "list"});
    return runProcess(options);
  };
  const ProcessResult all = list({folder.string()});
  EXPECT_EQ(all.exitCode, 0) << all.err;
  // The line breaks around a text tie it to whole lines, and the leading spaces fix the indent at
  // two per level: "Formal Letter" is two folders down and gets four.
  for (const std::string& line : {
           "Templates folder: " + folder.string() +
               "\nDefault picture: " + (folder / "default.png").string() + "\n",
           std::string("\nBlank Document  (Blank Document.dotx, preview)\n"),
           std::string("\nLetters/\n  Business/\n"),
           std::string("\n    Formal Letter  (Formal Letter.dotx, preview)\n"),
           std::string("\n    Offer  (Offer.docx)\n"),
           std::string(
               "\n  Private/\n    Carte de v\xc5\x93ux  (Carte de v\xc5\x93ux.docx, preview)\n"),
           std::string("\n\n10 templates in 9 categories, 6 with a preview\n"),
       }) {
    EXPECT_NE(all.out.find(line), std::string::npos) << line << "in\n" << all.out;
  }

  // The folder stays stored; pictures are shown by their size.
  const ProcessResult sheets = list({"--filter", "spreadsheet", "--images"});
  EXPECT_EQ(sheets.exitCode, 0) << sheets.err;
  // The tool must report the size of the picture file itself, not of its longer Base64 text.
  const std::string preview = readFile(folder / "Budgets" / "Household Budget.png");
  EXPECT_NE(sheets.out.find("  Household Budget  (Household Budget.xltx, preview: " +
                            std::to_string(preview.size()) + " bytes of picture)\n"),
            std::string::npos)
      << sheets.out;
  // Household Budget in "Budgets" and Project Budget in "Budgets/Projects" match; only the first
  // has a preview.
  EXPECT_NE(sheets.out.find("\n2 templates in 2 categories, 1 with a preview\n"), std::string::npos)
      << sheets.out;

  // Without options the tool must send the same request as the explicit arguments below, and print
  // the answer unchanged but for a final line break.
  const ProcessResult raw = list({"--json"});
  EXPECT_EQ(raw.exitCode, 0) << raw.err;
  EXPECT_EQ(
      raw.out,
      listTemplates({{"imageAsBase64", false}, {"filter", {{"search_types", "All"}}}}) + "\n");

  // An unknown filter name ends with exit code 2 instead of an empty listing.
  EXPECT_EQ(list({"--filter", "Nonsense"}).exitCode, 2);
}

}  // namespace
}  // namespace Vetra::Test
