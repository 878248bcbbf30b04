// The plug-in's own files damaged or replaced by something else (by another
// program, a careless user or a hostile one): requests still answer at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <string>

#include "tests/support/listing_support.h"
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
    if (kind == fifo) ASSERT_EQ(mkfifo(settings().c_str(), 0600), 0);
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

}  // namespace
}  // namespace Vetra::Test
