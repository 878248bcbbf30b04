#include "logging/appenders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "logging/line_format.h"

namespace Vetra::Log {
namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr char kColourReset[] = "\x1B[0m\x1B[0K";

const char* colourOf(int severity) {
  switch (severity) {
    case fatal:
      return "\x1B[97m\x1B[41m";  // white on red
    case error:
      return "\x1B[91m";  // red
    case warning:
      return "\x1B[93m";  // yellow
    case debug:
    case verbose:
      return "\x1B[96m";  // cyan
    default:
      return "";
  }
}

void appendRecord(std::string& out, const spdlog::details::log_msg& message) {
  const char* function = message.source.funcname ? message.source.funcname : "";
  appendLine(out, message.time, fromSpdlogLevel(message.level),
             static_cast<unsigned long>(message.thread_id), function, message.source.line,
             std::string_view(message.payload.data(), message.payload.size()));
}

// One write per line, so that lines of processes appending to the same file
// never interleave; a failed write (a full disk) loses that line only.
void writeLine(int fd, const std::string& text) {
  while (::write(fd, text.data(), text.size()) < 0 && errno == EINTR) {
  }
}

}  // namespace

spdlog::level::level_enum toSpdlogLevel(int severity) {
  // fatal 1 -> critical 5, ..., verbose 6 -> trace 0; none -> off.
  if (severity < fatal || severity > verbose) return spdlog::level::off;
  return static_cast<spdlog::level::level_enum>(verbose - severity);
}

int fromSpdlogLevel(spdlog::level::level_enum level) {
  if (level < spdlog::level::trace || level > spdlog::level::critical) return none;
  return verbose - static_cast<int>(level);
}

FileAppender::FileAppender(boost::filesystem::path file) : file_(std::move(file)) {}

FileAppender::~FileAppender() {
  if (fd_ >= 0) ::close(fd_);
}

void FileAppender::sink_it_(const spdlog::details::log_msg& message) {
  if (!opened_) {
    // Opened once: a file that cannot be opened now is not tried again.
    opened_ = true;
    fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat info {};
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && info.st_size == 0) {
      writeLine(fd_, kByteOrderMark);
    }
  }
  if (fd_ < 0) return;
  line_.clear();
  appendRecord(line_, message);
  writeLine(fd_, line_);
}

ConsoleAppender::ConsoleAppender(std::FILE* stream)
    : stream_(stream), colours_(stream && ::isatty(::fileno(stream)) == 1) {}

void ConsoleAppender::sink_it_(const spdlog::details::log_msg& message) {
  if (!stream_) return;
  line_.clear();
  const char* colour = colours_ ? colourOf(fromSpdlogLevel(message.level)) : "";
  line_ += colour;
  appendRecord(line_, message);
  if (colours_) line_ += kColourReset;
  std::fwrite(line_.data(), 1, line_.size(), stream_);
  std::fflush(stream_);
}

void ConsoleAppender::flush_() {
  if (stream_) std::fflush(stream_);
}

}  // namespace Vetra::Log
