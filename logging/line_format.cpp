/*
 * Formats one log record by appending its pieces to the caller's string, keeping what is already
 * there. appendLine splits the time into seconds for the calendar fields and a millisecond
 * remainder, then takes the severity text from severityName and the short name from
 * shortFunctionName. No state outlives a call.
 */
#include "logging/line_format.h"

#include <ctime>

namespace Vetra::Log {
namespace {

// Digits are produced last first and copied out in reverse; width is a minimum, so 7 at width 3
// gives 007 and 2024 at width 2 stays whole.
void appendPadded(std::string& out, unsigned value, int width) {
  char digits[16];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && count < 16);
  for (int i = count; i < width; ++i) out += '0';
  while (count > 0) out += digits[--count];
}

}  // namespace

const char* severityName(int severity) {
  switch (severity) {
    case fatal:
      return "FATAL";
    case error:
      return "ERROR";
    case warning:
      return "WARN";
    case info:
      return "INFO";
    case debug:
      return "DEBUG";
    case verbose:
      return "VERB";
    default:
      return "NONE";
  }
}

std::string_view shortFunctionName(std::string_view signature) {
  const size_t end = signature.find('(');
  if (end == std::string_view::npos) return signature;
  size_t begin = 0;
  int depth = 0;
  // Walking backwards meets the closing bracket first, so it raises the depth: the blank in Cls<a,
  // b> is skipped and the one after int ends the search.
  for (size_t i = end; i-- > 0;) {
    const char c = signature[i];
    if (c == '>') {
      ++depth;
    } else if (c == '<') {
      --depth;
    } else if (c == ' ' && depth == 0) {
      begin = i + 1;
      break;
    }
  }
  return signature.substr(begin, end - begin);
}

void appendLine(std::string& out, std::chrono::system_clock::time_point time, int severity,
                unsigned long threadId, std::string_view function, int line,
                std::string_view message) {
  using namespace std::chrono;
  const auto sinceEpoch = time.time_since_epoch();
  const auto secs = duration_cast<seconds>(sinceEpoch);
  // duration_cast truncates towards zero, so 1 ms before the epoch gives 0 seconds and -1 ms,
  // turned below into second -1 and 999 ms.
  auto millis = duration_cast<milliseconds>(sinceEpoch - secs).count();
  std::time_t whole = static_cast<std::time_t>(secs.count());
  if (millis < 0) {  // before 1970: keep the milliseconds positive
    millis += 1000;
    --whole;
  }
  std::tm local{};
  localtime_r(&whole, &local);

  out.reserve(out.size() + 48 + function.size() + message.size());
  appendPadded(out, static_cast<unsigned>(local.tm_year + 1900), 4);
  out += '-';
  appendPadded(out, static_cast<unsigned>(local.tm_mon + 1), 2);
  out += '-';
  appendPadded(out, static_cast<unsigned>(local.tm_mday), 2);
  out += ' ';
  appendPadded(out, static_cast<unsigned>(local.tm_hour), 2);
  out += ':';
  appendPadded(out, static_cast<unsigned>(local.tm_min), 2);
  out += ':';
  appendPadded(out, static_cast<unsigned>(local.tm_sec), 2);
  out += '.';
  appendPadded(out, static_cast<unsigned>(millis), 3);
  out += ' ';
  const std::string_view name = severityName(severity);
  out += name;
  // The size test keeps the unsigned subtraction from wrapping.
  out.append(name.size() < 5 ? 5 - name.size() : 0, ' ');
  out += " [";
  out += std::to_string(threadId);
  out += "] [";
  out += shortFunctionName(function);
  out += '@';
  out += std::to_string(line);
  out += "] ";
  out += message;
  out += '\n';
}

}  // namespace Vetra::Log
