#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <climits>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "VetraCore/LogRecord.h"
#include "VetraCore/ModuleSettings.h"
#include "tests/support/process.h"
#include "tests/support/test_support.h"

namespace fs = boost::filesystem;
using nlohmann::json;

namespace Vetra::Test {
namespace {

class ModuleSettingsTest : public ::testing::Test {
 protected:
  fs::path folder() const { return vetraFolder(home_.path()) / "settings"; }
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

// A document nested deeper than 256 levels would crash the next save (and
// any copy of it): it is damaged like one that is not JSON.
TEST_F(ModuleSettingsTest, DocumentNestedDeeperThanTheLimitIsKeptAside) {
  static const struct {
    size_t depth;
    bool kept;
  } cases[] = {{256, true}, {257, false}, {100000, false}};
  for (const auto& c : cases) {
    fs::remove(corrupt());
    const std::string text =
        "{\"a\":" + std::string(c.depth - 1, '[') + std::string(c.depth - 1, ']') + "}";
    writeFile(file(), text);
    settings_.load();
    EXPECT_EQ(settings_.document.is_object(), c.kept) << c.depth;
    EXPECT_EQ(fs::exists(corrupt()), !c.kept) << c.depth;
    if (!c.kept) {
      EXPECT_EQ(readFile(corrupt()), text) << c.depth;
    }
    settings_.document["user"] = "u";
    settings_.save();
  }
}

// A module that cannot use what it loaded keeps that file aside, but never
// a file that another process saved over it meanwhile.
TEST_F(ModuleSettingsTest, KeepAsideMovesOnlyTheFileThatWasLoaded) {
  writeFile(file(), R"({"user":5})");
  settings_.load();
  settings_.keepAside("unusable");
  EXPECT_TRUE(settings_.document.is_null());
  EXPECT_EQ(settings_.damage(), "unusable");
  EXPECT_TRUE(settings_.keptAside());
  EXPECT_EQ(readFile(corrupt()), R"({"user":5})");
  EXPECT_FALSE(fs::exists(file()));

  fs::remove(corrupt());
  writeFile(file(), R"({"user":6})");
  settings_.load();
  Core::IModuleSettings other("M");
  other.document = {{"user", "saved meanwhile"}};
  other.save();
  settings_.keepAside("unusable");
  EXPECT_FALSE(settings_.keptAside());
  EXPECT_FALSE(fs::exists(corrupt()));
  EXPECT_EQ(readFile(file()), R"({"user":"saved meanwhile"})");
}

// Anything but a regular file where the settings file belongs is never read
// (a FIFO would block the reader until someone writes to it) and is moved
// aside like a damaged file, so that the next save puts a file in its place.
TEST_F(ModuleSettingsTest, EntryThatIsNoRegularFileIsKeptAsideWithoutBlocking) {
  alarm(20);  // a blocking open would otherwise hang the test
  enum Kind { fifo, folderEntry, socketEntry };
  for (Kind kind : {fifo, folderEntry, socketEntry}) {
    fs::remove_all(folder());
    fs::create_directories(folder());
    int bound = -1;
    if (kind == fifo) {
      ASSERT_EQ(mkfifo(file().c_str(), 0600), 0);
    }
    if (kind == folderEntry) fs::create_directories(file() / "inside");
    if (kind == socketEntry) {
      bound = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(file().string().size(), sizeof address.sun_path);
      std::strcpy(address.sun_path, file().c_str());
      ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    settings_.document = {{"stale", true}};
    settings_.load();
    EXPECT_TRUE(settings_.document.is_null()) << kind;
    EXPECT_FALSE(fs::exists(fs::symlink_status(file()))) << kind;
    EXPECT_TRUE(fs::exists(fs::symlink_status(corrupt()))) << kind;
    settings_.document = {{"user", "u"}};
    settings_.save();
    EXPECT_TRUE(fs::is_regular_file(file())) << kind;
    if (bound >= 0) close(bound);
  }
  alarm(0);
}

// A save killed before its rename leaves its temporary file; the next save
// removes such leftovers, but never the file of a save that is still going
// on (it holds a lock on it) nor a young one, nor files of other modules.
TEST_F(ModuleSettingsTest, SaveRemovesOnlyTheLeftoversOfDeadSaves) {
  fs::create_directories(folder());
  const auto make = [&](const std::string& name, bool old) {
    const fs::path path = folder() / name;
    writeFile(path, "{\"partial\":");
    if (old) fs::last_write_time(path, std::time(nullptr) - 3600);
    return path;
  };
  const fs::path dead = make("M.json.tmp-a1b2c3", true);
  const fs::path alsoDead = make("M.json.tmp-zzzzzz", true);
  const fs::path young = make("M.json.tmp-d4e5f6", false);
  const fs::path otherModule = make("N.json.tmp-a1b2c3", true);
  const fs::path live = make("M.json.tmp-g7h8i9", true);
  const int liveLock = open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(liveLock, LOCK_EX), 0);

  settings_.document = {{"user", "u"}};
  settings_.save();
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(alsoDead));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(otherModule));
  EXPECT_TRUE(fs::exists(live));
  close(liveLock);
  EXPECT_EQ(readFile(file()), R"({"user":"u"})");
}

// A save whose write fails midway (here at a file size limit) throws and
// leaves the file that was there whole, with no temporary file beside it.
TEST_F(ModuleSettingsTest, SaveThatFailsMidwayKeepsTheOldFile) {
  settings_.document = {{"user", std::string(8192, 'a')}};
  settings_.save();
  const std::string before = readFile(file());
  settings_.document = {{"user", std::string(8192, 'b')}};
  const ProcessResult child = runInChild([&] {
    limitFileSize(4096);
    settings_.save();
    return std::string("saved");
  });
  EXPECT_EQ(child.out.rfind("throw: cannot write settings file", 0), 0u) << child.out;
  EXPECT_EQ(readFile(file()), before);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"M.json"});
}

TEST_F(ModuleSettingsTest, FailuresAreThrownAsFileSystemErrors) {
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
