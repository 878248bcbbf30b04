// "get_templates" through the loaded plug-in against a reference listing
// written here as plainly as the listing's rules read: the folders walked
// one by one in the order the system lists them, one status query for every
// preview, every preview read whole by its path. Each tree is listed on the
// test's own disk and through the counting pass-through file system in its
// modes (entries of unknown type, names compared without regard to case,
// previews gone after they were listed), with and without pictures and
// under several filters, and folders that may be listed but not searched
// as a user whom permissions bind. The answers, and the log lines of the
// preview reads in their order, must be byte for byte the reference's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/countingfs/counting_mount.h"
#include "tests/support/generated_tree.h"
#include "tests/support/listing_support.h"
#include "tests/support/unprivileged.h"

namespace fs = boost::filesystem;
using nlohmann::json;

namespace Vetra::Test {
namespace {

// Written out here, as are the endings below, rather than taken from the
// plug-in's listing-format header: the reference shares nothing with the
// code it checks.
constexpr char kDataUri[] = "data:image/png;base64,";
constexpr char kReadLine[] = "[F] readFileAsBase64: ";

// ---------------------------------------------------------------------------
// The reference listing.

struct Category {
  std::string name;
  json templates = json::array();
  std::vector<std::unique_ptr<Category>> children;

  Category& child(const std::string& wanted) {
    for (const auto& c : children) {
      if (c->name == wanted) return *c;
    }
    children.push_back(std::make_unique<Category>());
    children.back()->name = wanted;
    return *children.back();
  }

  json toJson() const {
    json subcategory = json::array();
    for (const auto& c : children) subcategory.push_back(c->toJson());
    return {{"category", toBase64(name)}, {"subcategory", subcategory}, {"templates", templates}};
  }
};

class ReferenceListing {
 public:
  // `fromListing`: a preview exists when its name is in its folder's
  // listing, instead of when the status query finds it.
  ReferenceListing(const fs::path& root, const json& args, bool fromListing = false)
      : fromListing_(fromListing) {
    std::string kind = "All";
    if (args.is_object()) {
      images_ = args.value("imageAsBase64", false);
      const json filter = args.value("filter", json());
      if (filter.is_object() && filter.contains("search_types") &&
          filter["search_types"].is_string())
        kind = filter["search_types"];
    }
    if (kind == "All" || kind == "Documents") endings_.insert({"docx", "dotx"});
    if (kind == "All" || kind == "Spreadsheet") endings_.insert({"xlsx", "xltx"});
    if (kind == "All" || kind == "Presentation") endings_.insert({"pptx", "potx"});
    if (kind != "All" && kind != "Documents" && kind != "Spreadsheet" && kind != "Presentation")
      endings_ = {"docx", "dotx", "xlsx", "xltx", "pptx", "potx"};

    try {
      Category tree;
      walk(root, {}, tree);
      answer_ = json{
          {"data", {{"defaults", defaults(root)}, {"template_struct", tree.toJson()}}},
          {"error",
           nullptr}}.dump();
    } catch (const fs::filesystem_error& e) {
      answer_ = json{{"data", nullptr}, {"error", {std::string("Exception: ") + e.what()}}}.dump(
          -1, ' ', false, json::error_handler_t::replace);
    }
  }

  const std::string& answer() const { return answer_; }
  // The files read as pictures, in the order of the reads.
  const std::vector<std::string>& reads() const { return reads_; }
  // How many of them could not be opened.
  size_t openFailures() const { return openFailures_; }

 private:
  void walk(const fs::path& folder, const std::vector<std::string>& categories, Category& tree) {
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied), end;
         it != end; ++it)
      entries.push_back(*it);
    std::set<std::string> names;
    for (const auto& entry : entries) names.insert(entry.path().filename().string());

    for (const auto& entry : entries) {
      const std::string name = entry.path().filename().string();
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower.rfind("~$", 0) != 0 && lower.size() >= 4 &&
          endings_.count(lower.substr(lower.size() - 4))) {
        const std::string stem = fs::path(name).stem().string();
        const fs::path preview = folder / (stem + ".png");
        const bool listed = names.count(stem + ".png") != 0;
        Category* node = &tree;
        for (const std::string& category : categories) node = &node->child(category);
        node->templates.push_back({{"image", image(preview, listed)},
                                   {"title", toBase64(stem)},
                                   {"url", toBase64(entry.path().string())}});
      }
      // The library's recursive walk asks this of every entry, and ends
      // with its own error where the query fails (an entry gone since it
      // was listed is taken as no folder, as the listing has always done).
      boost::system::error_code error;
      const fs::file_status status = entry.symlink_status(error);
      if (error && status.type() != fs::file_not_found)
        throw fs::filesystem_error("filesystem::recursive_directory_iterator increment error",
                                   error);
      if (fs::is_directory(status)) {
        std::vector<std::string> below = categories;
        below.push_back(name);
        walk(entry.path(), below, tree);
      }
    }
  }

  std::string image(const fs::path& preview, bool listed) {
    boost::system::error_code error;
    const fs::file_status status = fs::status(preview, error);
    bool exists = status.type() != fs::file_not_found;
    // A name longer than a folder entry can hold names nothing.
    if (error == boost::system::errc::filename_too_long) exists = false;
    if (exists && error) throw fs::filesystem_error("boost::filesystem::status", preview, error);
    if (fromListing_) exists = listed;
    if (!exists) return "";
    if (!images_) return toBase64(preview.string());
    return kDataUri + readPicture(preview);
  }

  // The Base64 text of a picture file; empty when it cannot be read.
  std::string readPicture(const fs::path& file) {
    reads_.push_back(file.string());
    if (!fs::exists(file)) return "";
    fs::file_size(file);  // throws for anything without a size, a folder say
    std::ifstream in(file.string(), std::ios::binary);
    if (!in) {
      ++openFailures_;
      return "";
    }
    return toBase64(readFile(file));
  }

  json defaults(const fs::path& root) {
    const fs::path picture = root / "default.png";
    const std::string value = images_ ? readPicture(picture) : toBase64(picture.string());
    if (images_) reads_.insert(reads_.end(), {picture.string(), picture.string()});
    return {{"document_default_image", value},
            {"presentation_default_image", value},
            {"spreadsheet_default_image", value}};
  }

  bool images_ = false;
  bool fromListing_;
  std::set<std::string> endings_;
  std::string answer_;
  std::vector<std::string> reads_;
  size_t openFailures_ = 0;
};

// The listing requests of most comparisons.
const std::vector<json> kArgs = {
    nullptr,
    {{"imageAsBase64", true}},
    {{"imageAsBase64", false}, {"filter", {{"search_types", "Documents"}}}},
    {{"imageAsBase64", true}, {"filter", {{"search_types", "Spreadsheet"}}}},
    {{"filter", {{"search_types", "Presentation"}}}},
    {{"imageAsBase64", true}, {"filter", {{"search_types", "presentation"}}}},
};

// The files named in the "[F] readFileAsBase64: " lines of `log`.
std::vector<std::string> readsLogged(const std::string& log) {
  std::vector<std::string> files;
  for (size_t at = log.find(kReadLine); at != std::string::npos; at = log.find(kReadLine, at)) {
    at += sizeof kReadLine - 1;
    files.push_back(log.substr(at, log.find('\n', at) - at));
  }
  return files;
}

struct Listing {
  std::string answer;
  std::vector<std::string> reads;
  size_t openFailures = 0;
};

Listing listThroughPlugin(const json& args) {
  const fs::path log = logFile();
  const size_t before = fs::exists(log) ? fs::file_size(log) : 0;
  Listing listing;
  listing.answer = listTemplates(args);
  const std::string lines = readFile(log).substr(before);
  listing.reads = readsLogged(lines);
  listing.openFailures = countOf(lines, "Open file: ");
  return listing;
}

// Whether two answers are the same; where not, shows where they part rather
// than both texts whole (they can hold hundreds of kilobytes of pictures).
::testing::AssertionResult sameText(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  const size_t at = static_cast<size_t>(
      std::mismatch(actual.begin(), actual.begin() + std::min(actual.size(), expected.size()),
                    expected.begin())
          .first -
      actual.begin());
  const size_t from = at > 160 ? at - 160 : 0;
  return ::testing::AssertionFailure()
         << "the answers part at byte " << at << " (plug-in " << actual.size()
         << " bytes, reference " << expected.size() << ")\n  plug-in:   ..."
         << actual.substr(from, 320) << "\n  reference: ..." << expected.substr(from, 320);
}

// Lists `root` with each of `requests` and compares with the reference.
// With `snapshotToo`, a listing without pictures may also be the one that
// takes the previews from the folder listing.
void expectReferenceListings(const fs::path& root, const std::vector<json>& requests,
                             bool snapshotToo = false) {
  // The first listing writes the default picture; the next ones find it.
  listTemplates(nullptr);
  for (const json& args : requests) {
    SCOPED_TRACE(args.dump());
    const Listing listing = listThroughPlugin(args);
    const ReferenceListing reference(root, args);
    const bool images = args.is_object() && args.value("imageAsBase64", false);
    if (snapshotToo && !images && listing.answer != reference.answer()) {
      EXPECT_TRUE(sameText(listing.answer, ReferenceListing(root, args, true).answer()));
    } else {
      EXPECT_TRUE(sameText(listing.answer, reference.answer()));
    }
    EXPECT_EQ(listing.reads, reference.reads());
    EXPECT_EQ(listing.openFailures, reference.openFailures());
  }
}

// ---------------------------------------------------------------------------
// The trees.

// Random bytes of `size`, the same for the same size.
std::string picture(size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

void file(const fs::path& path, size_t size = 3) { writeFile(path, picture(size)); }

void link(const fs::path& path, const fs::path& target) { fs::create_symlink(target, path); }

// Templates of every kind, names the listing must judge right, previews of
// block-edge sizes, categories nested and empty, names that are not UTF-8,
// and links of every sort.
void ordinaryTree(const fs::path& root) {
  file(root / "Report.DOCX");
  file(root / "Report.png", 4096);
  file(root / "Budget.xlsx");
  file(root / "Budget.png", 0);
  file(root / "Slides.pptx");
  file(root / "Form.dotx");
  file(root / "Form.png", 1);
  file(root / "Sheet.xltx");
  file(root / "Sheet.png", 4097);
  file(root / "Deck.potx");
  file(root / "Deck.PNG", 10);  // a preview only where case does not count
  file(root / "~$Lock.docx");
  file(root / "~$Lock.png");
  file(root / "~Tilde.docx");
  file(root / "notes.txt");
  file(root / "Report.pdf");
  file(root / "Image.png");
  file(root / "mydocx");
  file(root / ".docx");
  file(root / ".png", 4095);
  file(root / "Plan.2024.xlsx");
  file(root / "Plan.2024.png", 100000);
  file(root / "default.docx");                    // its preview is the default picture
  file(root / (std::string(251, 'L') + "docx"));  // its preview's name is too long
  file(root / "Archive.docx" / "Inner.docx");
  file(root / "Archive.docx" / "Inner.png", 7);
  file(root / "~$tmp" / "Hidden.pptx");
  file(root / "Letters" / "Business" / "Offer.docx");
  file(root / "Letters" / "Business" / "Offer.png", 5000);
  file(root / "Letters" / "Private" / "Note.dotx");
  file(root / "Letters" / "Empty" / "readme.txt");
  file(root / "Caf\xe9.docx");
  file(root / "Caf\xe9.png", 20);
  file(root / "\xff\xfe Folder" / "Inside.xlsx");
  file(root / "a" / "b" / "c" / "d" / "e" / "Deep.potx");
  file(root / "a" / "b" / "Deep.png");

  const fs::path links = root / "Links";
  file(links / "target" / "Real.docx");
  file(links / "target" / "Real.png", 30);
  link(links / "ToFile.docx", "target/Real.docx");
  link(links / "ToFile.png", "target/Real.png");
  file(links / "Dangling.docx");
  link(links / "Dangling.png", "nowhere.png");
  link(links / "Shortcut.pptx", "target");  // a template by its name, not walked into
  link(links / "FolderLink", "target");
  link(links / "Cycle", ".");
  link(links / "SelfLoop.docx", "SelfLoop.docx");
  file(links / "Up.docx");
  link(links / "Up.png", "../Report.png");
  file(links / "Absolute.xlsx");
  link(links / "Absolute.png", fs::absolute(root / "Sheet.png"));
}

// ---------------------------------------------------------------------------
// The file systems.

struct Mode {
  const char* name;
  bool mounted;
  CountingFs::MountOptions options;
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

// The templates folder of one case: a folder on the test's disk, or the same
// folder seen through the counting pass-through in the case's mode. Trees
// are built in backing(); root() is what the plug-in lists.
class TemplatesFolder {
 public:
  explicit TemplatesFolder(const Mode& mode) {
    fs::create_directory(backing());
    if (!mode.mounted) return;
    fs::create_directory(base_.path() / "mount");
    mount_.emplace(backing().string(), (base_.path() / "mount").string(),
                   (base_.path() / "counts").string(), mode.options);
  }

  fs::path backing() const { return base_.path() / "backing"; }
  fs::path root() const { return mount_ ? fs::path(mount_->path()) : backing(); }

 private:
  TempDir base_;
  std::optional<CountingFs::Mount> mount_;
};

// One HOME for the whole program: the plug-in sets up its log once per
// process, under the HOME of its first request.
class HomeForTheProgram : public ::testing::Environment {
 public:
  void SetUp() override { home_.emplace(); }
  void TearDown() override { home_.reset(); }

 private:
  std::optional<ScopedHome> home_;
};

[[maybe_unused]] ::testing::Environment* const kHome =
    ::testing::AddGlobalTestEnvironment(new HomeForTheProgram);

class ListingTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    std::string why;
    if (GetParam().mounted && !CountingFs::mountsAvailable(&why)) GTEST_SKIP() << why;
    folder_.emplace(GetParam());
    storeTemplatesFolder(folder_->root(), {{"logLevel", 6}});
  }

  const TemplatesFolder& folder() const { return *folder_; }

 private:
  std::optional<TemplatesFolder> folder_;
};

CountingFs::MountOptions mounted(bool foldCase, bool unknownTypes, const char* vanish = "",
                                 const char* deny = "") {
  CountingFs::MountOptions options;
  options.foldCase = foldCase;
  options.unknownTypes = unknownTypes;
  options.vanish = vanish;
  options.deny = deny;
  return options;
}

std::string modeName(const ::testing::TestParamInfo<Mode>& info) { return info.param.name; }

// ---------------------------------------------------------------------------

class EveryFileSystem : public ListingTest {};

TEST_P(EveryFileSystem, OrdinaryTreeWithLinksListsAsTheReference) {
  ordinaryTree(folder().backing());
  expectReferenceListings(folder().root(), kArgs);
}

TEST_P(EveryFileSystem, ExampleFolderListsAsTheReference) {
  copyTree(fs::path(VETRA_SOURCE_DIR) / "examples" / "templates", folder().backing());
  expectReferenceListings(folder().root(), kArgs);
}

// Failures of the walk and of the reads end the listing with the same error.
TEST_P(EveryFileSystem, FailuresAreTheReferences) {
  const fs::path backing = folder().backing();
  file(backing / "Before.docx");
  file(backing / "Before.png");
  file(backing / "Report.docx");
  fs::create_directory(backing / "Report.png");  // a folder as preview: unreadable
  expectReferenceListings(folder().root(), kArgs);

  file(backing / "Loop.docx");
  link(backing / "Loop.png", "Loop.png");  // its status query fails
  expectReferenceListings(folder().root(), kArgs);
}

INSTANTIATE_TEST_SUITE_P(Listing, EveryFileSystem,
                         ::testing::Values(Mode{"Disk", false, {}}, Mode{"Mounted", true, {}},
                                           Mode{"UnknownTypes", true, mounted(false, true)},
                                           Mode{"FoldCase", true, mounted(true, false)},
                                           Mode{"FoldCaseUnknownTypes", true, mounted(true, true)}),
                         modeName);

class BenchmarkShapes : public ListingTest {};

// The benchmark's trees, small (the mixed one just big enough for its third
// level), each its own templates folder.
TEST_P(BenchmarkShapes, ListAsTheReference) {
  const struct {
    Shape shape;
    size_t templates;
  } cases[] = {{Shape::flat, 300}, {Shape::mixed, 1100}, {Shape::deep, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(nameOf(c.shape));
    generateTree(folder().backing() / nameOf(c.shape), c.shape, c.templates, 100);
    storeTemplatesFolder(folder().root() / nameOf(c.shape), {{"logLevel", 6}});
    expectReferenceListings(folder().root() / nameOf(c.shape),
                            {nullptr, {{"imageAsBase64", true}}});
  }
}

INSTANTIATE_TEST_SUITE_P(Listing, BenchmarkShapes,
                         ::testing::Values(Mode{"Disk", false, {}}, Mode{"Mounted", true, {}}),
                         modeName);

class CaseInsensitive : public ListingTest {};

// Where names compare without regard to case, "Report.PNG" is the preview
// of "Report.docx", named as the status query found it: "Report.png".
TEST_P(CaseInsensitive, PreviewsOfAnotherCaseCount) {
  const fs::path backing = folder().backing();
  file(backing / "Report.docx");
  file(backing / "Report.PNG", 40);
  file(backing / "Mixed.DOCX");
  file(backing / "mixed.png", 41);
  file(backing / "Sub" / "Inner.pptx");
  file(backing / "Sub" / "INNER.Png", 42);
  file(backing / "Linked.xlsx");
  link(backing / "LINKED.PNG", "Report.PNG");
  file(backing / "Plain.docx");
  expectReferenceListings(folder().root(), kArgs);

  const json answer = json::parse(listTemplates(nullptr));
  const json& report = answer["data"]["template_struct"]["templates"][0];
  EXPECT_EQ(fromBase64(report["title"]), "Report");
  EXPECT_EQ(fromBase64(report["image"]), (folder().root() / "Report.png").string());
}

INSTANTIATE_TEST_SUITE_P(Listing, CaseInsensitive,
                         ::testing::Values(Mode{"FoldCase", true, mounted(true, false)},
                                           Mode{"FoldCaseUnknownTypes", true, mounted(true, true)}),
                         modeName);

class Denied : public ListingTest {};

// A folder that may not be opened is walked as empty; a preview that may not
// be opened is named, and read as nothing.
TEST_P(Denied, UnopenableFoldersAndPreviewsAsTheReference) {
  const fs::path backing = folder().backing();
  file(backing / "Locked-deny" / "Inside.docx");
  file(backing / "Open" / "Shown.docx");
  file(backing / "Open" / "Deep-deny" / "Hidden.xlsx");
  file(backing / "Secret-deny.docx");
  file(backing / "Secret-deny.png", 60);
  file(backing / "Kept.pptx");
  file(backing / "Kept.png", 61);
  expectReferenceListings(folder().root(), kArgs);

  const json answer = json::parse(listTemplates({{"imageAsBase64", true}}));
  for (const json& unit : answer["data"]["template_struct"]["templates"]) {
    if (fromBase64(unit["title"]) == "Secret-deny") {
      EXPECT_EQ(unit["image"], kDataUri);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Listing, Denied,
                         ::testing::Values(Mode{"Deny", true, mounted(false, false, "", "-deny")},
                                           Mode{"DenyUnknownTypes", true,
                                                mounted(false, true, "", "-deny")}),
                         modeName);

class Vanishing : public ListingTest {};

// A preview listed in its folder and gone when the listing reaches it is no
// preview: no picture is read and "image" is empty. Without pictures, the
// listing may also be the one that took the preview from the folder's
// listing, a moment earlier.
TEST_P(Vanishing, PreviewsGoneAfterTheListingAreNone) {
  const fs::path backing = folder().backing();
  file(backing / "Photo-gone.docx");
  file(backing / "Photo-gone.png", 50);
  file(backing / "Kept.docx");
  file(backing / "Kept.png", 51);
  file(backing / "Sub" / "Art-gone.pptx");
  file(backing / "Sub" / "Art-gone.png", 52);
  file(backing / "Sub" / "Other.xlsx");
  file(backing / "Sub" / "Other.png", 53);
  expectReferenceListings(folder().root(), kArgs, true);

  const json answer = json::parse(listTemplates({{"imageAsBase64", true}}));
  const json& photo = answer["data"]["template_struct"]["templates"];
  ASSERT_EQ(photo.size(), 2u) << answer.dump();
  for (const json& unit : photo) {
    EXPECT_EQ(unit["image"] == "", fromBase64(unit["title"]) == "Photo-gone") << unit.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(Listing, Vanishing,
                         ::testing::Values(Mode{"Vanish", true, mounted(false, false, "-gone.png")},
                                           Mode{"VanishUnknownTypes", true,
                                                mounted(false, true, "-gone.png")}),
                         modeName);

// ---------------------------------------------------------------------------
// Folders that may be listed but not searched (mode 0644, as `chmod -R 644`
// leaves them), and links into them. Root's rights search any folder: the
// trees are listed by this process and, as a user whom the permissions bind
// ("nobody" for root), by a child of it with the plug-in loaded as it is,
// where the reference runs too.

// The plug-in's listing and the reference, both as the unprivileged user,
// for each of kArgs; the log lines of the child's reads reach this
// process's log file.
void expectUnprivilegedReferenceListings(const Unprivileged& unprivileged, const fs::path& root,
                                         const fs::path& home) {
  const auto inChild = [&](const json& args) {
    const std::string out = unprivileged.inChild([&] {
      setenv("HOME", home.c_str(), 1);
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
      const std::string answer = listTemplates(args);
      const ReferenceListing reference(root, args);
      return json{{"answer", answer},
                  {"reference", reference.answer()},
                  {"reads", reference.reads()},
                  {"openFailures", reference.openFailures()}}
          .dump(-1, ' ', false, json::error_handler_t::replace);
    });
    return json::parse(out, nullptr, false);
  };
  inChild(nullptr);  // writes the default picture
  for (const json& args : kArgs) {
    SCOPED_TRACE(args.dump());
    const fs::path log = logFile();
    const size_t before = fs::exists(log) ? fs::file_size(log) : 0;
    const json got = inChild(args);
    ASSERT_TRUE(got.is_object()) << "the child gave no answer";
    const std::string lines = readFile(log).substr(before);
    EXPECT_TRUE(sameText(got["answer"], got["reference"]));
    EXPECT_EQ(readsLogged(lines), got["reads"].get<std::vector<std::string>>());
    EXPECT_EQ(countOf(lines, "Open file: "), got["openFailures"].get<size_t>());
  }
}

// Gives `folder` the mode `mode` for the scope, and its own back after, so
// that the scratch folder can be removed by an ordinary user too.
class ModeForTheScope {
 public:
  ModeForTheScope(fs::path folder, mode_t mode) : folder_(std::move(folder)) {
    if (::chmod(folder_.c_str(), mode) != 0) ADD_FAILURE() << "chmod " << folder_;
  }
  ~ModeForTheScope() { ::chmod(folder_.c_str(), 0755); }

 private:
  fs::path folder_;
};

// What each case puts into the templates folder; "Shut" then gets mode
// 0644 (the templates folder itself in the last case), and "Unlisted" 0311.
struct NoSearchCase {
  const char* name;
  void (*make)(const fs::path& root);
};

const NoSearchCase kNoSearchCases[] = {
    {"templates and previews inside",
     [](const fs::path& root) {
       file(root / "Open" / "Shown.docx");
       file(root / "Open" / "Shown.png", 10);
       file(root / "Shut" / "Report.docx");
       file(root / "Shut" / "Report.png", 11);
       file(root / "Shut" / "Plain.xlsx");
       file(root / "Shut" / "Sub" / "Inner.docx");
     }},
    {"a template without preview inside",
     [](const fs::path& root) {
       file(root / "Shut" / "Plain.pptx");
       file(root / "Shut" / "notes.txt");
     }},
    {"a preview that is a link inside",
     [](const fs::path& root) {
       file(root / "Open" / "Shown.png", 12);
       file(root / "Shut" / "Linked.docx");
       link(root / "Shut" / "Linked.png", "../Open/Shown.png");
     }},
    {"a template that is a link inside",
     [](const fs::path& root) {
       file(root / "Open" / "Real.docx");
       fs::create_directory(root / "Shut");
       link(root / "Shut" / "Shortcut.dotx", "../Open/Real.docx");
     }},
    {"links into it from outside",
     [](const fs::path& root) {
       file(root / "Shut" / "Hidden.png", 13);
       file(root / "Shut" / "readme.txt");
       file(root / "Into.docx");
       link(root / "Into.png", "Shut/Hidden.png");
       link(root / "ShutLink", "Shut");
     }},
    {"only folders and other files inside",
     [](const fs::path& root) {
       file(root / "Shut" / "Sub" / "Inner.docx");
       file(root / "Shut" / "Sub" / "Inner.png", 14);
       file(root / "Shut" / "Lone.png", 15);
       file(root / "Shut" / "notes.txt");
       file(root / "Unlisted" / "Kept.docx");  // may be searched, not listed
       file(root / "Top.xlsx");
       file(root / "Top.png", 16);
     }},
    {"the templates folder itself",
     [](const fs::path& root) {
       file(root / "Report.docx");
       file(root / "Report.png", 17);
     }},
};

// Makes the case's tree in `root` (emptied first) and gives its folders
// their modes while it lives.
class NoSearchTree {
 public:
  NoSearchTree(const NoSearchCase& c, const fs::path& root,
               const Unprivileged* unprivileged = nullptr) {
    fs::remove_all(root);
    fs::create_directory(root);
    c.make(root);
    if (unprivileged) unprivileged->handOver(root);
    shut_.emplace(fs::exists(root / "Shut") ? root / "Shut" : root, 0644);
    if (fs::exists(root / "Unlisted")) unlisted_.emplace(root / "Unlisted", 0311);
  }

 private:
  std::optional<ModeForTheScope> shut_;
  std::optional<ModeForTheScope> unlisted_;
};

TEST(NoSearch, FoldersListedButNotSearchedAsTheReference) {
  VETRA_UNPRIVILEGED_OR_SKIP(unprivileged);
  const fs::path home = unprivileged.scratch() / "home";
  for (const NoSearchCase& c : kNoSearchCases) {
    SCOPED_TRACE(c.name);
    const fs::path root = unprivileged.scratch() / "templates";
    const NoSearchTree tree(c, root, &unprivileged);

    // As this process's user; for root, every folder may be searched.
    storeTemplatesFolder(root, {{"logLevel", 6}});
    expectReferenceListings(root, kArgs);

    // A password in the document keeps the child away from the credential
    // store, whose connection it would share with this process.
    storeTemplatesFolder(root, {{"logLevel", 6}, {"pass", ""}}, home);
    unprivileged.handOver(home);
    expectUnprivilegedReferenceListings(unprivileged, root, home);
  }
}

class NoSearchMounted : public ListingTest {};

// Through FUSE, which leaves permissions to the file system: the counting
// pass-through, run by root here, finds every name, as the reference does.
TEST_P(NoSearchMounted, FoldersListedButNotSearchedAsTheReference) {
  for (const NoSearchCase& c : kNoSearchCases) {
    SCOPED_TRACE(c.name);
    const NoSearchTree tree(c, folder().backing() / "templates");
    storeTemplatesFolder(folder().root() / "templates", {{"logLevel", 6}});
    expectReferenceListings(folder().root() / "templates", kArgs);
  }
}

INSTANTIATE_TEST_SUITE_P(Listing, NoSearchMounted,
                         ::testing::Values(Mode{"Mounted", true, {}},
                                           Mode{"UnknownTypes", true, mounted(false, true)}),
                         modeName);

}  // namespace
}  // namespace Vetra::Test
