// Runs checks and programs without root's rights, for the cases that root's
// rights would hide (files and folders without permissions). As root they run
// as the account "nobody"; as an ordinary user with that user's own rights.
// The unprivileged user may not reach the clone (a home folder of mode 0700),
// so a test stages what it runs and reads into a scratch folder that everyone
// may enter. For the test's main thread only.
#pragma once

#include <sys/types.h>

#include <boost/filesystem/path.hpp>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_support.h"

namespace Vetra::Test {

class Unprivileged {
 public:
  // Makes the scratch folder and looks up the unprivileged account.
  Unprivileged();

  // Empty when the case can run here, else the reason it cannot (root
  // without an account to drop to, or a temporary folder that the account
  // cannot enter); VETRA_UNPRIVILEGED_OR_SKIP skips with it.
  const std::string& skipReason() const { return skipReason_; }

  // A scratch folder (mode 0755, removed with this object) for the fixtures
  // that the unprivileged user reads.
  const boost::filesystem::path& scratch() const { return scratch_.path(); }

  // Copies `built` (a file or a folder with its content) of the build tree
  // to the same place below scratch()/"build", readable by everyone and
  // executable where it was; returns the copy's path. Programs staged with
  // the folders they load from keep finding them ($ORIGIN-relative); the
  // host tool is staged with its private library.
  boost::filesystem::path stageBuilt(const boost::filesystem::path& built);

  // Gives `root` and everything below it to the unprivileged user (as root;
  // an ordinary user owns them already).
  void handOver(const boost::filesystem::path& root) const;

  // Runs `argv` as the unprivileged user, as runProcess() does. Throws
  // std::runtime_error, saying why, when the program did not start: the user
  // cannot reach it or a staged file, rights not dropped, a library missing.
  ProcessResult run(const std::vector<std::string>& argv,
                    const std::map<std::string, std::optional<std::string>>& env = {}) const;

  // Runs `check` in a child process as the unprivileged user and returns what
  // it returned; a throw becomes "throw: " and its message. A child that
  // could not drop root's rights or that died is a test failure, with "".
  std::string inChild(const std::function<std::string()>& check) const;

 private:
  TempDir scratch_;
  std::vector<boost::filesystem::path> staged_;  // the files stageBuilt() copied
  std::string skipReason_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace Vetra::Test

// Declares `name`, an Unprivileged, in a test body and skips the test with the
// reason when it cannot run here.
#define VETRA_UNPRIVILEGED_OR_SKIP(name) \
  ::Vetra::Test::Unprivileged name;      \
  if (!name.skipReason().empty()) GTEST_SKIP() << name.skipReason()
