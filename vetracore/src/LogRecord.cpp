/*
 * Builds the quoted path completely before appending it to the record's message, so that a&b is
 * logged as "a&&b".
 */
#include "VetraCore/LogRecord.h"

namespace Vetra::Log {

Record& operator<<(Record& record, const boost::filesystem::path& path) {
  const std::string& text = path.string();
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  for (char c : text) {
    if (c == '"' || c == '&') quoted += '&';
    quoted += c;
  }
  quoted += '"';
  return record << quoted;
}

}  // namespace Vetra::Log
