// vetra-host set-path and get-path, run as a person runs them: against the
// built plug-in, and against a recording stand-in that shows the requests
// exactly as sent. The tests run without a session bus, so passwords stay in
// the memory of each process, except where a case gives the host a Secret
// Service of its own (tests/support/silent_secret_service.py): one that
// answers, one that never does, or a keyring that stays locked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/base64.h"
#include "settings/dt_settings.h"
#include "tests/support/process.h"
#include "tests/support/secret_service.h"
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
  HostPathCommand() {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_RUNTIME_DIR");
  }

  // Runs vetra-host with `arguments` (shell words) in `folder`, with `input`
  // as its standard input.
  HostRun host(const std::string& arguments, const std::string& input = "",
               const std::string& folder = "/") const {
    const ProcessResult result =
        runProcess({"/bin/sh", "-c", "exec \"$0\" " + arguments, VETRA_HOST_PATH},
                   {{"VETRA_RECORDING_PLUGIN_LOG", recorded_.string()}}, input, folder);
    return {result.exitCode, result.out, result.err};
  }

  // The same with the Secret Service that `service` names (an option of
  // silent_secret_service.py), or without any when it is empty.
  HostRun hostWithService(const std::string& service, const std::string& arguments,
                          const std::string& input = "") const {
    if (service.empty()) return host(arguments, input);
    const ProcessResult result =
        runProcess({VETRA_PYTHON3, VETRA_SOURCE_DIR "/tests/support/silent_secret_service.py",
                    service, "--", "/bin/sh", "-c", "exec \"$0\" " + arguments, VETRA_HOST_PATH},
                   {}, input, "/");
    return {result.exitCode, result.out, result.err};
  }

  // The settings file of the plug-in, parsed; null when there is none.
  json storedSettings() const {
    const std::string text = readFile(storedSettingsFile(home_.path()));
    return text.empty() ? json() : json::parse(text);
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
    const json storage = {{"method", "get_password_storage"}, {"args", json::object()}};
    EXPECT_EQ(recorded(), expected.dump() + "\n" + storage.dump() + "\n");
  }
}

// The answer to the set is "Nothing for do." wherever the password went:
// set-path --password asks the plug-in whether a credential store kept it,
// and fails when none did, at every log level (at 0 and 1 the plug-in logs
// nothing about the store).
TEST_F(HostPathCommand, SetPathWithPasswordFailsWhenNoStoreKeptIt) {
  static const struct {
    const char* service;
    int logLevel;
    int status;
  } cases[] = {
      {"", 0, 1},
      {"", 1, 1},
      {"", 4, 1},
      {"", 6, 1},
      {"--silent-service", 0, 1},
      {"--locked-keyring", 1, 1},
      {"--unlocked-keyring", 0, 0},
      {"--unlocked-keyring", 4, 0},
  };
  const std::string password = "pw-" + boost::filesystem::unique_path().string();
  const std::string folder = home_.path().string() + "/templates";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " at log level " + std::to_string(c.logLevel));
    writeFile(storedSettingsFile(home_.path()), json{{"logLevel", c.logLevel}}.dump());
    const HostRun set = hostWithService(c.service, "set-path --create '" + folder + "' --password",
                                        password + "\n");
    EXPECT_EQ(set.status, c.status) << set.err;
    if (c.status != 0) {
      // (A locked keyring's cancelled call may add a line of GLib's before it.)
      EXPECT_NE(set.err.find("vetra-host: set-path: the folder is stored, but the password could "
                             "not be stored in a credential store"),
                std::string::npos)
          << set.err;
      EXPECT_NE(set.err.find(": it would last only for this process\n"), std::string::npos)
          << set.err;
    }
    EXPECT_EQ(storedSettings()["templatesPath"], encode(folder));
    EXPECT_EQ(filesContaining(home_.path(), password), std::vector<std::string>{});
  }
}

// A clear-text "pass" that an older version left in the settings leaves the
// file only once a credential store holds it: requests that save without a
// store keep it there, and the next process still finds it.
TEST_F(HostPathCommand, PlainPasswordStaysInTheFileUntilAStoreTakesIt) {
  static const struct {
    const char* service;
    const char* arguments;
    bool keptInFile;
  } cases[] = {
      // The empty stored folder makes the first request save the default one.
      {"", R"('{"method":"version","args":null}')", true},
      {"", "set-path / --user anna", true},
      {"--locked-keyring", "set-path / --user anna", true},
      {"--unlocked-keyring", "set-path / --user anna", false},
  };
  const std::string storageRequest = R"('{"method":"get_password_storage","args":null}')";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " " + c.arguments);
    writeFile(storedSettingsFile(home_.path()),
              R"({"templatesPath":"","user":"old","pass":"old-plain"})");
    const HostRun run = hostWithService(c.service, c.arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    const json stored = storedSettings();
    EXPECT_NE(stored["templatesPath"], "");  // saved
    EXPECT_EQ(stored.value("pass", json()), c.keptInFile ? json("old-plain") : json()) << stored;
    if (c.keptInFile) {
      EXPECT_EQ(host(storageRequest).out, R"({"data":"settings file","error":null})"
                                          "\n");
    }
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
