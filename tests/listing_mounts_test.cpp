// Listings on mounted file systems. "get_templates" over a folder that
// mounts another file system inside it: the walk learns from each folder's
// mount which folders lie on the one that compares names without regard to
// case, and asks the file system for a preview there only, so "Report.PNG"
// counts as the preview of "Report.docx" inside the mount, and not beside
// it. A templates folder on a file system of round trips (FUSE, as a share)
// is walked with folders fetched ahead on threads: with the requests of a
// walk that opens one folder after another, and within the walk's bounds
// however deep the tree.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/countingfs/counting_mount.h"
#include "tests/support/deep_tree.h"
#include "tests/support/listing_support.h"
#include "tests/support/provider_listing.h"
#include "tests/support/reference_tree.h"
#include "vetra/listing_format.h"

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

// The requests of a walk that opens each folder relative to its parent,
// reads its listing whole and closes it, depth first, and with `pictures`
// opens, reads and closes each preview (a file "T.png" of `pictureBytes`):
// what the listing asks of a tree whose templates all have their previews
// in their folders.
void walkOneAfterAnother(int fd, bool pictures = false, size_t pictureBytes = 0) {
  std::vector<std::string> folders;
  char buffer[32 * 1024];
  for (;;) {
    const ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t offset = 0; offset < got;) {
      const auto* record = reinterpret_cast<const dirent64*>(buffer + offset);
      offset += record->d_reclen;
      const std::string name = record->d_name;
      if (record->d_type == DT_DIR && name != "." && name != "..") folders.push_back(name);
      if (pictures && name == "T.png") {
        const int picture = openat(fd, "T.png", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        std::string bytes(pictureBytes, '\0');
        if (picture >= 0 && read(picture, bytes.data(), bytes.size()) >= 0) close(picture);
      }
    }
  }
  for (const std::string& name : folders) {
    const int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child >= 0) walkOneAfterAnother(child, pictures, pictureBytes);
  }
  close(fd);
}

TEST(ListingMounts, FoldersAndPreviewsFetchedAheadCostTheRequestsOfAWalkOneAfterAnother) {
  std::string why;
  if (!CountingFs::mountsAvailable(&why)) GTEST_SKIP() << why;
  TempDir dir;
  const fs::path backing = dir.path() / "backing";
  for (int a = 0; a < 12; ++a) {
    for (int b = 0; b < 4; ++b) {
      const fs::path folder = backing / ("Cat " + std::to_string(a)) / ("Sub " + std::to_string(b));
      writeFile(folder / "T.docx", "x");
      writeFile(folder / "T.png", "png");
    }
  }
  fs::create_directories(dir.path() / "share");
  const CountingFs::Mount mount(backing.string(), (dir.path() / "share").string(),
                                (dir.path() / "counts").string());

  // Folders fetched ahead, and with pictures previews opened ahead too.
  for (const bool images : {false, true}) {
    SCOPED_TRACE(images ? "with pictures" : "with paths");
    // The provider asks for the folder's status first, to make it if missing.
    const CountingFs::Counts start = mount.settledCounts();
    struct stat status;
    ASSERT_EQ(stat(mount.path().c_str(), &status), 0);
    walkOneAfterAnother(open(mount.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), images, 3);
    const CountingFs::Counts walked = mount.settledCounts();
    const TemplateUnitList tree = treeOfListing(
        json::parse(providerListing(mount.path(), DocumentTemplate::DocumentTypes::All, images)));
    const CountingFs::Counts listed = mount.settledCounts();
    EXPECT_EQ(listed.since(walked).describe(), walked.since(start).describe());

    ASSERT_EQ(tree.subcategory.size(), 12u);
    for (const auto& category : tree.subcategory) {
      ASSERT_EQ(category->subcategory.size(), 4u) << category->category;
      for (const auto& sub : category->subcategory) {
        ASSERT_EQ(sub->templates.size(), 1u);
        const std::string path =
            mount.path() + "/" + category->category + "/" + sub->category + "/T.png";
        EXPECT_EQ(images ? sub->templates[0].image : fromBase64(sub->templates[0].image),
                  images ? std::string(Listing::kDataUriPrefix) + toBase64("png") : path);
      }
    }
  }
}

// A chain of folders `depth` deep, a second folder and a template with its
// preview at every `every`-th level.
void makeChainWithSides(const fs::path& root, int depth, int every) {
  fs::create_directories(root);
  makeDeepTree(root, depth, [every](int folder, int level) {
    if (level % every != 0) return;
    close(openat(folder, "T.docx", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    close(openat(folder, "T.png", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    mkdirat(folder, "side", 0755);
  });
}

// That chain listed with folders and previews fetched ahead on threads, on
// a small stack with few descriptors allowed: whatever the depth and the
// threads, neither a level of recursion nor a descriptor per level.
void expectChainListedOnASmallStack(const fs::path& root, int depth, int every, bool fetchAhead) {
  const ScopedDescriptorLimit few(128);
  ASSERT_TRUE(few.set());
  for (const bool images : {false, true}) {
    SCOPED_TRACE(images ? "with pictures" : "with paths");
    std::string text;
    ASSERT_TRUE(onSmallStack(256 * 1024, [&] {
      try {
        text = providerListing(root, DocumentTemplate::DocumentTypes::All, images, fetchAhead);
      } catch (const std::exception& e) {
        text = e.what();
      }
    }));
    const TemplateUnitList tree = treeOfListing(json::parse(text));
    const TemplateUnitList* node = &tree;
    const int lastTemplate = depth - depth % every;
    for (int level = 1; level <= lastTemplate; ++level) {
      ASSERT_EQ(node->subcategory.size(), 1u) << level;
      node = node->subcategory[0].get();
      ASSERT_EQ(node->category, "d");
      ASSERT_EQ(node->templates.size(), level % every == 0 ? 1u : 0u) << level;
    }
    EXPECT_TRUE(node->subcategory.empty());
  }
}

// As deep as the pass-through's paths allow, through it.
TEST(ListingMounts, DeepTreeOnAShareListsOnASmallStackWithFewDescriptors) {
  std::string why;
  if (!CountingFs::mountsAvailable(&why)) GTEST_SKIP() << why;
  TempDir dir;
  const fs::path backing = dir.path() / "backing";
  makeChainWithSides(backing, 1000, 3);
  fs::create_directories(dir.path() / "share");
  {
    const CountingFs::Mount mount(backing.string(), (dir.path() / "share").string(),
                                  (dir.path() / "counts").string());
    expectChainListedOnASmallStack(mount.path(), 1000, 3, false);
  }
  removeDeepTree(backing);
}

// Far deeper than a path may be long, on a local disk, the walk's threads
// turned on as they are on a share.
TEST(ListingMounts, TwentyThousandFoldersDeepTakenAheadListOnASmallStackWithFewDescriptors) {
  TempDir dir;
  const fs::path root = dir.path() / "templates";
  makeChainWithSides(root, 20000, 1000);
  expectChainListedOnASmallStack(root, 20000, 1000, true);
  removeDeepTree(root);
}

}  // namespace
}  // namespace Vetra::Test
