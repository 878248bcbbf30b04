// Helpers for tests that talk to the Secret Service of the test session.
// Tests that need it skip when DBUS_SESSION_BUS_ADDRESS is unset; the test
// command always provides a session bus with an unlocked keyring.
// Needs the plug-in's modules (MODULES tests).
#pragma once

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <optional>
#include <string>

#include "settings/credential_store.h"

#define VETRA_REQUIRE_SECRET_SERVICE()                                                 \
  do {                                                                                 \
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))                                      \
      GTEST_SKIP() << "DBUS_SESSION_BUS_ADDRESS is not set: no Secret Service to use"; \
  } while (0)

namespace Vetra::Test {

// A module name of its own for one test, so that tests running side by side
// never share a keyring entry; the entry is removed again at the end.
class ScopedModule {
 public:
  ScopedModule()
      : name_("VetraDocumentTemplatesTest-" + boost::filesystem::unique_path().string()) {}
  ~ScopedModule() {
    try {
      DocumentTemplate::makeSecretServiceStore()->store(name_, "pass", "");
    } catch (...) {
    }
  }
  const std::string& name() const { return name_; }

  // What the Secret Service holds for this module, asked directly.
  std::optional<std::string> storedPassword() const {
    return DocumentTemplate::makeSecretServiceStore()->lookup(name_, "pass");
  }
  void storePassword(const std::string& password) const {
    DocumentTemplate::makeSecretServiceStore()->store(name_, "pass", password);
  }

 private:
  std::string name_;
};

}  // namespace Vetra::Test

#include <vector>

#include "tests/support/test_support.h"

namespace Vetra::Test {

// Every regular file below `root` whose bytes contain `needle`.
inline std::vector<std::string> filesContaining(const boost::filesystem::path& root,
                                                const std::string& needle) {
  std::vector<std::string> found;
  for (boost::filesystem::recursive_directory_iterator it(root), end; it != end; ++it) {
    if (boost::filesystem::is_regular_file(it->symlink_status()) &&
        readFile(it->path()).find(needle) != std::string::npos) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

}  // namespace Vetra::Test
