#include "logging/logger.h"

#include <spdlog/logger.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "logging/appenders.h"

namespace Vetra::Log {
namespace {

constexpr size_t kMaxEarlyRecords = 8;

// The logger of the process, published for the logging statements once the
// set-up is complete, and withdrawn before it is destroyed at exit.
std::atomic<spdlog::logger*> activeLogger{nullptr};

struct LoggerSlot {
  std::mutex mutex;  // guards `logger` and `early`
  std::shared_ptr<spdlog::logger> logger;
  std::vector<Record> early;

  ~LoggerSlot() {
    maxSeverity.store(none, std::memory_order_relaxed);
    activeLogger.store(nullptr, std::memory_order_release);
  }
};

LoggerSlot& loggerSlot() {
  static LoggerSlot slot;
  return slot;
}

void write(spdlog::logger& logger, const Record& record) {
  logger.log(spdlog::source_loc{"", record.line(), record.function()},
             toSpdlogLevel(record.severity()), record.message());
}

// Makes the logger with `level` as its maximum severity, the file appender
// first and the console second, and writes the records kept until now.
void setUpLogger(int level, const std::shared_ptr<FileAppender>& file,
                 const std::shared_ptr<ConsoleAppender>& console) {
  auto logger = std::make_shared<spdlog::logger>("VetraDocumentTemplate");
  logger->sinks().push_back(file);
  logger->sinks().push_back(console);
  logger->set_level(spdlog::level::trace);  // the statements filter by maxSeverity
  logger->set_error_handler([](const std::string&) {});

  LoggerSlot& slot = loggerSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.logger = std::move(logger);
  activeLogger.store(slot.logger.get(), std::memory_order_release);
  maxSeverity.store(level, std::memory_order_relaxed);
  std::vector<Record> early;
  early.swap(slot.early);
  for (const Record& record : early) {
    if (isEnabled(record.severity())) write(*slot.logger, record);
  }
}

}  // namespace

void Writer::operator+=(const Record& record) const {
  if (spdlog::logger* logger = activeLogger.load(std::memory_order_acquire)) write(*logger, record);
}

void setUp(int level, const boost::filesystem::path& logFile) {
  static const auto fileAppender = std::make_shared<FileAppender>(logFile);
  static const auto consoleAppender = std::make_shared<ConsoleAppender>(STDOUT_FILENO);
  setUpLogger(level, fileAppender, consoleAppender);
}

void writeWhenReady(Record record) {
  LoggerSlot& slot = loggerSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  if (slot.logger) {
    if (isEnabled(record.severity())) write(*slot.logger, record);
  } else if (slot.early.size() < kMaxEarlyRecords) {
    slot.early.push_back(std::move(record));
  }
}

}  // namespace Vetra::Log
