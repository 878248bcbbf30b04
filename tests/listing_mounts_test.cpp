// "get_templates" over a folder that mounts another file system inside it:
// the walk learns from each folder's mount which folders lie on the one that
// compares names without regard to case, and asks the file system for a
// preview there only, so "Report.PNG" counts as the preview of "Report.docx"
// inside the mount, and not beside it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/countingfs/counting_mount.h"
#include "tests/support/listing_support.h"

namespace fs = boost::filesystem;
using nlohmann::json;

namespace Vetra::Test {
namespace {

// Template title -> its "image", for the templates of one category.
std::map<std::string, std::string> imagesOf(const json& category) {
  std::map<std::string, std::string> images;
  for (const json& unit : category["templates"]) images[fromBase64(unit["title"])] = unit["image"];
  return images;
}

TEST(ListingMounts, PreviewsOfAnotherCaseCountOnlyInsideTheMountThatFoldsCase) {
  std::string why;
  if (!CountingFs::mountsAvailable(&why)) GTEST_SKIP() << why;
  ScopedHome home;
  TempDir dir;
  const fs::path root = dir.path() / "templates";
  const fs::path backing = dir.path() / "backing";
  writeFile(root / "Report.docx", "x");
  writeFile(root / "Report.PNG", "outside");
  writeFile(backing / "Report.docx", "x");
  writeFile(backing / "Report.PNG", "inside");
  writeFile(backing / "Plain.docx", "x");
  writeFile(backing / "Deeper" / "Inner.pptx", "x");
  writeFile(backing / "Deeper" / "INNER.png", "deeper");
  fs::create_directories(root / "Shared Folder");
  CountingFs::MountOptions options;
  options.foldCase = true;
  const CountingFs::Mount mount(backing.string(), (root / "Shared Folder").string(),
                                (dir.path() / "counts").string(), options);
  storeTemplatesFolder(root);

  for (const bool images : {false, true}) {
    SCOPED_TRACE(images ? "with pictures" : "with paths");
    const json answer = json::parse(listTemplates({{"imageAsBase64", images}}));
    ASSERT_TRUE(answer["error"].is_null()) << answer.dump();
    const json& tree = answer["data"]["template_struct"];
    EXPECT_EQ(imagesOf(tree)["Report"], "");
    ASSERT_EQ(tree["subcategory"].size(), 1u);
    const json& shared = tree["subcategory"][0];
    const fs::path inside = root / "Shared Folder";
    const auto expected = [&](const fs::path& preview, const std::string& bytes) {
      return images ? "data:image/png;base64," + toBase64(bytes) : toBase64(preview.string());
    };
    EXPECT_EQ(imagesOf(shared)["Report"], expected(inside / "Report.png", "inside"));
    EXPECT_EQ(imagesOf(shared)["Plain"], "");
    ASSERT_EQ(shared["subcategory"].size(), 1u);
    EXPECT_EQ(imagesOf(shared["subcategory"][0])["Inner"],
              expected(inside / "Deeper" / "Inner.png", "deeper"));
  }
}

}  // namespace
}  // namespace Vetra::Test
