#include "host/console.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vetra::Host {
namespace {

std::FILE* gAnswers = stdout;
int gHeld = -1;  // reads the memory file behind fd 1
bool gVerbose = false;

// A log line reads "2026-01-31 12:00:00.000 ERROR [..."; its severity stands
// at a fixed place.
bool isErrorOrNoRecord(const std::string& line) {
  constexpr size_t kSeverityAt = 24;
  const bool record = line.size() > kSeverityAt + 6 && line[4] == '-' && line[10] == ' ' &&
                      line[kSeverityAt - 1] == ' ';
  if (!record) return true;
  return line.compare(kSeverityAt, 5, "ERROR") == 0 || line.compare(kSeverityAt, 5, "FATAL") == 0;
}

}  // namespace

void captureConsole(bool verbose) {
  gVerbose = verbose;
  std::fflush(stdout);
  // Close-on-exec: children (LibreOffice for previews) get no copy of it.
  const int answers = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (answers < 0) return;
  std::FILE* stream = ::fdopen(answers, "w");
  if (!stream) {
    ::close(answers);
    return;
  }
  gAnswers = stream;
  const int held = ::memfd_create("vetra-host-console", MFD_CLOEXEC);
  if (held >= 0 && ::dup2(held, STDOUT_FILENO) >= 0) {
    // fd 1 and gHeld share one open file, and with it the offset that
    // takeConsole() winds back.
    gHeld = held;
    return;
  }
  if (held >= 0) ::close(held);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

std::FILE* answerStream() { return gAnswers; }

std::string takeConsole() {
  std::string text;
  if (gHeld < 0) return text;
  std::fflush(stdout);
  struct stat info {};
  if (::fstat(gHeld, &info) == 0 && info.st_size > 0) {
    text.resize(static_cast<size_t>(info.st_size));
    const ssize_t got = ::pread(gHeld, text.data(), text.size(), 0);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  if (::ftruncate(gHeld, 0) == 0) ::lseek(gHeld, 0, SEEK_SET);
  return text;
}

void showConsole(const std::string& lines, bool failed) {
  if (!gVerbose && !failed) return;
  size_t begin = 0;
  while (begin < lines.size()) {
    size_t end = lines.find('\n', begin);
    end = end == std::string::npos ? lines.size() : end + 1;
    const std::string line = lines.substr(begin, end - begin);
    if (gVerbose || isErrorOrNoRecord(line)) {
      std::fwrite(line.data(), 1, line.size(), stderr);
      if (line.back() != '\n') std::fputc('\n', stderr);
    }
    begin = end;
  }
}

}  // namespace Vetra::Host
