/*
 * Checks which paths follow from HOME and which folders initialization leaves on disk. HOME
 * belongs to the whole process, so each test holds a ScopedHome while it runs. The path tests then
 * set or unset the variable themselves, while the creation tests work below the ScopedHome's own
 * path.
 */
#include "core/vetra_home.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cstdlib>

#include "tests/support/test_support.h"

namespace fs = boost::filesystem;

namespace Vetra::Test {
namespace {

TEST(VetraHome, RootAndLogsFolderFollowHome) {
  static const struct {
    const char* home;
    const char* root;
  } cases[] = {
      {"/Users/user", "/Users/user/.Vetra"},
      {"/Users/user/", "/Users/user/.Vetra"},
      {"", ".Vetra"},
  };
  ScopedHome restore;
  for (const auto& c : cases) {
    setenv("HOME", c.home, 1);
    // Compared as strings, because path equality goes element by element and would not notice a
    // doubled slash after "/Users/user/".
    EXPECT_EQ(Core::getVetraHomePath().string(), c.root) << "HOME=" << c.home;
    EXPECT_EQ(Core::getLogsFolder().string(), std::string(c.root) + "/logs") << "HOME=" << c.home;
  }
}

TEST(VetraHome, UnsetHomeFallsBackToTheAccountEntry) {
  ScopedHome restore;
  unsetenv("HOME");
  const passwd* entry = getpwuid(getuid());
  // Ends the test here when the account has no entry, before `entry` is dereferenced.
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(Core::getVetraHomePath(), fs::path(entry->pw_dir) / ".Vetra");
}

TEST(VetraHome, InitCreatesTheFourFoldersAndKeepsExistingOnes) {
  ScopedHome home;
  Core::VetraInit();
  const fs::path root = home.path() / ".Vetra";
  for (const char* name : {"logs", "editor", "cache", "tmp"}) {
    EXPECT_TRUE(fs::is_directory(root / name)) << name;
  }
  // The marker file shows that the second call leaves an existing folder's contents alone, not
  // merely that the folder exists afterwards.
  writeFile(root / "cache" / "kept", "x");
  Core::VetraInit();
  EXPECT_EQ(readFile(root / "cache" / "kept"), "x");
}

// A regular file in the way stops the creation at that folder; the folders
// after it are not attempted, and nothing is thrown.
TEST(VetraHome, InitStopsSilentlyAtTheFirstFolderThatFails) {
  static const struct {
    const char* blocker;
    std::vector<const char*> made;
    std::vector<const char*> missing;
  } cases[] = {
      {"logs", {}, {"editor", "cache", "tmp"}},
      {"editor", {"logs"}, {"cache", "tmp"}},
      {"tmp", {"logs", "editor", "cache"}, {}},
  };
  for (const auto& c : cases) {
    ScopedHome home;
    const fs::path root = home.path() / ".Vetra";
    writeFile(root / c.blocker, "not a folder");
    EXPECT_NO_THROW(Core::VetraInit()) << c.blocker;
    EXPECT_TRUE(fs::is_regular_file(root / c.blocker)) << c.blocker;
    for (const char* name : c.made) EXPECT_TRUE(fs::is_directory(root / name)) << c.blocker;
    // With "editor" blocked, "logs" exists already, while "cache" and "tmp" must be absent.
    for (const char* name : c.missing) EXPECT_FALSE(fs::exists(root / name)) << c.blocker;
  }
}

}  // namespace
}  // namespace Vetra::Test
