#include "plugin/request_setup.h"

#include <boost/filesystem/path.hpp>
#include <exception>
#include <mutex>

#include "core/vetra_home.h"
#include "logging/logger.h"
#include "settings/dt_settings.h"

namespace Vetra::DocumentTemplate {

void initLogger() {
  auto& settings = DTSettings::instance();
  static const boost::filesystem::path logFile =
      Core::getLogsFolder() / "VetraDocumentTemplates.log";
  static std::once_flag onceFlag;
  try {
    std::call_once(onceFlag, [&] {
      Core::VetraInit();
      Log::setUp(settings.logLevel, logFile);
    });
  } catch (const std::exception&) {
    // The once-flag stays unset, so the next request tries again. The text
    // goes where the log echo goes: standard output unless the host chose.
    Log::echoText("Error on plog initialization");
  }
}

bool setLogEcho(int fd) noexcept { return Log::echoTo(fd); }

}  // namespace Vetra::DocumentTemplate
