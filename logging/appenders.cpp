#include "logging/appenders.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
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

// write() that lets a pipe whose reader has gone fail with EPIPE instead of
// raising SIGPIPE, which would end the host (few hosts ignore it): the
// signal is blocked on this thread for the call, and one that the call
// raised is taken back before it is unblocked. A SIGPIPE that was already
// pending stays pending.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  sigset_t pending;
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  const ssize_t n = ::write(fd, data, size);
  const int error = errno;
  if (n < 0 && error == EPIPE && !wasPending) {
    const timespec noWait{};
    while (sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return n;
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
    // Opened without blocking and used only when it is a regular file: a
    // FIFO in its place would otherwise block the open, or every write,
    // until someone reads it.
    opened_ = true;
    fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                 0600);
    struct stat info {};
    if (fd_ >= 0 && (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))) {
      ::close(fd_);
      fd_ = -1;
    }
    // The log holds user names: a file of ours that others may read (as
    // older versions made it) becomes private.
    if (fd_ >= 0 && (info.st_mode & 077) != 0 && info.st_uid == ::geteuid()) {
      ::fchmod(fd_, info.st_mode & 0700);
    }
    if (fd_ >= 0 && info.st_size == 0) writeLine(fd_, kByteOrderMark);
  }
  if (fd_ < 0) return;
  line_.clear();
  appendRecord(line_, message);
  writeLine(fd_, line_);
}

ConsoleAppender::ConsoleAppender(int fd) : fd_(fd), colours_(fd >= 0 && ::isatty(fd) == 1) {}

ConsoleAppender::~ConsoleAppender() {
  if (own_ >= 0) ::close(own_);
  if (owned_) ::close(fd_);
}

void ConsoleAppender::redirect(int fd, bool owned) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (owned_) ::close(fd_);
  if (own_ >= 0) ::close(own_);
  own_ = -1;
  prepared_ = false;
  fd_ = fd < 0 ? -1 : fd;
  owned_ = owned && fd >= 0;
  colours_ = fd_ >= 0 && ::isatty(fd_) == 1;
}

void ConsoleAppender::writeText(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return;
  line_ = text;
  writeWithoutWaiting();
}

void ConsoleAppender::sink_it_(const spdlog::details::log_msg& message) {
  if (fd_ < 0) return;
  line_.clear();
  const char* colour = colours_ ? colourOf(fromSpdlogLevel(message.level)) : "";
  line_ += colour;
  appendRecord(line_, message);
  if (colours_) line_ += kColourReset;
  writeWithoutWaiting();
}

void ConsoleAppender::prepare() {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    how_ = How::poll;
    return;
  }
  if (prepared_ && info.st_dev == device_ && info.st_ino == inode_) return;
  // First use, or the host has put something else behind the descriptor.
  prepared_ = true;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  if (own_ >= 0) ::close(own_);
  own_ = -1;
  how_ = How::poll;
  if (S_ISSOCK(info.st_mode)) {
    how_ = How::send;
  } else if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
    // A descriptor of our own on the same pipe or terminal, non-blocking:
    // setting O_NONBLOCK on the host's descriptor would change it for the
    // host too, since the flag belongs to the open file it shares.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    own_ = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own_ >= 0) how_ = How::own;
  }
}

void ConsoleAppender::writeWithoutWaiting() {
  prepare();
  const char* data = line_.data();
  size_t left = line_.size();
  while (left > 0) {
    ssize_t n = -1;
    switch (how_) {
      case How::own:
        n = writeWithoutSigpipe(own_, data, left);
        break;
      case How::send:
        n = ::send(fd_, data, left, MSG_DONTWAIT | MSG_NOSIGNAL);
        break;
      case How::poll: {
        // A regular file, or no descriptor of our own: written only when
        // the descriptor takes data now.
        pollfd ready{fd_, POLLOUT, 0};
        if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return;
        n = writeWithoutSigpipe(fd_, data, left);
        break;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    // Whatever cannot be written at once is dropped; the log file has it.
    if (n <= 0) return;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace Vetra::Log
