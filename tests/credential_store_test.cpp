#include "settings/credential_store.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdlib>
#include <regex>

#include "core/base64.h"
#include "plugin/dispatcher.h"
#include "tests/support/process.h"
#include "tests/support/secret_service.h"
#include "tests/support/test_support.h"
#include "tests/support/text.h"

namespace fs = boost::filesystem;
using namespace Vetra::DocumentTemplate;

namespace Vetra::Test {
namespace {

// A store in memory that counts what it is asked and can be made to fail.
struct FakeStore final : ICredentialStore {
  struct State {
    std::map<std::string, std::string> entries;
    int lookups = 0;
    int writes = 0;
    bool failing = false;
  };
  explicit FakeStore(State& state) : state(state) {}

  std::optional<std::string> lookup(const std::string& module, const std::string& key) override {
    ++state.lookups;
    if (state.failing) throw CredentialStoreError("no D-Bus session bus");
    auto it = state.entries.find(module + "/" + key);
    if (it == state.entries.end()) return std::nullopt;
    return it->second;
  }
  void store(const std::string& module, const std::string& key,
             const std::string& secret) override {
    ++state.writes;
    if (state.failing) throw CredentialStoreError("no D-Bus session bus");
    if (secret.empty()) {
      state.entries.erase(module + "/" + key);
    } else {
      state.entries[module + "/" + key] = secret;
    }
  }
  State& state;
};

TEST(PasswordKeeper, LooksUpOncePerModuleAndWritesOnlyChanges) {
  FakeStore::State state;
  state.entries["A/pass"] = "a1";
  PasswordKeeper keeper(std::make_unique<FakeStore>(state));

  EXPECT_EQ(keeper.get("A"), "a1");
  EXPECT_EQ(keeper.get("A"), "a1");
  EXPECT_EQ(keeper.get("B"), std::nullopt);
  EXPECT_EQ(state.lookups, 2);

  keeper.set("A", "a1");  // what was read: no write
  keeper.set("B", "");    // no entry counts as the empty password
  EXPECT_EQ(state.writes, 0);

  keeper.set("A", "a2");
  keeper.set("A", "a2");  // what was last written
  EXPECT_EQ(state.writes, 1);
  EXPECT_EQ(state.entries["A/pass"], "a2");
  EXPECT_EQ(keeper.get("A"), "a2");

  keeper.set("A", "");  // the empty password removes the entry
  EXPECT_EQ(state.writes, 2);
  EXPECT_EQ(state.entries.count("A/pass"), 0u);
  EXPECT_EQ(keeper.get("A"), "");

  // A module never looked up is written without a lookup first.
  keeper.set("C", "c1");
  EXPECT_EQ(state.lookups, 2);
  EXPECT_EQ(state.entries["C/pass"], "c1");
  EXPECT_EQ(keeper.storeCalls(), 5u);
}

TEST(PasswordKeeper, UnreachableStoreKeepsPasswordsInMemoryAndIsNotAskedAgain) {
  FakeStore::State state;
  state.failing = true;
  PasswordKeeper keeper(std::make_unique<FakeStore>(state));

  EXPECT_EQ(keeper.get("A"), std::nullopt);
  EXPECT_FALSE(keeper.storeAvailable());
  keeper.set("A", "in-memory");
  EXPECT_EQ(keeper.get("A"), "in-memory");
  EXPECT_EQ(keeper.get("B"), std::nullopt);
  EXPECT_EQ(state.lookups + state.writes, 1);
  EXPECT_TRUE(state.entries.empty());
}

TEST(SecretServiceStore, StoresLooksUpAndClears) {
  VETRA_REQUIRE_SECRET_SERVICE();
  ScopedModule module;
  auto store = makeSecretServiceStore();
  EXPECT_EQ(store->lookup(module.name(), "pass"), std::nullopt);
  store->store(module.name(), "pass", "s3cr\xc3\xa9t");
  EXPECT_EQ(store->lookup(module.name(), "pass"), "s3cr\xc3\xa9t");
  EXPECT_EQ(store->lookup(module.name(), "other"), std::nullopt);
  store->store(module.name(), "pass", "");
  EXPECT_EQ(store->lookup(module.name(), "pass"), std::nullopt);
}

TEST(SecretServiceStore, FailsAtOnceWithoutASessionBus) {
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_THROW(makeSecretServiceStore()->lookup("M", "pass"), CredentialStoreError);
}

// A request that does not change the password never calls the store; the
// one lookup of the process happens at the first request.
TEST(SecretServiceStore, VersionRequestsMakeNoStoreCall) {
  VETRA_REQUIRE_SECRET_SERVICE();
  ScopedHome home;
  writeFile(storedSettingsFile(home.path()), R"({"templatesPath":"L3Q=","user":"u"})");
  std::string answer;
  ASSERT_TRUE(executeJson(R"({"method":"version","args":null})", answer));
  const auto afterFirst = passwordKeeper().storeCalls();
  EXPECT_EQ(afterFirst, 1u);
  for (int i = 0; i < 5; ++i) {
    answer.clear();
    ASSERT_TRUE(executeJson(R"({"method":"version","args":null})", answer));
  }
  EXPECT_EQ(passwordKeeper().storeCalls(), afterFirst);
}

// Without a D-Bus session the plug-in keeps answering, and its log carries
// one error line about the store, though the first lookup happens before
// the logger exists.
TEST(SecretServiceStore, PluginWithoutSessionBusLogsOneErrorLine) {
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("XDG_RUNTIME_DIR");
  ScopedHome home;
  writeFile(storedSettingsFile(home.path()), R"({"templatesPath":"L3Q=","user":"u"})");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(request(R"({"method":"version","args":null})"), R"({"data":"1.0.0","error":null})");
  }
  const std::string log = readFile(logFile(home.path()));
  EXPECT_EQ(countOf(log, "Credential store unavailable"), 1u) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(" ERROR [^\n]*Credential store unavailable")))
      << log;
}

// A Secret Service that owns its bus name but never answers, or a locked
// keyring whose unlock prompt nobody answers, holds no request for longer
// than the store's time-out: the call that waits gives up, the process keeps
// passwords in memory, and no later request asks the store again.
TEST(SecretServiceStore, ServiceThatNeverAnswersHoldsNoRequest) {
  static const struct {
    const char* option;
    const char* call;  // the call that waits: the first one of the process
  } cases[] = {
      {"--silent-service", "secret service lookup: no answer within 1000 ms"},
      // A lookup finds nothing in the locked keyring; storing needs it unlocked.
      {"--locked-keyring", "secret service store: no answer within 1000 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    ScopedHome home;
    const fs::path settings = home.path() / ".Vetra" / "settings" / "VetraDocumentTemplates.json";
    writeFile(settings, R"({"templatesPath":"L3Q=","user":"u"})");
    const std::string setPath =
        R"({"method":"set_templates_path","args":{"search_path":"L3U=","user":"u","pass":"p"}})";
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult run =
        runProcess({VETRA_PYTHON3, VETRA_SOURCE_DIR "/tests/support/silent_secret_service.py",
                    c.option, "--", VETRA_HOST_PATH, R"({"method":"version","args":null})", setPath,
                    setPath, R"({"method":"get_templates_path","args":null})"});
    const auto took = std::chrono::steady_clock::now() - start;
    // (The host tool's exit code is not looked at: the unanswered store is the
    // plug-in's business here.)
    EXPECT_EQ(countOf(run.out, R"({"data":"1.0.0","error":null})"), 1u) << run.out << run.err;
    EXPECT_EQ(countOf(run.out, R"({"data":"L3U=","error":null})"), 1u) << run.out;
    // D-Bus's own time-out would be 25 s for each step of a call to a silent
    // service, and an unanswered prompt would wait for good.
    EXPECT_LT(took, std::chrono::seconds(10));
    const std::string log =
        readFile(home.path() / ".Vetra" / "logs" / "VetraDocumentTemplates.log");
    EXPECT_EQ(countOf(log, "Credential store unavailable"), 1u) << log;
    EXPECT_EQ(countOf(log, c.call), 1u) << log;
    EXPECT_EQ(readFile(settings).find("\"pass\""), std::string::npos);
  }
}

}  // namespace
}  // namespace Vetra::Test
