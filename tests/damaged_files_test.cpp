// The plug-in's own files damaged or replaced by something else (by another
// program, a careless user or a hostile one): requests still answer at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/listing_support.h"
#include "tests/support/process.h"
#include "tests/support/test_support.h"

namespace fs = boost::filesystem;

namespace Vetra::Test {
namespace {

constexpr char kVersion[] = R"({"method":"version","args":null})";
constexpr char kVersionAnswer[] = R"({"data":"1.0.0","error":null})";

// The lines of `text`, without their line ends.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// The message of an error answer; empty for a success answer.
std::string errorOf(const std::string& answer) {
  const nlohmann::json parsed = nlohmann::json::parse(answer);
  return parsed["error"].is_array() ? parsed["error"][0].get<std::string>() : std::string();
}

// A valid settings document of exactly `size` bytes.
std::string documentOfSize(size_t size) {
  const std::string head = R"({"templatesPath":"L3Q=","x":")";
  return head + std::string(size - head.size() - 2, 'a') + "\"}";
}

class DamagedFiles : public ::testing::Test {
 protected:
  // A request that blocks would otherwise hang the test until CTest gives up.
  void SetUp() override { alarm(30); }
  void TearDown() override { alarm(0); }

  fs::path settings() const { return storedSettingsFile(home_.path()); }
  fs::path corrupt() const { return settings().string() + ".corrupt"; }

  ScopedHome home_;
};

// What stands in the settings file's place, or what it holds, that the
// settings cannot use; each is treated as a damaged file: kept aside as
// .corrupt, one error line names the file and what is wrong, the request
// answers, and the next set saves over the free place.
TEST_F(DamagedFiles, SettingsFileThatCannotBeUsedIsKeptAsideAndRequestsAnswer) {
  constexpr size_t kMaxSize = 1 << 20;  // the documented bound
  static const struct {
    const char* name;
    std::string content;  // what the file holds, when it is a regular file
    const char* why;      // in the log line
  } cases[] = {
      {"not JSON", "{\"templatesPath\": broken", "not valid JSON"},
      {"nested too deep",
       "{\"logLevel\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
       "nested deeper than 256 levels"},
      {"fifo", "", "not a regular file"},
      {"folder", "", "not a regular file"},
      {"folder number", R"({"templatesPath":5,"logLevel":0})",
       R"(key "templatesPath" is of type number, not string)"},
      {"user array", R"({"user":["anna"]})", R"(key "user" is of type array, not string)"},
      {"password object", R"({"pass":{"p":1}})", R"(key "pass" is of type object, not string)"},
      {"picture name boolean", R"({"presentation_default_image_name":false})",
       R"(key "presentation_default_image_name" is of type boolean, not string)"},
      {"array", "[]", "the document is of type array, not object"},
      {"text", R"("x")", "the document is of type string, not object"},
      {"number", "12", "the document is of type number, not object"},
      {"one byte too large", documentOfSize(kMaxSize + 1), "larger than 1048576 bytes"},
      {"200 MB, sparse", "", "larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const fs::path file = storedSettingsFile(home.path());
    fs::create_directories(file.parent_path());
    const std::string name = c.name;
    if (name == "fifo") {
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    } else if (name == "folder") {
      fs::create_directories(file);
    } else if (name == "200 MB, sparse") {
      writeFile(file, "{}");
      fs::resize_file(file, 200'000'000);
    } else {
      writeFile(file, c.content);
    }
    const nlohmann::json set = {{"method", "set_templates_path"},
                                {"args", {{"search_path", toBase64("/t")}, {"user", "u"}}}};
    const ProcessResult run = runProcess({VETRA_HOST_PATH, "--verbose", kVersion, set.dump(),
                                          R"({"method":"get_templates_path","args":null})"},
                                         {{"HOME", home.path().string()}});
    EXPECT_EQ(run.out, std::string(kVersionAnswer) + "\n" +
                           R"({"data":null,"error":["Nothing for do."]})" + "\n" +
                           R"({"data":"L3Q=","error":null})" + "\n");
    const fs::path aside = file.string() + ".corrupt";
    EXPECT_TRUE(fs::exists(fs::symlink_status(aside)));
    if (!c.content.empty()) {
      EXPECT_EQ(readFile(aside), c.content);
    }
    EXPECT_TRUE(fs::is_regular_file(file));
    const std::string log = readFile(logFile(home.path()));
    const std::string line = "Settings file \"" + file.string() + "\" is damaged (" + c.why +
                             "), kept aside as \"" + aside.string() + "\"";
    EXPECT_EQ(countOf(log, line), 1u) << log;
    EXPECT_EQ(countOf(log, " is damaged ("), 1u) << log;
  }
}

// A damaged file that cannot be moved aside (a folder holds the .corrupt
// name) is found again at every load, but logged once; the requests answer.
TEST_F(DamagedFiles, DamagedFileThatCannotBeMovedAsideIsLoggedOnce) {
  writeFile(corrupt() / "kept", "older");
  writeFile(settings(), R"({"user":["anna"]})");
  const ProcessResult run = runProcess({VETRA_HOST_PATH, kVersion, kVersion, kVersion},
                                       {{"HOME", home_.path().string()}});
  EXPECT_EQ(run.out,
            std::string(kVersionAnswer) + "\n" + kVersionAnswer + "\n" + kVersionAnswer + "\n");
  const std::string log = readFile(logFile(home_.path()));
  EXPECT_EQ(countOf(log, "Settings file \"" + settings().string() +
                             "\" is damaged (key \"user\" is of type array, not string), and "
                             "could not be moved aside; the settings start empty"),
            1u)
      << log;
  EXPECT_EQ(countOf(log, " is damaged ("), 1u) << log;
  EXPECT_EQ(readFile(settings()), R"({"user":["anna"]})");
}

// A file of the largest size that is read is read like any other.
TEST_F(DamagedFiles, SettingsFileOfTheLargestSizeIsRead) {
  writeFile(settings(), documentOfSize(1 << 20));
  EXPECT_EQ(request(R"({"method":"get_templates_path","args":null})"),
            R"({"data":"L3Q=","error":null})");
  EXPECT_FALSE(fs::exists(corrupt()));
}

// A file in the way of the default templates folder fails only the listing,
// which needs the folder, with an error that names its path; the other
// requests answer, and a set to another folder repairs it.
TEST_F(DamagedFiles, FileInTheWayOfTheDefaultFolderFailsOnlyTheListing) {
  for (const char* inTheWay : {"editor", "editor/templates"}) {
    SCOPED_TRACE(inTheWay);
    TempDir home;
    const fs::path defaultFolder = vetraFolder(home.path()) / "editor" / "templates";
    writeFile(vetraFolder(home.path()) / inTheWay, "in the way");
    writeFile(storedSettingsFile(home.path()), R"({"templatesPath":"","user":"anna"})");
    const fs::path other = home.path() / "other";
    fs::create_directories(other);
    const nlohmann::json set = {{"method", "set_templates_path"},
                                {"args", {{"search_path", toBase64(other.string())}}}};
    const ProcessResult run =
        runProcess({VETRA_HOST_PATH, kVersion, R"({"method":"get_templates_path","args":null})",
                    R"({"method":"get_templates","args":null})", set.dump(),
                    R"({"method":"get_templates","args":null})"},
                   {{"HOME", home.path().string()}});
    const std::vector<std::string> answers = lines(run.out);
    ASSERT_EQ(answers.size(), 5u) << run.out << run.err;
    EXPECT_EQ(answers[0], kVersionAnswer);
    EXPECT_EQ(answers[1], R"({"data":")" + toBase64(defaultFolder.string()) + R"(","error":null})");
    const std::string error = errorOf(answers[2]);
    EXPECT_EQ(error.rfind("Exception: boost::filesystem::", 0), 0u) << error;
    EXPECT_NE(error.find(": \"" + defaultFolder.string() + "\""), std::string::npos) << error;
    EXPECT_EQ(answers[3], R"({"data":null,"error":["Nothing for do."]})");
    EXPECT_EQ(errorOf(answers[4]), "") << answers[4];
    EXPECT_EQ(readFile(vetraFolder(home.path()) / inTheWay), "in the way");
  }
}

// A FIFO in the log file's place, with or without a reader: the log counts
// as a file that cannot be opened (nothing is written to it), the console
// keeps every line, and the requests answer.
TEST_F(DamagedFiles, LogFileThatIsAFifoIsNeverWrittenNorWaitedFor) {
  for (bool withReader : {false, true}) {
    SCOPED_TRACE(withReader ? "with a reader" : "without a reader");
    TempDir home;
    const fs::path log = home.path() / ".Vetra" / "logs" / "VetraDocumentTemplates.log";
    fs::create_directories(log.parent_path());
    ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
    const int reader = withReader ? open(log.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    const ProcessResult run = runProcess({VETRA_HOST_PATH, "--verbose", kVersion, kVersion},
                                         {{"HOME", home.path().string()}});
    EXPECT_EQ(run.out, std::string(kVersionAnswer) + "\n" + kVersionAnswer + "\n");
    EXPECT_EQ(countOf(run.err, "] VetraDocumentTemplate call.\n"), 2u) << run.err;
    if (reader >= 0) {
      char byte;
      EXPECT_EQ(read(reader, &byte, 1), 0);  // nothing was written into it
      close(reader);
    }
  }
}

}  // namespace
}  // namespace Vetra::Test
