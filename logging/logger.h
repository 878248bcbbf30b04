// Logging of the plug-in: the set-up of the process's logger, and the
// logging statements LOGF, LOGE, LOGW, LOGI, LOGD and LOGV.
// A statement whose severity is above the configured maximum costs one
// integer comparison and builds no message. Before the set-up has run,
// every statement does nothing. Records go to the log file that the set-up
// names (opened at the first record) and then to the console echo: standard
// output unless the host chose otherwise (echoTo, or the environment
// variable VETRA_DT_LOG_ECHO read at the set-up). This layer
// knows nothing of settings or folders: its caller gives it both. Safe on
// any thread.
#pragma once

#include <atomic>
#include <boost/filesystem/path.hpp>

#include "VetraCore/LogRecord.h"

namespace Vetra::Log {

// Sets up the process's logger with `level` as its maximum severity, a file
// appender for `logFile` first and a console appender (standard output)
// second, and writes the records kept until now. The appenders are made at
// the first call, with its `logFile`, and kept for the life of the process.
// Meant to run once; its caller guards that.
void setUp(int level, const boost::filesystem::path& logFile);

// Sends the console echo to a duplicate of the descriptor `fd`, taken now
// (above 2, closed on exec), or switches it off when `fd` is -1; from the
// next record on, and in place of what VETRA_DT_LOG_ECHO says. Returns false,
// with errno set and the echo as it was, when `fd` is below -1 or cannot be
// duplicated (not open, no descriptor left). Safe on any thread, at any time.
bool echoTo(int fd) noexcept;

// The values of VETRA_DT_LOG_ECHO: unset, empty or "stdout" leave the echo
// on standard output; "off" switches it off; "stderr" or a descriptor
// number sends it to a duplicate of that descriptor, as echoTo does; any
// other value, or a descriptor that is not open, switches it off.
inline constexpr char kEchoVariable[] = "VETRA_DT_LOG_ECHO";

// Writes `text` as it stands to the console echo, wherever it goes now
// (after the environment's choice is applied); nothing when it is off.
void echoText(const char* text) noexcept;

// The maximum severity that is written; 0 (nothing) until the set-up has run.
inline std::atomic<int> maxSeverity{0};

inline bool isEnabled(Severity severity) {
  return severity <= maxSeverity.load(std::memory_order_relaxed);
}

// Hands a finished record to the logger's appenders (the file first, then
// the console). Does nothing before the set-up has run.
struct Writer {
  void operator+=(const Record& record) const;
};

// For the few records that can arise before the first set-up (while the
// settings are loaded for it): writes `record` now when logging is set up,
// else keeps it and writes it right after the set-up, when the configured
// level admits it. Keeps at most a handful of such records.
void writeWhenReady(Record record);

}  // namespace Vetra::Log

// An expression rather than an if statement, so that a statement can be the
// body of an unbraced if without taking its else.
#define VETRA_LOG(severity)                        \
  !::Vetra::Log::isEnabled(::Vetra::Log::severity) \
      ? (void)0                                    \
      : ::Vetra::Log::Writer() +=                  \
        ::Vetra::Log::Record(::Vetra::Log::severity, __PRETTY_FUNCTION__, __LINE__).ref()

#define LOGF VETRA_LOG(fatal)
#define LOGE VETRA_LOG(error)
#define LOGW VETRA_LOG(warning)
#define LOGI VETRA_LOG(info)
#define LOGD VETRA_LOG(debug)
#define LOGV VETRA_LOG(verbose)
