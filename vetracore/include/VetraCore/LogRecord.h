// A log record: severity, where it comes from, and the message that the
// logging statement streams into it. Shared by the editor's modules so that
// the core library can render its own types into a record.
// A record belongs to the thread that builds it.
#pragma once

#include <boost/filesystem/path.hpp>
#include <sstream>
#include <string>
#include <type_traits>

#include "VetraCore/Export.h"

namespace Vetra::Log {

// Severities in the logger's numbering: a record is written when its
// severity is not above the configured maximum.
enum Severity : int {
  none = 0,
  fatal = 1,
  error = 2,
  warning = 3,
  info = 4,
  debug = 5,
  verbose = 6,
};

class Record {
 public:
  Record(Severity severity, const char* function, int line)
      : severity_(severity), function_(function), line_(line) {}

  Record& ref() { return *this; }

  Record& operator<<(const std::string& text) {
    message_ += text;
    return *this;
  }
  Record& operator<<(const char* text) {
    message_ += text ? text : "(null)";
    return *this;
  }
  Record& operator<<(char c) {
    message_ += c;
    return *this;
  }
  template <typename T>
  std::enable_if_t<std::is_arithmetic_v<T>, Record&> operator<<(T value) {
    std::ostringstream out;
    out << value;
    message_ += out.str();
    return *this;
  }

  Severity severity() const { return severity_; }
  // The enclosing function's full signature, as the compiler gives it.
  const char* function() const { return function_; }
  int line() const { return line_; }
  const std::string& message() const { return message_; }

 private:
  Severity severity_;
  const char* function_;
  int line_;
  std::string message_;
};

// Appends the path's text between double quotes, with "&" written before
// every double quote or "&" inside it (the file-system library's quoted form).
VETRA_CORE_API Record& operator<<(Record& record, const boost::filesystem::path& path);

}  // namespace Vetra::Log
