#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <climits>
#include <sstream>

#include "VetraCore/LogRecord.h"
#include "VetraCore/ModuleSettings.h"
#include "tests/support/test_support.h"

namespace fs = boost::filesystem;
using nlohmann::json;

namespace Vetra::Test {
namespace {

class ModuleSettingsTest : public ::testing::Test {
 protected:
  fs::path folder() const { return home_.path() / ".Vetra" / "settings"; }
  fs::path file() const { return folder() / "M.json"; }
  fs::path corrupt() const { return folder() / "M.json.corrupt"; }

  ScopedHome home_;
  Core::IModuleSettings settings_{"M"};
};

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST_F(ModuleSettingsTest, NothingStoredGivesNullAndInfoLevel) {
  settings_.document = {{"stale", true}};
  settings_.logLevel = 6;
  settings_.load();
  EXPECT_TRUE(settings_.document.is_null());
  EXPECT_EQ(settings_.logLevel, 4);
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(ModuleSettingsTest, SaveWritesAPrivateFileAtomicallyAndLoadReadsItBack) {
  settings_.document = {{"templatesPath", "L3Q="}, {"user", "ü"}};
  settings_.save();
  EXPECT_EQ(modeOf(folder()), 0700u);
  EXPECT_EQ(modeOf(file()), 0600u);
  settings_.document = {{"user", "second"}};
  settings_.save();

  // Only the settings file remains: no temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"M.json"});

  Core::IModuleSettings other("M");
  other.load();
  EXPECT_EQ(other.document, json({{"user", "second"}}));
}

TEST_F(ModuleSettingsTest, SaveTightensAnExistingOpenFolder) {
  fs::create_directories(folder());
  fs::permissions(folder(), fs::perms(0755));
  settings_.document = json::object();
  settings_.save();
  EXPECT_EQ(modeOf(folder()), 0700u);
}

TEST_F(ModuleSettingsTest, LogLevelIsTheIntegerMemberElseInfo) {
  static const struct {
    const char* stored;
    int level;
  } cases[] = {
      {R"({})", 4},
      {R"({"logLevel":6})", 6},
      {R"({"logLevel":0})", 0},
      {R"({"logLevel":2})", 2},
      {R"({"logLevel":-3})", -3},
      {R"({"logLevel":"6"})", 4},
      {R"({"logLevel":5.5})", 4},
      {R"({"logLevel":null})", 4},
      {R"({"logLevel":99999999999})", INT_MAX},
      {R"({"logLevel":-99999999999})", INT_MIN},
      {R"([6])", 4},
  };
  for (const auto& c : cases) {
    writeFile(file(), c.stored);
    settings_.load();
    EXPECT_EQ(settings_.logLevel, c.level) << c.stored;
  }
}

TEST_F(ModuleSettingsTest, InvalidFileIsKeptAsideAndGivesNull) {
  static const char* const invalid[] = {"{\"user\":", "", "{} {}", "// note\n{}",
                                        "{\"a\":\"\xff\"}"};
  for (const char* text : invalid) {
    writeFile(corrupt(), "older");
    writeFile(file(), text);
    settings_.load();
    EXPECT_TRUE(settings_.document.is_null()) << text;
    EXPECT_FALSE(fs::exists(file())) << text;
    EXPECT_EQ(readFile(corrupt()), text);
  }
  // A later save leaves what was kept aside alone.
  settings_.document = {{"user", "u"}};
  settings_.save();
  EXPECT_EQ(readFile(corrupt()), "{\"a\":\"\xff\"}");
}

TEST_F(ModuleSettingsTest, FailuresAreThrownAsFileSystemErrors) {
  // A folder where the file should be: it exists but cannot be read.
  fs::create_directories(file());
  EXPECT_THROW(settings_.load(), fs::filesystem_error);
  EXPECT_TRUE(settings_.document.is_null());
  fs::remove_all(folder());

  // A regular file where the settings folder should be.
  writeFile(folder(), "in the way");
  settings_.document = {{"user", "u"}};
  EXPECT_THROW(settings_.save(), fs::filesystem_error);
  EXPECT_EQ(readFile(folder()), "in the way");
}

TEST(LogRecordPath, PathIsQuotedWithAmpersandEscapes) {
  static const struct {
    const char* path;
    const char* shown;
  } cases[] = {
      {"/t/a b.docx", R"("/t/a b.docx")"},
      {"", R"("")"},
      {R"(/t/say "hi" & go)", R"("/t/say &"hi&" && go")"},
  };
  for (const auto& c : cases) {
    Log::Record record(Log::info, "f", 1);
    record << "file: " << boost::filesystem::path(c.path);
    EXPECT_EQ(record.message(), std::string("file: ") + c.shown) << c.path;
    std::ostringstream libraryForm;
    libraryForm << boost::filesystem::path(c.path);
    EXPECT_EQ(libraryForm.str(), c.shown) << c.path;
  }
}

}  // namespace
}  // namespace Vetra::Test
