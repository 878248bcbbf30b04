/*
 * Checks how stored settings are read, completed and written back, using real files below a
 * scratch home folder. A test typically writes a JSON document with store(), reads it through
 * DTSettings, and compares both the members and the file it finds afterwards. The earlier tests go
 * through the shared instance(), while the password tests build an object, or start a probe
 * process, for a module name of their own. Passwords are looked for in the Secret Service and in
 * the files below the home, since they belong only in the former.
 */
#include "settings/dt_settings.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "core/base64.h"
#include "plugin/dispatcher.h"
#include "settings/credential_store.h"
#include "tests/support/process.h"
#include "tests/support/secret_service.h"
#include "tests/support/test_support.h"

namespace fs = boost::filesystem;
using nlohmann::json;
using Vetra::DocumentTemplate::DTSettings;

namespace Vetra::Test {
namespace {

class DTSettingsTest : public ::testing::Test {
 protected:
  // The default module has to be the one instance() reads, because tests on the shared object
  // store and reread without naming a module. The password tests pass their own name and so get a
  // separate file.
  fs::path settingsFile(const std::string& module = "VetraDocumentTemplates") const {
    return storedSettingsFile(home_.path(), module);
  }
  void store(const json& document, const std::string& module = "VetraDocumentTemplates") const {
    writeFile(settingsFile(module), document.dump());
  }
  // Reads the disk at the time of the call, so it shows what a save wrote and not what an object
  // holds in memory. Text that is no JSON makes the parse throw, which fails the test.
  json stored(const std::string& module = "VetraDocumentTemplates") const {
    return json::parse(readFile(settingsFile(module)));
  }
  fs::path defaultFolder() const { return vetraFolder(home_.path()) / "editor" / "templates"; }

  // GoogleTest builds a new fixture for each test, so a new home exists before the test body runs.
  ScopedHome home_;
};

TEST_F(DTSettingsTest, NothingStoredGivesEmptyMembersAndDefaultImageNames) {
  DTSettings& settings = DTSettings::instance();
  EXPECT_TRUE(settings.templatesPath.empty());
  EXPECT_TRUE(settings.user.empty());
  EXPECT_TRUE(settings.pass.empty());
  EXPECT_EQ(settings.documentDefaultImageName, "default.png");
  EXPECT_EQ(settings.spreadsheetDefaultImageName, "default.png");
  EXPECT_EQ(settings.presentationDefaultImageName, "default.png");
  EXPECT_FALSE(fs::exists(settingsFile()));
}

TEST_F(DTSettingsTest, InstanceIsOneObjectReloadedAtEveryCall) {
  store({{"templatesPath", Core::base64::encode("/first")}});
  DTSettings& first = DTSettings::instance();
  EXPECT_EQ(first.templatesPath, "/first");
  // The next instance() call has to replace this value, because the file stored below names the
  // user "u".
  first.user = "changed without saving";
  store({{"templatesPath", Core::base64::encode("/second")}, {"user", "u"}});
  DTSettings& second = DTSettings::instance();
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(second.templatesPath, "/second");
  EXPECT_EQ(second.user, "u");
}

TEST_F(DTSettingsTest, StoredTemplatesPathIsBase64OfTheBytes) {
  // dump() throws on strings that are not UTF-8, so a path like this one can only go into the file
  // as Base64. Comparing string() with the bytes shows that nothing is converted on the way.
  const std::string bytes = "/t/Vorlagen \xe4\xff";  // not valid UTF-8 on purpose
  store({{"templatesPath", Core::base64::encode(bytes)}});
  EXPECT_EQ(DTSettings::instance().templatesPath.string(), bytes);

  // Text that is not Base64 is not rejected.
  store({{"templatesPath", "L3Q=!!!"}});
  // Only the absence of an exception is checked; which path comes out is left open.
  EXPECT_NO_THROW(DTSettings::instance());
}

// A missing key differs from an empty one: it leaves the member of the shared object alone, and
// the default folder is not created.
TEST_F(DTSettingsTest, AbsentTemplatesPathKeepsTheCurrentValue) {
  DTSettings& settings = DTSettings::instance();
  settings.templatesPath = "/kept";
  store({{"user", "u"}});
  EXPECT_EQ(DTSettings::instance().templatesPath, "/kept");
  EXPECT_FALSE(fs::exists(defaultFolder()));
}

// With an empty path, instance() itself creates the default folder and saves its path in Base64;
// the test calls no save().
TEST_F(DTSettingsTest, EmptyTemplatesPathSelectsAndStoresTheDefaultFolder) {
  store({{"templatesPath", ""}, {"user", "alice"}, {"extra", 1}});
  DTSettings& settings = DTSettings::instance();
  EXPECT_EQ(settings.templatesPath, defaultFolder());
  EXPECT_TRUE(fs::is_directory(defaultFolder()));
  const json saved = stored();
  EXPECT_EQ(saved["templatesPath"], Core::base64::encode(defaultFolder().string()));
  // The save that records the default folder keeps the stored user name.
  EXPECT_EQ(saved["user"], "alice");
  // A key unknown to the settings survives, so a save has to build on the loaded document and not
  // start from an empty one.
  EXPECT_EQ(saved["extra"], 1);
  EXPECT_EQ(settings.user, "alice");
}

// Names are read from the keys ending in "_name" but saved under the keys without it. An empty
// name counts as none, so "default.png" is used and also saved.
TEST_F(DTSettingsTest, ImageNamesAreReadFromTheNameKeysOnly) {
  store({{"document_default_image_name", "doc.png"},
         {"spreadsheet_default_image_name", ""},
         {"presentation_default_image", "ignored.png"}});
  DTSettings& settings = DTSettings::instance();
  EXPECT_EQ(settings.documentDefaultImageName, "doc.png");
  EXPECT_EQ(settings.spreadsheetDefaultImageName, "default.png");
  EXPECT_EQ(settings.presentationDefaultImageName, "default.png");

  settings.save();
  const json saved = stored();
  EXPECT_EQ(saved["document_default_image"], "doc.png");
  EXPECT_EQ(saved["spreadsheet_default_image"], "default.png");
  EXPECT_EQ(saved["document_default_image_name"], "doc.png");  // left as it was
  EXPECT_FALSE(saved.contains("pass"));
}

// A document that is no object can only come from the caller (load() keeps
// such a file aside): saving it persists nothing.
TEST_F(DTSettingsTest, SaveOverADocumentThatIsNoObjectPersistsNothing) {
  store({{"templatesPath", Core::base64::encode("/t")}});
  DTSettings& settings = DTSettings::instance();
  // Swaps the loaded document for an array, which has no string keys to set, so save() throws.
  // Comparing the whole file afterwards shows that the stored text was not partly rewritten.
  settings.document = json::array({1, 2});
  EXPECT_THROW(settings.save(), json::type_error);
  EXPECT_EQ(stored(), json({{"templatesPath", Core::base64::encode("/t")}}));
}

// The request alone causes the file to be read. Its text must then be found byte for byte under
// the same name with ".corrupt" appended.
TEST_F(DTSettingsTest, CorruptSettingsFileIsKeptAsideAndTheRequestStillAnswers) {
  writeFile(settingsFile(), "{\"templatesPath\": broken");
  std::string answer;
  EXPECT_TRUE(executeJson(R"({"method":"version","args":null})", answer));
  EXPECT_EQ(answer, R"({"data":"1.0.0","error":null})");
  EXPECT_EQ(readFile(settingsFile().string() + ".corrupt"), "{\"templatesPath\": broken");
}

// The password never goes into the settings file; a plain "pass" left there
// by an older version is taken once and then moved into the store.
TEST_F(DTSettingsTest, PlainPasswordInTheDocumentMovesIntoTheStore) {
  VETRA_REQUIRE_SECRET_SERVICE();
  ScopedModule module;
  store({{"templatesPath", Core::base64::encode("/t")}, {"user", "u"}, {"pass", "old-plain"}},
        module.name());
  // A separate object, loaded by hand, keeps the shared instance out of this. The password is
  // available right after load(), but the move into the store is checked only after save().
  DTSettings settings(module.name());
  settings.load();
  EXPECT_EQ(settings.pass, "old-plain");
  settings.save();
  EXPECT_FALSE(stored(module.name()).contains("pass"));
  EXPECT_EQ(module.storedPassword(), "old-plain");
  EXPECT_TRUE(filesContaining(home_.path(), "old-plain").empty());
}

// The empty path makes load() save on its own. That save must not put an empty password over the
// stored one, so the store is read again at the end.
TEST_F(DTSettingsTest, DefaultFolderSaveKeepsTheStoredPassword) {
  VETRA_REQUIRE_SECRET_SERVICE();
  ScopedModule module;
  module.storePassword("kept-secret");
  store({{"templatesPath", ""}, {"user", "alice"}}, module.name());
  DTSettings settings(module.name());
  settings.load();
  EXPECT_EQ(settings.pass, "kept-secret");
  EXPECT_EQ(stored(module.name())["user"], "alice");
  EXPECT_EQ(module.storedPassword(), "kept-secret");
}

// Folder, user and password come back in a second process, the password
// only through the Secret Service.
TEST_F(DTSettingsTest, RoundTripAcrossTwoProcesses) {
  VETRA_REQUIRE_SECRET_SERVICE();
  ScopedModule module;
  // The random part keeps the search through the files from matching any other text.
  const std::string password = "pw-" + fs::unique_path().string();
  const ProcessResult saved =
      runProcess({VETRA_SETTINGS_PROBE_PATH, "save", module.name(), "/srv/tpl", "bob", password});
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  EXPECT_TRUE(json::parse(saved.out)["storeAvailable"].get<bool>());

  // Only the module name is passed this time, so the values in the report have to come from
  // storage.
  const ProcessResult loaded = runProcess({VETRA_SETTINGS_PROBE_PATH, "load", module.name()});
  ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
  const json report = json::parse(loaded.out);
  EXPECT_EQ(report["templatesPath"], "/srv/tpl");
  EXPECT_EQ(report["user"], "bob");
  EXPECT_EQ(report["pass"], password);
  EXPECT_EQ(report["storeCalls"], 1);

  EXPECT_FALSE(stored(module.name()).contains("pass"));
  EXPECT_EQ(module.storedPassword(), password);
  EXPECT_EQ(filesContaining(home_.path(), password), std::vector<std::string>{});
}

TEST_F(DTSettingsTest, WithoutSecretServiceThePasswordStaysInMemory) {
  ScopedModule module;
  const std::string password = "mem-" + fs::unique_path().string();
  // A D-Bus client finds the session bus through the first variable or through a socket below the
  // second, so both are given without a value.
  const ProcessResult saved =
      runProcess({VETRA_SETTINGS_PROBE_PATH, "save", module.name(), "/srv/tpl", "bob", password},
                 {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", std::nullopt}});
  // An unavailable store is no error for the save: the folder and user are still written and the
  // process ends with 0.
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  const json report = json::parse(saved.out);
  EXPECT_FALSE(report["storeAvailable"].get<bool>());
  EXPECT_EQ(report["pass"], password);
  EXPECT_EQ(report["user"], "bob");
  EXPECT_EQ(filesContaining(home_.path(), password), std::vector<std::string>{});

  // The next process finds the folder and the user, but no password.
  const ProcessResult loaded =
      runProcess({VETRA_SETTINGS_PROBE_PATH, "load", module.name()},
                 {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", std::nullopt}});
  ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
  EXPECT_EQ(json::parse(loaded.out)["templatesPath"], "/srv/tpl");
  EXPECT_EQ(json::parse(loaded.out)["pass"], "");
}

}  // namespace
}  // namespace Vetra::Test
