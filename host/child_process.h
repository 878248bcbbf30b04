// Runs a program to its end with a time limit, without a shell: the words are
// handed over as they are, so file names never become options or commands.
// The program runs in a process group of its own, which is killed as a whole
// when the time is up, when `stop` is raised, and after the program ends, so
// that nothing it started outlives it. Safe to call from several threads at
// once; each call waits for its own child only.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace Vetra::Host {

struct ChildResult {
  enum class Outcome { Exited, Signalled, TimedOut, Stopped, NotStarted };
  Outcome outcome = Outcome::NotStarted;
  int status = 0;     // exit status (Exited) or signal number (Signalled)
  std::string error;  // why it could not be started (NotStarted)
};

// Runs `argv` (argv[0] a path, or a name looked up in PATH) with standard
// input from /dev/null and standard output and error appended to `logFile`
// (to /dev/null when empty), in `environment` ("NAME=VALUE" texts; the
// host's own environment when null). Waits at most `limit`; polls `stop`,
// when given, and ends the child early when it becomes true.
ChildResult runChild(const std::vector<std::string>& argv, const std::string& logFile,
                     std::chrono::milliseconds limit, const std::atomic<bool>* stop = nullptr,
                     const std::vector<std::string>* environment = nullptr);

// The full path of the program `name` in the folders of PATH; empty when there
// is none that may be executed.
std::string findProgram(const std::string& name);

}  // namespace Vetra::Host
