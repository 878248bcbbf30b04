#include "logging/logger.h"

#include <cstdio>
#include <mutex>

#include "core/vetra_home.h"
#include "settings/dt_settings.h"

// A first, console-only logger; the spdlog back end with the log file
// replaces it.
namespace Vetra::DocumentTemplate {

void initLogger() {
  auto& settings = DTSettings::instance();
  static std::once_flag onceFlag;
  std::call_once(onceFlag, [&] {
    Core::VetraInit();
    Log::maxSeverity.store(settings.logLevel, std::memory_order_relaxed);
  });
}

}  // namespace Vetra::DocumentTemplate

namespace Vetra::Log {

void Writer::operator+=(const Record& record) const {
  std::fprintf(stdout, "%d %s\n", static_cast<int>(record.severity()), record.message().c_str());
}

}  // namespace Vetra::Log
