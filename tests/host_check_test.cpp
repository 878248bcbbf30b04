// vetra-host check: a templates folder with one of each problem is reported
// with exactly those, through the real host binary; the bundled example
// folder has none; the check never writes into the folder it reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base64.h"
#include "tests/countingfs/counting_mount.h"
#include "tests/support/deep_tree.h"
#include "tests/support/process.h"
#include "tests/support/test_support.h"
#include "tests/support/text.h"
#include "tests/support/unprivileged.h"
#include "vetra/listing_format.h"

namespace fs = boost::filesystem;
using nlohmann::json;

namespace Vetra::Test {
namespace {

const fs::path kExamples = fs::path(VETRA_SOURCE_DIR) / "examples" / "templates";

// Real files of each kind, from the example folder.
const fs::path kDocument = kExamples / "Letters" / "Business" / "Offer.docx";
const fs::path kSpreadsheet = kExamples / "Budgets" / "Projects" / "Project Budget.xlsx";
const fs::path kPresentation = kExamples / "Presentations" / "Training" / "Workshop.pptx";
const fs::path kPicture = kExamples / "Reports" / "Annual Report.png";

void copyFile(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_option::overwrite_if_exists);
}

// What the folder holds: every path below it with its size and time.
std::map<std::string, std::pair<uintmax_t, std::time_t>> snapshot(const fs::path& root) {
  std::map<std::string, std::pair<uintmax_t, std::time_t>> entries;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied),
       end;
       it != end; ++it) {
    const bool file = fs::is_regular_file(it->status());
    entries[it->path().string()] = {file ? fs::file_size(it->path()) : 0,
                                    fs::last_write_time(it->path())};
  }
  return entries;
}

using Findings = std::set<std::pair<std::string, std::string>>;  // kind, path

Findings findings(const json& list) {
  Findings found;
  for (const json& item : list) {
    found.emplace(item.at("kind"), Core::base64::decode(item.at("path_base64")));
  }
  return found;
}

// The check runs without root's rights, so that a folder without permissions
// cannot be read; the host and the fixture are staged where that user may go.
class HostCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!unprivileged_.skipReason().empty()) GTEST_SKIP() << unprivileged_.skipReason();
    host_ = unprivileged_.stageBuilt(VETRA_HOST_PATH).string();
  }
  ~HostCheck() override {
    boost::system::error_code ignored;
    fs::permissions(root_ / "Private", fs::owner_all, ignored);
  }

  ProcessResult check(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {host_};
    argv.insert(argv.end(), args.begin(), args.end());
    unprivileged_.handOver(root_);
    unprivileged_.handOver(home_);
    return unprivileged_.run(argv, {{"HOME", home_.string()}});
  }

  Unprivileged unprivileged_;
  std::string host_;
  fs::path home_ = unprivileged_.scratch() / "home";
  fs::path root_ = unprivileged_.scratch() / "templates";
};

TEST_F(HostCheck, FindsOneOfEachProblemAndNothingElse) {
  writeFile(root_ / "Private" / "Secret.docx", "x");
  fs::create_directories(home_);
  writeFile(root_ / "Letters" / "Old.png", readFile(kPicture));
  writeFile(root_ / "Letters" / "Empty.docx", "");
  copyFile(kDocument, root_ / "Letters" / "Offer.docx");
  writeFile(root_ / "Letters" / "~$Offer.docx", "lock");
  writeFile(root_ / "Letters" / "Offer.png", "GIF89a not a PNG");
  copyFile(kSpreadsheet, root_ / "Reports" / "Annual.xlsx");
  writeFile(root_ / "Reports" / "Annual.png", "\x89PNG\r\n\x1a\n but nothing after it");
  copyFile(kPresentation, root_ / "Reports" / "Big.pptx");
  writeFile(root_ / "Reports" / "Big.png",
            "\x89PNG\r\n\x1a\n" + std::string(Listing::kMaxFileBytes, 'x'));
  copyFile(kDocument, root_ / "Caf\xe9.dotx");
  copyFile(kDocument, root_ / "Plan.docx");
  copyFile(kDocument, root_ / "Plan.dotx");
  copyFile(kPicture, root_ / "Plan.png");
  unprivileged_.handOver(root_);
  ::chmod((root_ / "Private").c_str(), 0);
  const auto before = snapshot(root_);

  ProcessResult run = check({"check", "--json", root_.string()});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.err, "");
  const json report = json::parse(run.out);
  EXPECT_EQ(findings(report["problems"]), (Findings{
                                              {"unreadable_folder", "Private"},
                                              {"preview_without_template", "Letters/Old.png"},
                                              {"not_a_template", "Letters/Empty.docx"},
                                              {"lock_file", "Letters/~$Offer.docx"},
                                              {"preview_not_png", "Letters/Offer.png"},
                                              {"preview_does_not_decode", "Reports/Annual.png"},
                                              {"preview_too_large", "Reports/Big.png"},
                                              {"name_not_utf8", "Caf\xe9.dotx"},
                                              {"duplicate_title", "Plan.dotx"},
                                          }))
      << run.out;
  // The copies of Offer.docx keep its document title, "Offer".
  EXPECT_EQ(findings(report["notes"]), (Findings{
                                           {"template_without_preview", "Caf\xe9.dotx"},
                                           {"template_without_preview", "Letters/Empty.docx"},
                                           {"document_title_differs", "Caf\xe9.dotx"},
                                           {"document_title_differs", "Plan.docx"},
                                           {"document_title_differs", "Plan.dotx"},
                                       }))
      << run.out;
  EXPECT_EQ(report["templates"], 7);  // Secret.docx stays unseen, as in the listing
  EXPECT_EQ(report["categories"], 2);
  EXPECT_EQ(report["folder"], root_.string());

  // The readable report groups the same findings by problem.
  run = check({"check", root_.string()});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  for (const char* heading :
       {"Folders the listing skips because they cannot be read (1):\n"
        "  Private: Permission denied\n",
        "Previews without a template (1):\n  Letters/Old.png\n",
        "Template files that are not what their ending says (1):\n"
        "  Letters/Empty.docx: an empty file\n",
        "Lock files (1):\n", "Previews that are not PNG files (1):\n",
        "Previews that do not decode (1):\n", "Previews larger than the plug-in reads (1):\n",
        "Names that are not valid UTF-8 (1):\n  Caf\xef\xbf\xbd.dotx\n",
        "Templates with the same title in one category (1):\n"
        "  Plan.dotx: the title \"Plan\" of Plan.docx\n",
        "Note: Templates without a preview", "\n9 problems, 5 notes.\n"}) {
    EXPECT_EQ(countOf(run.out, heading), 1u) << heading << "\n" << run.out;
  }
  EXPECT_EQ(snapshot(root_), before);
}

// The ways a file can fail to be what its ending says.
TEST_F(HostCheck, TemplateFilesThatAreNotWhatTheirEndingSays) {
  writeFile(root_ / "Text.docx", "plain text");
  writeFile(root_ / "Zip.xlsx", "PK\x05\x06" + std::string(18, '\0'));  // an empty zip
  copyFile(kSpreadsheet, root_ / "Sheet.docx");
  copyFile(kDocument, root_ / "Letter.pptx");
  fs::create_directories(root_ / "Folder.potx");
  copyFile(kDocument, root_ / "Fine.dotx");  // a document saved as a template: fine
  copyFile(kPresentation, root_ / "Deck.potx");
  fs::create_directories(home_);
  static const struct {
    const char* path;
    const char* detail;  // how it starts
  } cases[] = {
      {"Folder.potx", "a folder"},
      {"Letter.pptx", "a text document, not a presentation"},
      {"Sheet.docx", "a spreadsheet, not a text document"},
      {"Text.docx", "not a zip container ("},
      {"Zip.xlsx", "a zip container without [Content_Types].xml"},
  };
  const ProcessResult run = check({"check", "--json", root_.string()});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const json problems = json::parse(run.out)["problems"];
  std::map<std::string, std::string> details;
  for (const json& item : problems) {
    EXPECT_EQ(item["kind"], "not_a_template") << item;
    details[item["path"]] = item.value("detail", "");
  }
  EXPECT_EQ(details.size(), std::size(cases)) << run.out;
  for (const auto& c : cases) {
    EXPECT_EQ(details[c.path].rfind(c.detail, 0), 0u) << c.path << ": " << details[c.path];
  }
}

// A PNG file of `width` x `height` pixels by its header, with no pixels:
// what the check reads of a picture before it decodes one.
std::string pngHeader(uint32_t width, uint32_t height) {
  std::string header("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (const uint32_t n : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>(n >> shift & 0xff);
  }
  return header + std::string("\x08\x06\0\0\0", 5) + std::string(4, '\0');  // bad CRC
}

// What the dialog leaves out, or shows as two alike cards, without a word:
// each is reported under its kind, with a detail that says what to do.
TEST_F(HostCheck, WhatTheDialogHidesOrShowsAlike) {
  const std::string nfc =
      "Gesch\xc3\xa4"
      "ftsbrief";  // a composed
  const std::string nfd =
      "Gescha\xcc\x88"
      "ftsbrief";  // a and a combining diaeresis
  for (const std::string& name :
       {nfc + ".docx", nfd + ".dotx", std::string("Brief.docx"), std::string("brief.dotx"),
        std::string("Memo.docx"), std::string("Memo .dotx"), std::string("Fax.docx"),
        std::string("Plan.docx"), std::string("Line\nfeed.docx")}) {
    copyFile(kDocument, root_ / "A" / name);
  }
  copyFile(kPicture, root_ / "A" / "Fax.PNG");
  copyFile(kPicture, root_ / "A" / "plan.png");
  copyFile(kPicture, root_ / "A" / "Logo.PNG");  // no template of that name: left alone
  writeFile(root_ / "A" / "Brief.png", pngHeader(65535, 65535));
  writeFile(root_ / "A" / "Memo.png", pngHeader(2048, 1024));  // large, but not too large
  for (const char* name : {"Old.dotm", "Open.ott", "Binary.dot", "Sheet.XLTM", "Deck.potm"}) {
    writeFile(root_ / "A" / name, "x");
  }
  copyFile(kDocument, root_ / "Elsewhere" / "Linked.docx");
  fs::create_directories(home_);
  fs::create_symlink("../Elsewhere", root_ / "A" / "Folder link");
  fs::create_symlink("../Elsewhere/Linked.docx", root_ / "A" / "File link.docx");  // followed

  static const struct {
    const char* kind;
    std::string path;
    std::string detail;  // how it starts
  } cases[] = {
      {"duplicate_title", "A/" + nfc + ".docx",
       "looks the same as the title \"" + nfd + "\" of " + nfd +
           ".dotx: the same letters in another Unicode form"},
      {"duplicate_title", "A/brief.dotx",
       "looks the same as the title \"Brief\" of Brief.docx: only the letter case differs"},
      {"duplicate_title", "A/Memo.docx",
       "looks the same as the title \"Memo \" of Memo .dotx: only blanks differ"},
      {"preview_name_differs", "A/Fax.PNG",
       "the dialog looks for \"Fax.png\" for Fax.docx: rename the picture to that"},
      {"preview_name_differs", "A/plan.png", "the dialog looks for \"Plan.png\" for Plan.docx"},
      {"kind_not_listed", "A/Old.dotm",
       "a document template with macros; save it as .dotx (without its macros)"},
      {"kind_not_listed", "A/Open.ott", "an OpenDocument text template; save it as .dotx"},
      {"kind_not_listed", "A/Binary.dot", "a document template in the old binary format"},
      {"kind_not_listed", "A/Sheet.XLTM", "a spreadsheet template with macros; save it as .xltx"},
      {"kind_not_listed", "A/Deck.potm", "a presentation template with macros"},
      {"link_to_folder", "A/Folder link", "move the folder here"},
      {"preview_too_many_pixels", "A/Brief.png",
       "65535 x 65535 pixels; the dialog shows previews at about 128 pixels: make it at most "
       "2048 pixels a side"},
      {"name_with_control_character", "A/Line\nfeed.docx",
       "holds the control character 0x0A: rename it"},
  };
  const ProcessResult run = check({"check", "--json", root_.string()});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const json report = json::parse(run.out);
  std::map<std::pair<std::string, std::string>, std::string> found;  // kind, path -> detail
  for (const json& item : report["problems"]) {
    found[{item["kind"], Core::base64::decode(item["path_base64"])}] = item.value("detail", "");
  }
  // Memo.png decodes not: its picture is only a header. That is all.
  found.erase({"preview_does_not_decode", "A/Memo.png"});
  EXPECT_EQ(found.size(), std::size(cases)) << run.out;
  for (const auto& c : cases) {
    const auto it = found.find({c.kind, c.path});
    ASSERT_NE(it, found.end()) << c.kind << " " << c.path << "\n" << run.out;
    EXPECT_EQ(it->second.rfind(c.detail, 0), 0u) << c.path << ": " << it->second;
  }
  EXPECT_EQ(report["templates"], 11);
}

// On a share that ignores case the dialog finds "Fax.PNG" when it asks for
// "Fax.png": the check asks the file system too, and reports the picture
// only where the name matters (outside the share), as the listing shows.
TEST(HostCheckMounts, PreviewOfAnotherCaseOnAShareThatIgnoresCase) {
  std::string why;
  if (!CountingFs::mountsAvailable(&why)) GTEST_SKIP() << why;
  TempDir dir;
  const fs::path root = dir.path() / "templates";
  const fs::path backing = dir.path() / "backing";
  for (const fs::path& folder : {root, backing}) {
    copyFile(kDocument, folder / "Fax.docx");
    copyFile(kPicture, folder / "Fax.PNG");
  }
  fs::create_directories(root / "Share");
  fs::create_directories(dir.path() / "home");
  CountingFs::MountOptions options;
  options.foldCase = true;
  const CountingFs::Mount mount(backing.string(), (root / "Share").string(),
                                (dir.path() / "counts").string(), options);

  const ProcessResult run = runProcess({VETRA_HOST_PATH, "check", "--json", root.string()},
                                       {{"HOME", (dir.path() / "home").string()}});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const json report = json::parse(run.out);
  EXPECT_EQ(findings(report["problems"]), (Findings{{"preview_name_differs", "Fax.PNG"}}))
      << run.out;
  EXPECT_EQ(findings(report["notes"]), (Findings{{"template_without_preview", "Fax.docx"},
                                                 {"document_title_differs", "Fax.docx"},
                                                 {"document_title_differs", "Share/Fax.docx"}}))
      << run.out;
  const ProcessResult listed =
      runProcess({VETRA_HOST_PATH, "list", "--format", "tsv", root.string()},
                 {{"HOME", (dir.path() / "home").string()}});
  EXPECT_NE(listed.out.find("/templates/Fax.docx\t\t"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("/Share/Fax.docx\t" + (root / "Share" / "Fax.png").string()),
            std::string::npos)
      << listed.out;
}

// An empty templates folder is a problem: most often a share that is not
// mounted. A folder with files but no template says so.
TEST_F(HostCheck, TemplatesFolderWithoutTemplates) {
  fs::create_directories(root_);
  fs::create_directories(home_);
  ProcessResult run = check({"check", root_.string()});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.out.find("A templates folder without templates (1):\n"
                         "  .: the folder is empty and nothing is mounted on it: if a network "
                         "share belongs here, mount it\n"),
            std::string::npos)
      << run.out;
  writeFile(root_ / "Notes.txt", "x");
  run = check({"check", root_.string()});
  EXPECT_NE(run.out.find("  .: the folder holds no template that the dialog lists\n"),
            std::string::npos)
      << run.out;
}

// A nightly job: the problems of today written as accepted, the check
// passes until a new one appears, and then names only that one. Names with a
// newline, a backslash and a byte that is not UTF-8 survive the list.
TEST_F(HostCheck, NightlyJobFailsOnlyOnNewProblems) {
  const std::string odd = "Odd\nname \\ \xff.docx";
  writeFile(root_ / "A" / odd, "not a zip");
  writeFile(root_ / "A" / "Old.dotm", "x");
  copyFile(kDocument, root_ / "A" / "Fine.docx");  // a note only
  fs::create_directories(home_);
  const std::string accepted = (home_ / "accepted.txt").string();

  ProcessResult run = check({"check", root_.string(), "--write-accept", accepted});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("\n4 problems (4 accepted), 3 notes.\n"), std::string::npos) << run.out;
  const std::string list = readFile(accepted);
  EXPECT_NE(list.find("\nnot_a_template A/Odd\\x0Aname \\\\ \\xFF.docx\n"), std::string::npos)
      << list;
  run = check({"check", root_.string(), "--accept", accepted, "--problems"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("Note:"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n4 problems (4 accepted).\n"), std::string::npos) << run.out;

  // A new problem fails the job, and --paths -0 names it alone, in full.
  writeFile(root_ / "A" / "~$Fine.docx", "lock");
  run = check({"check", root_.string(), "--accept", accepted, "--problems", "-0"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.out, (root_ / "A" / "~$Fine.docx").string() + std::string(1, '\0'));
  run = check({"check", "--json", "--absolute", root_.string(), "--accept", accepted});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  json report = json::parse(run.out);
  std::map<std::string, std::set<bool>> marked;  // path -> accepted
  for (const json& item : report["problems"]) {
    marked[Core::base64::decode(item["path_base64"])].insert(item["accepted"].get<bool>());
  }
  EXPECT_EQ(marked, (std::map<std::string, std::set<bool>>{
                        {(root_ / "A" / odd).string(), {true}},
                        {(root_ / "A" / "Old.dotm").string(), {true}},
                        {(root_ / "A" / "~$Fine.docx").string(), {false}}}))
      << run.out;

  // A mended problem is counted as gone from the list.
  fs::remove(root_ / "A" / "Old.dotm");
  run = check({"check", root_.string(), "--accept", accepted});
  EXPECT_NE(run.out.find("\n1 accepted problem is no longer found; --write-accept FILE writes "
                         "the list anew.\n"),
            std::string::npos)
      << run.out;

  writeFile(home_ / "broken.txt", "# a comment\nnot_a_template\n");
  run = check({"check", root_.string(), "--accept", (home_ / "broken.txt").string()});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("broken.txt, line 2: not a problem (KIND PATH): 'not_a_template'"),
            std::string::npos)
      << run.err;
}

// A tree deeper than a path may be long: the check walks it to the bottom,
// and list prints it, in little memory. "d" inside "d" kDepth times, with an
// empty template at the bottom.
TEST_F(HostCheck, TreeDeeperThanAPathMayBeLong) {
  constexpr int kDepth = 5000;
  fs::create_directories(root_);
  fs::create_directories(home_);
  makeDeepTree(root_, kDepth, [](int folder, int level) {
    if (level == kDepth) close(openat(folder, "Deep.docx", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  });

  std::string deep;
  for (int depth = 1; depth <= kDepth; ++depth) deep += "d/";
  const ProcessResult run =
      runProcess({VETRA_HOST_PATH, "check", "--json", root_.string()}, {{"HOME", home_.string()}});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const json report = json::parse(run.out);
  EXPECT_EQ(report["templates"], 1);
  EXPECT_EQ(report["categories"], kDepth);
  EXPECT_EQ(findings(report["problems"]), (Findings{{"not_a_template", deep + "Deep.docx"}}));
  const ProcessResult listed =
      runProcess({VETRA_HOST_PATH, "list", "--paths", root_.string()}, {{"HOME", home_.string()}});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.out, root_.string() + "/" + deep + "Deep.docx\n");

  removeDeepTree(root_);
}

// The bundled example folder has no problem, and the stored folder is the
// one checked when no DIR is given.
TEST_F(HostCheck, ExampleFolderHasNoProblem) {
  fs::create_directories(root_);
  for (fs::recursive_directory_iterator it(kExamples), end; it != end; ++it) {
    const fs::path to = root_ / it->path().lexically_relative(kExamples);
    if (fs::is_directory(it->status())) {
      fs::create_directories(to);
    } else {
      copyFile(it->path(), to);
    }
  }
  ProcessResult run =
      runProcess({VETRA_HOST_PATH, "set-path", root_.string()}, {{"HOME", home_.string()}});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto before = snapshot(root_);
  run = runProcess({VETRA_HOST_PATH, "check"}, {{"HOME", home_.string()}});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(
      run.out.find("Templates folder: " + root_.string() + "\n10 templates in 9 categories\n"),
      std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\nNo problems found, 6 notes.\n"), std::string::npos) << run.out;
  EXPECT_EQ(snapshot(root_), before);
}

}  // namespace
}  // namespace Vetra::Test
