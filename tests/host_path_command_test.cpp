// vetra-host set-path and get-path, run as a person runs them: against the
// built plug-in, and against a recording stand-in that shows the requests
// exactly as sent. Nothing here reaches a credential store: the tests run
// without a session bus, so passwords stay in the memory of each process.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/base64.h"
#include "settings/dt_settings.h"
#include "tests/support/process.h"
#include "tests/support/test_support.h"

namespace Vetra::Test {
namespace {

using Core::base64::encode;
using DocumentTemplate::DTSettings;
using nlohmann::json;

struct HostRun {
  int status = -1;
  std::string out;
  std::string err;
};

class HostPathCommand : public ::testing::Test {
 protected:
  HostPathCommand() { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }

  // Runs vetra-host with `arguments` (shell words) in `folder`, with `input`
  // as its standard input.
  HostRun host(const std::string& arguments, const std::string& input = "",
               const std::string& folder = "/") const {
    const ProcessResult result =
        runProcess({"/bin/sh", "-c", "exec \"$0\" " + arguments, VETRA_HOST_PATH},
                   {{"VETRA_RECORDING_PLUGIN_LOG", recorded_.string()}}, input, folder);
    return {result.exitCode, result.out, result.err};
  }

  // The same through the recording stand-in.
  HostRun recordedHost(const std::string& arguments, const std::string& input = "",
                       const std::string& folder = "/") const {
    return host("--plugin '" RECORDING_PLUGIN_PATH "' " + arguments, input, folder);
  }

  // The requests that the stand-in got, one a line.
  std::string recorded() const { return readFile(recorded_); }

  ScopedHome home_;
  TempDir scratch_;
  boost::filesystem::path recorded_ = scratch_.path() / "requests";
};

TEST_F(HostPathCommand, SetPathThenGetPathThroughThePlugin) {
  const std::string folder = home_.path().string() + "/My \"Templates\" & more";
  const HostRun set = host("set-path --create '" + folder + "' --user bob");
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "");
  DTSettings& settings = DTSettings::instance();
  EXPECT_EQ(settings.templatesPath.string(), folder);
  EXPECT_EQ(settings.user, "bob");

  const HostRun get = host("get-path");
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, folder + "\n");
}

TEST_F(HostPathCommand, EmptyFolderSelectsTheDefault) {
  EXPECT_EQ(host("set-path ''").status, 0);
  EXPECT_EQ(host("get-path").out, home_.path().string() + "/.Vetra/editor/templates\n");
}

// The password comes from standard input into "pass", and a relative folder
// is sent as the absolute one below the current folder.
TEST_F(HostPathCommand, SetPathSendsThePasswordFromStandardInput) {
  for (const std::string& input : {std::string("hunter2\n"), std::string("hunter2\r\n")}) {
    writeFile(recorded_, "");
    const HostRun set = recordedHost("set-path templates --create --password --user bob", input,
                                     home_.path().string());
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "");
    EXPECT_EQ(set.err.find("hunter2"), std::string::npos) << set.err;
    const json expected = {{"method", "set_templates_path"},
                           {"args",
                            {{"search_path", encode(home_.path().string() + "/templates")},
                             {"user", "bob"},
                             {"pass", "hunter2"}}}};
    EXPECT_EQ(recorded(), expected.dump() + "\n");
  }
}

TEST_F(HostPathCommand, GetPathReportsAnErrorAnswer) {
  const HostRun get = recordedHost("get-path");
  EXPECT_EQ(get.status, 1);
  EXPECT_EQ(get.out, "");
  EXPECT_NE(get.err.find("Nothing for do."), std::string::npos) << get.err;
}

TEST_F(HostPathCommand, WrongUseSendsNothing) {
  static const char* const cases[] = {
      "set-path",
      "set-path /srv/a /srv/b",
      "set-path /srv/a --user",
      "set-path /srv/a --pass x",
      "set-path / --password",  // nothing on standard input
      "get-path /srv/a",
  };
  for (const char* arguments : cases) {
    SCOPED_TRACE(arguments);
    const HostRun run = recordedHost(arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
  EXPECT_EQ(recorded(), "");
}

}  // namespace
}  // namespace Vetra::Test
