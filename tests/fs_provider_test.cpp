// The file-system provider over real temporary folders: its listing text,
// read back into the reference tree.
#include "catalogue/providers/fs_provider.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/base64.h"
#include "tests/support/process.h"
#include "tests/support/provider_listing.h"
#include "tests/support/reference_tree.h"
#include "tests/support/test_support.h"
#include "tests/support/unprivileged.h"

namespace Vetra::Test {
namespace {

namespace fs = boost::filesystem;
using DocumentTemplate::DocumentTypes;
using DocumentTemplate::Providers::FSProvider;

// The head of a preview given as data. Tests compare with this text alone where a preview exists
// but yields no bytes.
const std::string kDataPrefix = "data:image/png;base64,";

// Goes through the provider's JSON text, so a check covers the writing of the listing as well as
// the walk. Exceptions of the provider and of the JSON parser pass straight to the caller, which
// the EXPECT_THROW checks rely on.
TemplateUnitList listing(const fs::path& root, DocumentTypes types = DocumentTypes::All,
                         bool images = false) {
  return treeOfListing(nlohmann::json::parse(providerListing(root, types, images)));
}

// Every template as "category/path|title", in tree order.
std::vector<std::string> entries(const TemplateUnitList& list, const std::string& path = "") {
  // A node's own templates come before those of its subfolders. The path grows by one category a
  // level, and "/" is put only between two names: "Letters", then "Letters/Business". Templates of
  // the root keep the empty path and read "|top".
  std::vector<std::string> out;
  for (const TemplateUnit& unit : list.templates) out.push_back(path + "|" + unit.title);
  for (const auto& child : list.subcategory) {
    const auto below =
        entries(*child, path.empty() ? child->category : path + "/" + child->category);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

// Directory order differs between systems, so most checks compare sorted entries. The order is by
// bytes: "/" comes before "|", and "|" after the letters but before "~". So "L/M|c" precedes
// "L|b", then comes "|a", and "~$tmp|t" is last.
std::vector<std::string> sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

// A set, because the filter checks care only which titles appear and not in which order the system
// listed them.
std::set<std::string> titles(const TemplateUnitList& list) {
  std::set<std::string> out;
  for (const TemplateUnit& unit : list.templates) out.insert(unit.title);
  return out;
}

// The first template titled `title` anywhere in the tree, or null.
const TemplateUnit* find(const TemplateUnitList& list, const std::string& title) {
  // Searches depth first, a node's own templates before its subfolders. The pointer goes into
  // `list`, so callers keep the tree in a variable for as long as they use the result.
  for (const TemplateUnit& unit : list.templates) {
    if (unit.title == title) return &unit;
  }
  for (const auto& child : list.subcategory) {
    if (const TemplateUnit* unit = find(*child, title)) return unit;
  }
  return nullptr;
}

// The names in `folder` in the order in which the system lists them.
std::vector<std::string> listed(const fs::path& folder) {
  // Left unsorted on purpose: it is the reference for the order of the walk.
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder), end; it != end; ++it)
    names.push_back(it->path().filename().native());
  return names;
}

// Every line ends in a newline, the last one too, and no lines give an empty text. Child processes
// hand their results back in this form.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// Separates three outcomes: a missing folder is created with its parents and lists as empty, a
// path that cannot become a folder throws in the constructor, and a regular file throws only in
// the walk.
TEST(FSProvider, EmptyAndMissingFolders) {
  TempDir dir;
  EXPECT_TRUE(entries(listing(dir.path())).empty());

  const fs::path missing = dir.path() / "new" / "templates";
  EXPECT_TRUE(entries(listing(missing)).empty());
  EXPECT_TRUE(fs::is_directory(missing));

  EXPECT_THROW(FSProvider{fs::path()}, fs::filesystem_error);
  writeFile(dir.path() / "file", "x");
  // "file" is a regular file, so no folder can be created below it.
  EXPECT_THROW(FSProvider(dir.path() / "file" / "below"), fs::filesystem_error);

  // A file as the templates folder: made, but the walk refuses it.
  try {
    // A plain try block instead of EXPECT_THROW, because the error code and the path in the
    // exception are checked too.
    listing(dir.path() / "file");
    ADD_FAILURE() << "a file was walked as a folder";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code().value(), ENOTDIR);
    EXPECT_EQ(e.path1(), dir.path() / "file");
  }
}

// The longest name a folder entry may have, ending in "docx" without a dot:
// its preview's name would be too long to exist, which is no error.
TEST(FSProvider, PreviewNameTooLongToExist) {
  TempDir dir;
  // 251 + 4 = 255 bytes, the usual limit for one name on Linux. A name without a dot gets ".png"
  // appended for its preview, which makes 259, so the lookup fails with an error other than "not
  // found".
  const std::string name = std::string(251, 'n') + "docx";
  writeFile(dir.path() / name, "x");
  const TemplateUnitList list = listing(dir.path());
  ASSERT_EQ(list.templates.size(), 1u);
  EXPECT_EQ(list.templates[0].title, name);
  EXPECT_EQ(list.templates[0].image, "");
}

// The last four characters decide, whatever their case and with or without a dot before them:
// "mydocx" counts, while "ocx" is too short. Names starting with "~$" are left out, but
// "~Report.docx" stays. The title is the name up to its last dot, so "Plan.2024.xlsx" gives
// "Plan.2024", ".docx" gives an empty title and "docx" stays whole.
TEST(FSProvider, SelectsByLowerCasedLastFourCharacters) {
  TempDir dir;
  for (const char* name :
       {"Report.DOCX", "Letter.dotx", "~Report.docx", "~$Report.docx", "~$REPORT.DOCX", "mydocx",
        ".docx", "docx", "ocx", "Plan.2024.xlsx", "Sheet.XLTX", "Deck.pptx", "Deck2.PotX",
        "notes.txt", "Report.png", "Report.pdf", "Report.docx.bak", "Report.doc"})
    writeFile(dir.path() / name, "x");

  // Filter values are plain ints so that values outside the known kinds can be cast as well. 0
  // selects all kinds and 1, 2 and 4 one kind each. They are no bit mask: 3 does not mean 1 and 2
  // together but matches nothing, like -1 and 8.
  const struct {
    int types;
    std::set<std::string> titles;
  } cases[] = {
      {0,
       {"Report", "Letter", "~Report", "mydocx", "", "docx", "Plan.2024", "Sheet", "Deck",
        "Deck2"}},
      {1, {"Report", "Letter", "~Report", "mydocx", "", "docx"}},
      {2, {"Plan.2024", "Sheet"}},
      {4, {"Deck", "Deck2"}},
      {3, {}},
      {-1, {}},
      {8, {}},
  };
  for (const auto& c : cases) {
    const TemplateUnitList list = listing(dir.path(), static_cast<DocumentTypes>(c.types));
    EXPECT_EQ(titles(list), c.titles) << "filter " << c.types;
    EXPECT_TRUE(list.subcategory.empty()) << "filter " << c.types;
  }
}

// An entry's name is judged before it matters that it is a folder, so "Archive.docx" gives a
// template "Archive" in the root and also a category holding "inner". The "~$" start only keeps a
// name from being a template: "~$skipped.pptx" has no entry of its own, yet its content is listed.
TEST(FSProvider, FoldersAreJudgedByNameAndWalkedInto) {
  TempDir dir;
  writeFile(dir.path() / "Archive.docx" / "inner.docx", "x");
  writeFile(dir.path() / "~$tmp" / "t.xlsx", "x");
  writeFile(dir.path() / "~$skipped.pptx" / "kept.pptx", "x");
  EXPECT_EQ(sorted(entries(listing(dir.path()))),
            (std::vector<std::string>{"Archive.docx|inner", "|Archive", "~$skipped.pptx|kept",
                                      "~$tmp|t"}));
}

// A folder becomes a node only if a matching template lies somewhere below it. "Empty" has no
// template of its own but is kept for "deeper/slides", and "Other/x/y" keeps two levels that hold
// nothing else.
TEST(FSProvider, CategoriesOnlyOnTheWayToTemplatesInWalkOrder) {
  TempDir dir;
  const fs::path& root = dir.path();
  writeFile(root / "Letters" / "Business" / "a.docx", "x");
  writeFile(root / "Letters" / "Private" / "b.docx", "x");
  writeFile(root / "Letters" / "Private" / "c.dotx", "x");
  writeFile(root / "Letters" / "notes.txt", "x");
  writeFile(root / "Empty" / "notes.txt", "x");
  writeFile(root / "Empty" / "deeper" / "slides.pptx", "x");
  writeFile(root / "Other" / "x" / "y" / "d.xlsx", "x");
  writeFile(root / "top.potx", "x");

  const TemplateUnitList list = listing(root, DocumentTypes::All);
  EXPECT_EQ(
      sorted(entries(list)),
      (std::vector<std::string>{"Empty/deeper|slides", "Letters/Business|a", "Letters/Private|b",
                                "Letters/Private|c", "Other/x/y|d", "|top"}));

  // Children in the order the walk reached them, which is the system's.
  std::vector<std::string> expected;
  // "top.potx" is the only entry of the root that is not a folder, and each folder there leads to
  // a template, so the remaining names are exactly the expected children.
  for (const auto& name : listed(root))
    if (name != "top.potx") expected.push_back(name);
  std::vector<std::string> actual;
  for (const auto& child : list.subcategory) actual.push_back(child->category);
  EXPECT_EQ(actual, expected);

  // `actual` was filled from `subcategory` in one pass, so a position in one is valid in the
  // other.
  const auto letters =
      list.subcategory[std::find(actual.begin(), actual.end(), "Letters") - actual.begin()];
  EXPECT_TRUE(letters->templates.empty());
  std::vector<std::string> letterChildren;
  for (const auto& child : letters->subcategory) letterChildren.push_back(child->category);
  std::vector<std::string> expectedLetters = listed(root / "Letters");
  // "notes.txt" is neither a folder nor a template and so has no node. The two remaining names
  // must keep the order of the system.
  expectedLetters.erase(std::find(expectedLetters.begin(), expectedLetters.end(), "notes.txt"));
  EXPECT_EQ(letterChildren, expectedLetters);

  // Filtered to documents, folders holding only other kinds give no node.
  EXPECT_EQ(
      sorted(entries(listing(root, DocumentTypes::Documents))),
      (std::vector<std::string>{"Letters/Business|a", "Letters/Private|b", "Letters/Private|c"}));
}

// Without images as data, `url` and `image` are both base64 of a full path. The preview's name is
// the template's with the last extension replaced by ".png", or with ".png" appended if there is
// no dot. The match is case-sensitive, so "Case.PNG" is no preview of "Case.docx".
TEST(FSProvider, UrlsAndPreviewPaths) {
  TempDir dir;
  const fs::path& root = dir.path();
  for (const char* name :
       {"Report.docx", "Report.png", "Plain.docx", "Plan.2024.xlsx", "Plan.2024.png", "mydocx",
        "mydocx.png", ".docx", ".png", "Case.docx", "Case.PNG", "sub/Inner.pptx", "sub/Inner.png",
        "Folder.docx", "Linked.docx", "Dangling.docx"})
    writeFile(root / name, "png");
  // As a path, a folder with the preview's name counts like a file, for only its existence is
  // asked. Asked for as data, the same situation throws, as PreviewsAsData shows.
  fs::create_directory(root / "Folder.png");
  // Links as previews: the listing cannot tell, the file system is asked.
  fs::create_symlink("Report.png", root / "Linked.png");
  // The link's name is in the folder but its target is not, so the template must come out without
  // an image.
  fs::create_symlink("nowhere.png", root / "Dangling.png");

  const TemplateUnitList list = listing(root);
  const struct {
    const char* title;
    const char* url;
    const char* preview;  // empty: no image
  } cases[] = {
      {"Report", "Report.docx", "Report.png"},
      {"Plain", "Plain.docx", ""},
      {"Plan.2024", "Plan.2024.xlsx", "Plan.2024.png"},
      {"mydocx", "mydocx", "mydocx.png"},
      {"", ".docx", ".png"},
      {"Case", "Case.docx", ""},
      {"Inner", "sub/Inner.pptx", "sub/Inner.png"},
      {"Folder", "Folder.docx", "Folder.png"},
      {"Linked", "Linked.docx", "Linked.png"},
      {"Dangling", "Dangling.docx", ""},
  };
  for (const auto& c : cases) {
    const TemplateUnit* unit = find(list, c.title);
    // An assertion that ends the test, since the next lines dereference the pointer.
    ASSERT_NE(unit, nullptr) << c.title;
    EXPECT_EQ(Core::base64::decode(unit->url), (root / c.url).native()) << c.title;
    // An empty `preview` must stay an empty text: joining it to the root and encoding that would
    // give the root's own path.
    const std::string preview = *c.preview ? Core::base64::encode((root / c.preview).native()) : "";
    EXPECT_EQ(unit->image, preview) << c.title;
  }
}

TEST(FSProvider, PreviewsAsData) {
  TempDir dir;
  // The length is given because the bytes contain a NUL, at which a plain C string would end. All
  // ten bytes have to reach the base64 text.
  const std::string picture("\x89PNG\r\n\x1a\n\0\xff", 10);
  writeFile(dir.path() / "Report.docx", "x");
  writeFile(dir.path() / "Report.png", picture);
  writeFile(dir.path() / "Plain.docx", "x");
  writeFile(dir.path() / "Empty.docx", "x");
  writeFile(dir.path() / "Empty.png", "");

  const TemplateUnitList list = listing(dir.path(), DocumentTypes::Documents, true);
  ASSERT_NE(find(list, "Report"), nullptr);
  EXPECT_EQ(find(list, "Report")->image, kDataPrefix + Core::base64::encode(picture));
  EXPECT_EQ(find(list, "Plain")->image, "");
  // An empty preview file gives the prefix with nothing after it, whereas a template without a
  // preview gives an empty image. The two cases have to stay distinguishable.
  EXPECT_EQ(find(list, "Empty")->image, kDataPrefix);

  // A folder named like the preview cannot be read as one.
  fs::create_directory(dir.path() / "Plain.png");
  EXPECT_THROW(listing(dir.path(), DocumentTypes::All, true), fs::filesystem_error);
}

// The lone bytes 0xE9, 0xFF and 0xFE are not valid UTF-8, which the JSON parser insists on. The
// names must still come back byte for byte in category, title and url.
TEST(FSProvider, NamesThatAreNotUtf8) {
  TempDir dir;
  const std::string folder = "caf\xe9";
  const std::string file = "\xff\xfe.docx";
  writeFile(dir.path() / folder / file, "x");
  writeFile(dir.path() / "r\xe9sum\xe9.dotx", "x");

  const TemplateUnitList list = listing(dir.path());
  EXPECT_EQ(sorted(entries(list)), (std::vector<std::string>{"caf\xe9|\xff\xfe", "|r\xe9sum\xe9"}));
  const TemplateUnit* unit = find(list, "\xff\xfe");
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(Core::base64::decode(unit->url), (dir.path() / folder / file).native());
}

// A link is judged by its name alone. "link" and "up" give nothing, "Linked.docx" gives a template
// but no category, and "out" from the outside folder must not appear.
TEST(FSProvider, LinksAreListedButNotFollowed) {
  TempDir dir;
  const fs::path root = dir.path() / "root";
  writeFile(dir.path() / "outside" / "out.docx", "x");
  writeFile(root / "sub" / "in.docx", "x");
  fs::create_directory_symlink(dir.path() / "outside", root / "link");
  fs::create_directory_symlink(dir.path() / "outside", root / "Linked.docx");
  // Points from "sub" back to the root, so a walk that followed links would go round in circles.
  fs::create_directory_symlink("..", root / "sub" / "up");
  fs::create_symlink("self.xlsx", root / "self.xlsx");  // resolving it loops
  // Two links that point at each other: neither leads to a file, yet both are listed, because
  // listing a name needs no target.
  fs::create_symlink("b.pptx", root / "a.pptx");
  fs::create_symlink("a.pptx", root / "b.pptx");

  EXPECT_EQ(sorted(entries(listing(root))),
            (std::vector<std::string>{"sub|in", "|Linked", "|a", "|b", "|self"}));
}

// A templates folder given with "/" at its end is the same folder.
TEST(FSProvider, TrailingSeparatorsGiveTheSameTree) {
  TempDir dir;
  const std::string root = dir.path().native();
  writeFile(dir.path() / "a.docx", "x");
  writeFile(dir.path() / "a.png", "x");
  writeFile(dir.path() / "L" / "b.docx", "x");
  writeFile(dir.path() / "L" / "b.png", "x");
  writeFile(dir.path() / "L" / "M" / "c.docx", "x");
  const std::vector<std::string> expected = {"L/M|c", "L|b", "|a"};

  // The url keeps the folder's text as given and adds "/" only if that does not end in one. With
  // "//" the result is root + "//a.docx", not a shortened path.
  for (const std::string suffix : {"", "/", "//"}) {
    const std::string given = root + suffix;
    const TemplateUnitList list = listing(given);
    EXPECT_EQ(sorted(entries(list)), expected) << given;
    const std::string separator = suffix.empty() ? "/" : "";
    EXPECT_EQ(Core::base64::decode(find(list, "a")->url), given + separator + "a.docx");
    EXPECT_EQ(Core::base64::decode(find(list, "c")->url), given + separator + "L/M/c.docx");
    for (const char* title : {"a", "b"}) {
      // Compared as files and not as text, so the preview's path may spell the separators
      // differently from the given folder.
      const fs::path preview = Core::base64::decode(find(list, title)->image);
      EXPECT_TRUE(
          fs::equivalent(preview, dir.path() / (title == std::string("a") ? "a.png" : "L/b.png")))
          << preview;
    }
  }
}

// The file-system root itself, seen through a chroot into a fresh folder.
TEST(FSProvider, FileSystemRootGivesFolderNamesBelowIt) {
  // The chroot happens in a child process, so the test process keeps its own root.
  if (geteuid() != 0) GTEST_SKIP() << "chroot needs root rights";
  TempDir dir;
  writeFile(dir.path() / "a.docx", "x");
  writeFile(dir.path() / "a.png", "x");
  writeFile(dir.path() / "L" / "b.docx", "x");
  writeFile(dir.path() / "L" / "M" / "c.docx", "x");

  for (const char* root : {"/", "//"}) {
    const std::string result = runInChild([&] {
                                 // chroot leaves the current folder where it was, so chdir has to
                                 // follow to bring the child inside the new root.
                                 if (chroot(dir.path().c_str()) != 0 || chdir("/") != 0)
                                   return std::string("chroot failed");
                                 const TemplateUnitList list = listing(root);
                                 const TemplateUnit* a = find(list, "a");
                                 return joinLines(sorted(entries(list))) +
                                        Core::base64::decode(a->url) + " " +
                                        Core::base64::decode(a->image);
                               }).out;
    // The url repeats the root as given, while the preview's path starts with a single "/": for
    // "//" the last line is "//a.docx /a.png". Categories start below the root, as "L" and "L/M".
    EXPECT_EQ(result, "L/M|c\nL|b\n|a\n" + std::string(root) + "a.docx /a.png") << root;
  }
}

// Lets the process open exactly `spare` more descriptors: the holes below
// the highest open one are filled first, as the lowest free one is taken.
void allowOnlyMoreDescriptors(rlim_t spare) {
  // The iterator's own descriptor is among those listed and is closed after the loop. With 0 to 2
  // open it may take 3, so highest is 3; the loop below fills 3 again and stops at 4.
  int highest = -1;
  for (fs::directory_iterator it("/proc/self/fd"), end; it != end; ++it)
    highest = std::max(highest, std::stoi(it->path().filename().native()));
  for (;;) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // A number above `highest` means that no hole is left. That descriptor is closed again, but
    // those in the holes stay open for the rest of the process, or they would add to the spare
    // ones.
    if (fd < 0 || fd > highest) {
      if (fd >= 0) close(fd);
      break;
    }
  }
  rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  // The limit is one more than the largest permitted number. With `highest` 3 and 9 to spare it
  // becomes 13, which leaves 4 to 12.
  limit.rlim_cur = static_cast<rlim_t>(highest + 1) + spare;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// A chain of folders 30 deep, each with a template and its preview and an
// empty folder beside the next one, which its parent's descriptor is needed
// for on the way back: the walk keeps eight folders open at most (the
// templates folder among them), and one more while it opens the next.
TEST(FSProvider, KeepsEightFoldersOpenAtMostAtAnyDepth) {
  TempDir dir;
  fs::path folder = dir.path();
  for (int depth = 0; depth < 30; ++depth) {
    // Templates lie at depths 0 to 29. The last "d" created stays empty and so adds no entry.
    writeFile(folder / "T.docx", "x");
    writeFile(folder / "T.png", "x");
    fs::create_directory(folder / "e");
    folder /= "d";
    fs::create_directory(folder);
  }
  const ProcessResult listed = runInChild([&] {
    // Eight kept open plus one being opened. This runs in a child because the limit applies to the
    // whole process and would hamper later tests.
    allowOnlyMoreDescriptors(8 + 1);
    return joinLines(sorted(entries(listing(dir.path()))));
  });
  std::vector<std::string> expected;
  std::string category;
  for (int depth = 0; depth < 30; ++depth) {
    // Depth 0 gives "|T", depth 1 "d|T" and depth 2 "d/d|T".
    expected.push_back(category + "|T");
    category += category.empty() ? "d" : "/d";
  }
  EXPECT_EQ(listed.out, joinLines(sorted(expected)));
}

// A folder that may not be read is no error, unlike a regular file given as the templates folder.
// It leaves no category, and nothing below it appears.
TEST(FSProvider, FoldersWithoutReadPermissionAreWalkedAsEmpty) {
  VETRA_UNPRIVILEGED_OR_SKIP(unprivileged);
  const fs::path root = unprivileged.scratch() / "root";
  writeFile(root / "open" / "a.docx", "x");
  writeFile(root / "closed" / "b.docx", "x");
  writeFile(root / "closed" / "inner" / "c.docx", "x");
  writeFile(root / "d.docx", "x");
  // Permissions go only after the files are in place, since creating them needs access to the
  // folder. The listing runs in an unprivileged child, because root would read the folder all the
  // same.
  fs::permissions(root / "closed", fs::no_perms);
  const fs::path shut = unprivileged.scratch() / "shut";
  writeFile(shut / "e.docx", "x");
  fs::permissions(shut, fs::no_perms);

  const auto run = [&unprivileged](const fs::path& folder) {
    return unprivileged.inChild([folder] { return joinLines(sorted(entries(listing(folder)))); });
  };
  EXPECT_EQ(run(root), "open|a\n|d\n");
  // The same rule holds for the templates folder itself, which then lists as empty.
  EXPECT_EQ(run(shut), "");
}

// A preview that exists but may not be opened looks like an empty one: the listing goes on and the
// image is the bare prefix. Only a folder in its place raises an error.
TEST(FSProvider, UnreadablePreviewGivesThePrefixAlone) {
  VETRA_UNPRIVILEGED_OR_SKIP(unprivileged);
  const fs::path dir = unprivileged.scratch();
  writeFile(dir / "Report.docx", "x");
  writeFile(dir / "Report.png", "png");
  fs::permissions(dir / "Report.png", fs::no_perms);

  const std::string image = unprivileged.inChild([&] {
    const TemplateUnitList list = listing(dir, DocumentTypes::All, true);
    return find(list, "Report")->image;
  });
  EXPECT_EQ(image, kDataPrefix);
}

}  // namespace
}  // namespace Vetra::Test
