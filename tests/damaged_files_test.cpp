// The plug-in's own files damaged or replaced by something else (by another
// program, a careless user or a hostile one): requests still answer at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <string>

#include "tests/support/listing_support.h"
#include "tests/support/process.h"
#include "tests/support/test_support.h"

namespace fs = boost::filesystem;

namespace Vetra::Test {
namespace {

constexpr char kVersion[] = R"({"method":"version","args":null})";
constexpr char kVersionAnswer[] = R"({"data":"1.0.0","error":null})";

class DamagedFiles : public ::testing::Test {
 protected:
  // A request that blocks would otherwise hang the test until CTest gives up.
  void SetUp() override { alarm(30); }
  void TearDown() override { alarm(0); }

  fs::path settings() const { return storedSettingsFile(home_.path()); }
  fs::path corrupt() const { return settings().string() + ".corrupt"; }

  ScopedHome home_;
};

// What stands in the settings file's place; each is treated as a damaged
// file: kept aside as .corrupt, and the request answers.
TEST_F(DamagedFiles, SettingsFileThatCannotBeUsedIsKeptAsideAndRequestsAnswer) {
  enum Kind { nestedTooDeep, fifo, folder };
  for (Kind kind : {nestedTooDeep, fifo, folder}) {
    fs::remove_all(home_.path() / ".Vetra");
    fs::create_directories(settings().parent_path());
    if (kind == nestedTooDeep) {
      writeFile(settings(),
                "{\"logLevel\":" + std::string(100000, '[') + std::string(100000, ']') + "}");
    }
    if (kind == fifo) {
      ASSERT_EQ(mkfifo(settings().c_str(), 0600), 0);
    }
    if (kind == folder) fs::create_directories(settings());
    EXPECT_EQ(request(kVersion), kVersionAnswer) << kind;
    EXPECT_TRUE(fs::exists(fs::symlink_status(corrupt()))) << kind;
    // A change is saved over the free place.
    const nlohmann::json set = {
        {"method", "set_templates_path"},
        {"args", {{"search_path", toBase64("/t")}, {"user", "u"}, {"pass", ""}}}};
    request(set.dump());
    EXPECT_EQ(requestJson({{"method", "get_templates_path"}, {"args", nullptr}})["data"],
              toBase64("/t"))
        << kind;
    EXPECT_TRUE(fs::is_regular_file(settings())) << kind;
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
