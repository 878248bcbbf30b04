// The two destinations of log records, as spdlog sinks that write the line
// form of logging/line_format.h: the log file and the console.
// Each appender locks its own mutex around a write, so lines from several
// threads never interleave within one appender.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <sys/types.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>
#include <mutex>
#include <string>

namespace Vetra::Log {

// Appends every record to one file. The file is opened (created when
// missing, mode 0600; one of ours that others may read is made so) at the
// first record, not at construction; a file that is empty
// then starts with the UTF-8 byte-order mark EF BB BF. The file is never
// rolled or truncated. When it cannot be opened, this appender writes
// nothing for the rest of its life and reports nothing.
class FileAppender final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FileAppender(boost::filesystem::path file);
  ~FileAppender() override;

  const boost::filesystem::path& file() const { return file_; }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override;
  void flush_() override {}

 private:
  boost::filesystem::path file_;
  std::string line_;
  int fd_ = -1;
  bool opened_ = false;
};

// Writes every record to a console descriptor, without ever waiting for
// it: a line that the descriptor does not take at once (a pipe that nobody
// drains is full, a terminal is stopped) is dropped from the console, or cut
// where it stopped being taken. The descriptor's own flags stay as they are:
// pipes and terminals are written through a non-blocking descriptor of the
// appender's own, opened on the same file through /proc/self/fd; sockets
// with non-blocking sends; other files after a poll that finds them
// writable. A pipe whose reader has gone raises no SIGPIPE in the host.
// Whether the descriptor is a terminal is decided once, at
// construction (and again at each redirect); only then is each line wrapped
// in the colour codes of its severity. A descriptor below 0 writes nothing.
class ConsoleAppender final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit ConsoleAppender(int fd = STDOUT_FILENO);
  ~ConsoleAppender() override;

  bool colours() const { return colours_; }

  // Writes to `fd` from the next record on (below 0: nothing). When `owned`,
  // the appender closes `fd` once it is replaced or destroyed. Safe while
  // another thread logs.
  void redirect(int fd, bool owned);
  // Writes `text` as it stands, without colours or line end, in the same
  // way as a record.
  void writeText(const std::string& text);

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override;
  void flush_() override {}

 private:
  enum class How { own, send, poll };

  // Chooses how to write to what the descriptor leads to now.
  void prepare();
  void writeWithoutWaiting();

  int fd_;
  bool owned_ = false;
  bool colours_;
  std::string line_;
  // What prepare() found: the file behind fd_, and how to write to it.
  bool prepared_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  How how_ = How::poll;
  int own_ = -1;
};

// Our severity (1 fatal ... 6 verbose) as spdlog's level, and back.
spdlog::level::level_enum toSpdlogLevel(int severity);
int fromSpdlogLevel(spdlog::level::level_enum level);

}  // namespace Vetra::Log
