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
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
      {"fold case", {true, false, "", "", 0}, DT_REG, 0, 0, 0},
      {"unknown types", {false, true, "", "", 0}, DT_UNKNOWN, ENOENT, 0, 0},
      {"vanish", {false, false, "-gone", "", 0}, DT_REG, ENOENT, ENOENT, 0},
      {"deny", {false, false, "", "-deny", 0}, DT_REG, ENOENT, 0, EACCES},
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

// What a listing does to a folder: lists it, looks at every entry and reads
// every file, folders in turn.
void walkAndRead(const fs::path& folder) {
  for (const auto& [name, type] : listedTypes(folder)) {
    const fs::path entry = folder / name;
    statError(entry);
    if (type == DT_DIR)
      walkAndRead(entry);
    else
      openError(entry);
  }
  readFile(folder / "Sub" / "Note.docx");
}

TEST_F(CountingFsTest, ADelayWaitsInEveryRequestAndCountsTheSame) {
  constexpr unsigned kDelayUs = 1000;
  CountingFs::Counts plain, delayed;
  double seconds = 0;
  {
    const Mount m = mount();
    const CountingFs::Counts start = m.settledCounts();
    walkAndRead(mountpoint());
    plain = m.settledCounts().since(start);
  }
  {
    MountOptions options;
    options.delayUs = kDelayUs;
    const Mount m = mount(options);
    const CountingFs::Counts start = m.settledCounts();
    const auto begun = std::chrono::steady_clock::now();
    walkAndRead(mountpoint());
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    delayed = m.settledCounts().since(start);
  }
  EXPECT_EQ(delayed.describe(), plain.describe());
  // A lookup holds up the call that makes it; a lower bound only, so a busy
  // machine cannot fail it.
  EXPECT_GE(seconds, delayed[Request::lookup] * kDelayUs * 1e-6);
}

TEST_F(CountingFsTest, ServesRequestsOfSeveralThreadsAtOnce) {
  MountOptions options;
  options.delayUs = 25000;
  Mount m = mount(options);
  m.takeMostInFlight();
  // Four threads look at a file each, started together; each waits out a
  // few delays, so their requests overlap even on a busy machine.
  const char* names[] = {"Report.PNG", "Photo-gone.png", "Secret-deny.png", "Sub"};
  std::mutex lock;
  std::condition_variable started;
  bool go = false;
  std::vector<std::thread> threads;
  for (const char* name : names) {
    threads.emplace_back([&, name] {
      {
        std::unique_lock<std::mutex> wait(lock);
        started.wait(wait, [&] { return go; });
      }
      for (int i = 0; i < 3; ++i) statError(mountpoint() / name);
    });
  }
  {
    const std::lock_guard<std::mutex> hold(lock);
    go = true;
  }
  started.notify_all();
  for (std::thread& thread : threads) thread.join();
  EXPECT_GE(m.takeMostInFlight(), 2u);
  EXPECT_EQ(m.takeMostInFlight(), 0u);  // taken: counted afresh from here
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
