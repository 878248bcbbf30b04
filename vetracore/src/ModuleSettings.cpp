#include "VetraCore/ModuleSettings.h"

#include <fstream>
#include <iterator>

#include <boost/filesystem.hpp>

#include "VetraCore/UserHome.h"

namespace fs = boost::filesystem;

namespace Vetra::Core {
namespace {

fs::path settingsFile(const std::string& moduleName) {
  return userHomeFolder() / ".Vetra" / "settings" / (moduleName + ".json");
}

}  // namespace

IModuleSettings::IModuleSettings(const std::string& moduleName) : moduleName_(moduleName) {}

IModuleSettings::~IModuleSettings() = default;

void IModuleSettings::load() {
  const fs::path file = settingsFile(moduleName_);
  document = nullptr;
  std::ifstream in(file.string(), std::ios::binary);
  if (in) {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) document = nullptr;
  }
  logLevel = 4;
  if (document.is_object()) {
    auto it = document.find("logLevel");
    if (it != document.end() && it->is_number_integer()) logLevel = it->get<int>();
  }
}

void IModuleSettings::save() {
  const fs::path file = settingsFile(moduleName_);
  fs::create_directories(file.parent_path());
  std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
  out << document.dump();
}

}  // namespace Vetra::Core
