// The text form of a log record: one line
//   YYYY-MM-DD HH:MM:SS.mmm SEVER [TID] [FUNC@LINE] MESSAGE\n
// in local time, with the severity name left-aligned in five columns.
// Pure functions, safe on any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "VetraCore/LogRecord.h"

namespace Vetra::Log {

// "NONE", "FATAL", "ERROR", "WARN", "INFO", "DEBUG" or "VERB"; "NONE" for a
// value outside the scale.
const char* severityName(int severity);

// The qualified name inside a full function signature: the text before the
// first "(", from just after the last blank that is not inside template
// brackets. A text without "(" comes back whole.
//   "int Ns::Cls<a, b>::fn(int) const"  ->  "Ns::Cls<a, b>::fn"
std::string_view shortFunctionName(std::string_view signature);

// Appends the line of one record, "\n" included, to `out`.
void appendLine(std::string& out, std::chrono::system_clock::time_point time, int severity,
                unsigned long threadId, std::string_view function, int line,
                std::string_view message);

}  // namespace Vetra::Log
