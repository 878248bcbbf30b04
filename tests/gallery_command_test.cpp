// `vetra-host gallery` as a user runs it: options, the stored folder, and
// how failures are reported.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_support.h"

namespace fs = boost::filesystem;

namespace Vetra::Test {
namespace {

ProcessResult host(const TempDir& home, std::vector<std::string> args) {
  args.insert(args.begin(), VETRA_HOST_PATH);
  return runProcess(args, {{"HOME", home.path().string()}});
}

TEST(GalleryCommand, RefusesBadOptions) {
  TempDir home;
  const std::vector<std::string> cases[] = {
      {"gallery"},
      {"gallery", "/tmp"},
      {"gallery", "-o"},
      {"gallery", "a", "b", "-o", "x.html"},
      {"gallery", "--images", "-o", "x.html"},
  };
  for (const auto& args : cases) {
    const ProcessResult result = host(home, args);
    EXPECT_EQ(result.exitCode, 2) << args.size();
    EXPECT_NE(result.err.find("usage: vetra-host gallery [DIR] -o FILE "), std::string::npos)
        << result.err;
  }
}

TEST(GalleryCommand, StoresTheFolderAndWritesThePage) {
  TempDir home;
  TempDir templates;
  writeFile(templates.path() / "Letters" / "Offer.dotx", "x");
  writeFile(templates.path() / "Report.docx", "x");
  const fs::path page = home.path() / "gallery.html";

  ProcessResult result = host(home, {"gallery", templates.path().string(), "-o", page.string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, page.string() + ": 2 templates, 1 category, 2 without a preview\n");
  const std::string html = readFile(page);
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("[\"Letters\",\"" + (templates.path() / "Letters").string() + "/\","),
            std::string::npos);

  // The folder stays stored: a second run without DIR lists it again.
  result = host(home, {"get-path"});
  EXPECT_EQ(result.out, templates.path().string() + "\n");
  result = host(home, {"gallery", "--output", page.string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

// "-o -" writes the page to standard output and its summary to standard
// error; --sort name orders the categories before the page is made.
TEST(GalleryCommand, WritesToStandardOutputAndSortsByName) {
  TempDir home;
  TempDir templates;
  writeFile(templates.path() / "Zeta" / "Offer.dotx", "x");
  writeFile(templates.path() / "Alpha" / "Report.docx", "x");
  const ProcessResult result = runProcess(
      {VETRA_HOST_PATH, "gallery", templates.path().string(), "-o", "-", "--sort", "name"},
      {{"HOME", home.path().string()}, {"LC_ALL", "C.UTF-8"}});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_EQ(result.err, "2 templates, 2 categories, 2 without a preview\n");
  // The page's listing data holds the categories as ["name", "folder", ...].
  const size_t alpha = result.out.find("[\"Alpha\",\"");
  const size_t zeta = result.out.find("[\"Zeta\",\"");
  EXPECT_NE(alpha, std::string::npos);
  EXPECT_LT(alpha, zeta);
  EXPECT_FALSE(fs::exists(home.path() / "-"));
}

// The cards of templates that "check" calls broken carry its words: the page
// data holds them as a fifth member of the template; a sound one has four.
TEST(GalleryCommand, MarksTheTemplatesThatCheckCallsBroken) {
  TempDir home;
  TempDir templates;
  fs::copy_file(fs::path(VETRA_SOURCE_DIR) / "examples/templates/Letters/Business/Offer.docx",
                templates.path() / "Good.docx");
  writeFile(templates.path() / "Empty.docx", "");
  writeFile(templates.path() / "Text.xlsx", "x");
  ASSERT_EQ(mkfifo((templates.path() / "Fifo.docx").c_str(), 0600), 0);
  const ProcessResult result =
      host(home, {"gallery", templates.path().string(), "-o", "-", "--sort", "name"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  for (const char* card :
       {"[\"Empty\",\"Empty.docx\",0,-1,\"an empty file\"]",
        "[\"Fifo\",\"Fifo.docx\",0,-1,\"not a regular file\"]", "[\"Good\",\"Good.docx\",0,-1]",
        "[\"Text\",\"Text.xlsx\",1,-1,\"not a zip container (Not a zip archive)\"]"})
    EXPECT_NE(result.out.find(card), std::string::npos) << card;
}

TEST(GalleryCommand, ReportsFailuresAndWritesNothing) {
  TempDir home;
  TempDir work;
  const fs::path page = work.path() / "gallery.html";

  // Nothing stored yet: it says how to store a folder, and nothing else.
  ProcessResult result = host(home, {"gallery", "-o", page.string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "vetra-host: gallery: no templates folder is stored; run vetra-host set-path DIR\n");
  EXPECT_FALSE(fs::exists(page));

  // A templates "folder" that is a file.
  writeFile(work.path() / "file.docx", "x");
  result = host(home, {"gallery", (work.path() / "file.docx").string(), "-o", page.string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "vetra-host: gallery: " + (work.path() / "file.docx").string() + " is not a folder\n");
  EXPECT_FALSE(fs::exists(page));

  // An output file that cannot be written.
  result = host(home, {"gallery", work.path().string(), "-o",
                       (work.path() / "no" / "such" / "x.html").string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("vetra-host: gallery: cannot write "), std::string::npos) << result.err;
}

}  // namespace
}  // namespace Vetra::Test
