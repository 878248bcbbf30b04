// A small program around DTSettings for the tests that need a second
// process: it saves or loads the settings of one module and prints what it
// found as JSON on standard output.
//   settings_probe save MODULE FOLDER USER PASS   save, then load again
//   settings_probe load MODULE                    load
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "settings/credential_store.h"
#include "settings/dt_settings.h"

using Vetra::DocumentTemplate::DTSettings;
using Vetra::DocumentTemplate::passwordKeeper;

int main(int argc, char** argv) {
  const std::string command = argc > 2 ? argv[1] : "";
  if (!(command == "load" && argc == 3) && !(command == "save" && argc == 6)) {
    std::fputs("usage: settings_probe save MODULE FOLDER USER PASS | load MODULE\n", stderr);
    return 2;
  }
  try {
    DTSettings settings(argv[2]);
    settings.load();
    if (command == "save") {
      settings.templatesPath = argv[3];
      settings.user = argv[4];
      settings.pass = argv[5];
      settings.save();
      settings.load();
    }
    nlohmann::json report = {
        {"templatesPath", settings.templatesPath.string()},
        {"user", settings.user},
        {"pass", settings.pass},
        {"storeAvailable", passwordKeeper().storeAvailable()},
        {"storeCalls", passwordKeeper().storeCalls()},
    };
    std::puts(report.dump().c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "settings_probe: %s\n", e.what());
    return 1;
  }
}
