#include "logging/logger.h"

#include <fcntl.h>
#include <spdlog/logger.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// The console echo, on standard output until the host redirects it. Made at
// its first use, which may come before the set-up (echoTo).
const std::shared_ptr<ConsoleAppender>& consoleAppender() {
  static const auto console = std::make_shared<ConsoleAppender>(STDOUT_FILENO);
  return console;
}

// Set once the host has chosen the echo through echoTo: the environment
// variable is then not read.
std::atomic<bool> echoChosen{false};

// The echo that VETRA_DT_LOG_ECHO asks for, applied once per process unless
// the host has chosen already.
void applyEchoVariable() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (echoChosen.load()) return;
    const char* value = std::getenv(kEchoVariable);
    if (!value || !*value || std::strcmp(value, "stdout") == 0) return;
    int fd = -1;
    if (std::strcmp(value, "stderr") == 0) {
      fd = STDERR_FILENO;
    } else if (std::strspn(value, "0123456789") == std::strlen(value) && std::strlen(value) < 9) {
      fd = std::atoi(value);
    }
    const int own = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    consoleAppender()->redirect(own, true);
  });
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
  applyEchoVariable();
  setUpLogger(level, fileAppender, consoleAppender());
}

bool echoTo(int fd) noexcept {
  if (fd < -1) {
    errno = EBADF;
    return false;
  }
  // A duplicate of our own: a host that closes its descriptor later, and
  // gets the number back for a document, does not get log lines in it.
  const int own = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (fd >= 0 && own < 0) return false;
  try {
    // The environment's choice is either passed over now or already applied
    // (a set-up on another thread waits here until it is), so the host's
    // choice is the one that stays.
    echoChosen.store(true);
    applyEchoVariable();
    consoleAppender()->redirect(own, true);
    return true;
  } catch (...) {
    // No memory for the console appender.
    if (own >= 0) ::close(own);
    errno = ENOMEM;
    return false;
  }
}

void echoText(const char* text) noexcept {
  try {
    applyEchoVariable();
    consoleAppender()->writeText(text);
  } catch (...) {
    // No memory to write it: the text is lost, as a line that the console
    // does not take is.
  }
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
