// The counting pass-through file system that the listing's tests and
// benchmark list through: each mode does what the listing's tests rely on,
// the counts follow the requests, and nothing is left mounted or running.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "tests/countingfs/counting_mount.h"
#include "tests/support/test_support.h"

namespace fs = boost::filesystem;

namespace Vetra::Test {
namespace {

using CountingFs::Mount;
using CountingFs::MountOptions;
using CountingFs::Request;

// The type each entry of `folder` is listed with.
std::map<std::string, unsigned char> listedTypes(const fs::path& folder) {
  std::map<std::string, unsigned char> types;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return types;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") types[name] = entry->d_type;
  }
  closedir(dir);
  return types;
}

// 0 when `path` can be looked up, else the errno value.
int statError(const fs::path& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? 0 : errno;
}

int openError(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

bool mounted(const fs::path& folder) {
  std::ifstream mounts("/proc/mounts");
  for (std::string line; std::getline(mounts, line);) {
    if (line.find(" " + folder.string() + " ") != std::string::npos) return true;
  }
  return false;
}

class CountingFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!CountingFs::mountsAvailable(&why)) GTEST_SKIP() << why;
    writeFile(backing() / "Report.PNG", "png");
    writeFile(backing() / "Sub" / "Note.docx", "doc");
    writeFile(backing() / "Photo-gone.png", "png");
    writeFile(backing() / "Secret-deny.png", "png");
    fs::create_directory(mountpoint());
  }

  fs::path backing() const { return base_.path() / "backing"; }
  fs::path mountpoint() const { return base_.path() / "mount"; }

  Mount mount(const MountOptions& options = {}) const {
    return Mount(backing().string(), mountpoint().string(), (base_.path() / "counts").string(),
                 options);
  }

 private:
  TempDir base_;
};

TEST_F(CountingFsTest, ModesChangeWhatTheListingMeets) {
  const struct {
    const char* name;
    MountOptions options;
    unsigned char listedType;  // of "Report.PNG"
    int lowerCaseLookup;       // of "report.png"
    int vanishedLookup;        // of "Photo-gone.png", listed all the same
    int deniedOpen;            // of "Secret-deny.png", looked up all the same
  } cases[] = {
      {"plain", {}, DT_REG, ENOENT, 0, 0},
      {"fold case", {true, false, "", ""}, DT_REG, 0, 0, 0},
      {"unknown types", {false, true, "", ""}, DT_UNKNOWN, ENOENT, 0, 0},
      {"vanish", {false, false, "-gone", ""}, DT_REG, ENOENT, ENOENT, 0},
      {"deny", {false, false, "", "-deny"}, DT_REG, ENOENT, 0, EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Mount m = mount(c.options);
    const std::map<std::string, unsigned char> types = listedTypes(mountpoint());
    ASSERT_EQ(types.size(), 4u);
    EXPECT_EQ(types.at("Report.PNG"), c.listedType);
    EXPECT_EQ(types.count("Photo-gone.png"), 1u);
    EXPECT_EQ(statError(mountpoint() / "report.png"), c.lowerCaseLookup);
    EXPECT_EQ(statError(mountpoint() / "Photo-gone.png"), c.vanishedLookup);
    EXPECT_EQ(statError(mountpoint() / "Secret-deny.png"), 0);
    EXPECT_EQ(openError(mountpoint() / "Secret-deny.png"), c.deniedOpen);
    EXPECT_EQ(readFile(mountpoint() / "Sub" / "Note.docx"), "doc");
  }
}

TEST_F(CountingFsTest, CountsEveryRequestItServes) {
  const Mount m = mount();
  const CountingFs::Counts start = m.settledCounts();
  listedTypes(mountpoint() / "Sub");
  const CountingFs::Counts listed = m.settledCounts().since(start);
  EXPECT_EQ(listed[Request::opendir], 1u);
  EXPECT_GE(listed[Request::readdir], 1u);
  EXPECT_EQ(listed[Request::releasedir], 1u);
  EXPECT_EQ(listed[Request::open], 0u);

  const CountingFs::Counts before = m.settledCounts();
  EXPECT_EQ(readFile(mountpoint() / "Sub" / "Note.docx"), "doc");
  const CountingFs::Counts read = m.settledCounts().since(before);
  // No entry is kept: both names of the path are looked up again.
  EXPECT_GE(read[Request::lookup], 2u);
  EXPECT_EQ(read[Request::open], 1u);
  EXPECT_GE(read[Request::read], 1u);
  EXPECT_EQ(read[Request::release], 1u);
  EXPECT_EQ(read.total(),
            m.settledCounts().since(before).total());  // reading the counts costs none
}

TEST_F(CountingFsTest, EndsUnmountedAndWritesThrough) {
  {
    const Mount m = mount();
    EXPECT_TRUE(mounted(mountpoint()));
    writeFile(mountpoint() / "default.png", "written");
    fs::rename(mountpoint() / "default.png", mountpoint() / "Sub" / "moved.png");
  }
  EXPECT_FALSE(mounted(mountpoint()));
  EXPECT_EQ(readFile(backing() / "Sub" / "moved.png"), "written");
  EXPECT_TRUE(fs::is_empty(mountpoint()));
}

}  // namespace
}  // namespace Vetra::Test
