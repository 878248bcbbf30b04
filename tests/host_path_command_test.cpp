// vetra-host set-path and get-path, run as a person runs them. What was
// stored is read back through the linked settings module.
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "settings/dt_settings.h"
#include "tests/support/test_support.h"

namespace Vetra::Test {
namespace {

using DocumentTemplate::DTSettings;

struct HostRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs vetra-host with `arguments` (shell words) in `folder`, with `input`
// as its standard input.
HostRun host(const TempDir& scratch, const std::string& folder, const std::string& arguments,
         const std::string& input = "") {
  const auto in = scratch.path() / "stdin";
  const auto out = scratch.path() / "stdout";
  const auto err = scratch.path() / "stderr";
  writeFile(in, input);
  const std::string command = "cd '" + folder + "' && '" VETRA_HOST_PATH "' " + arguments + " <'" +
                              in.string() + "' >'" + out.string() + "' 2>'" + err.string() + "'";
  HostRun run;
  const int status = std::system(command.c_str());
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = readFile(out);
  run.err = readFile(err);
  return run;
}

TEST(HostPathCommand, SetPathWithUserAndPasswordThenGetPath) {
  ScopedHome home;
  TempDir scratch;
  const std::string folder = home.path().string() + "/My \"Templates\" & more";
  const HostRun set = host(scratch, "/", "set-path '" + folder + "' --user bob --password",
                       "hunter2\n");
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "");
  EXPECT_EQ(set.err.find("hunter2"), std::string::npos);

  DTSettings& settings = DTSettings::instance();
  EXPECT_EQ(settings.templatesPath.string(), folder);
  EXPECT_EQ(settings.user, "bob");
  EXPECT_EQ(settings.pass, "hunter2");

  const HostRun get = host(scratch, "/", "get-path");
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, folder + "\n");
}

TEST(HostPathCommand, RelativeFolderIsStoredAsAbsolute) {
  ScopedHome home;
  TempDir scratch;
  const HostRun set = host(scratch, home.path().string(), "set-path templates");
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(DTSettings::instance().templatesPath.string(), home.path().string() + "/templates");
}

TEST(HostPathCommand, EmptyFolderSelectsTheDefault) {
  ScopedHome home;
  TempDir scratch;
  EXPECT_EQ(host(scratch, "/", "set-path ''").status, 0);
  const HostRun get = host(scratch, "/", "get-path");
  EXPECT_EQ(get.out, home.path().string() + "/.Vetra/editor/templates\n");
}

TEST(HostPathCommand, WrongUseStoresNothing) {
  ScopedHome home;
  TempDir scratch;
  static const struct {
    const char* arguments;
    const char* input;
  } cases[] = {
      {"set-path", ""},
      {"set-path /srv/a /srv/b", ""},
      {"set-path /srv/a --user", ""},
      {"set-path /srv/a --pass x", ""},
      {"set-path /srv/a --password", ""},  // no password on standard input
      {"get-path /srv/a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const HostRun run = host(scratch, "/", c.arguments, c.input);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
  EXPECT_EQ(DTSettings::instance().templatesPath.string(), "");
}

}  // namespace
}  // namespace Vetra::Test
