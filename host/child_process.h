// Runs a program to its end with a time limit, without a shell: the words are
// handed over as they are, so file names never become options or commands.
// The program runs in a process group of its own, which is killed as a whole
// when the time is up, when `stop` is raised, after the program ends, and
// when the thread that started it dies with the host (even by SIGKILL), so
// that nothing it started outlives the host. Safe to call from several
// threads at once; each call waits for its own child only.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Vetra::Host {

struct ChildResult {
  enum class Outcome { Exited, Signalled, TimedOut, Stopped, NotStarted };
  Outcome outcome = Outcome::NotStarted;
  int status = 0;     // exit status (Exited) or signal number (Signalled)
  std::string error;  // why it could not be started (NotStarted)
};

// A /tmp of the child's own: in a mount namespace of its own, the folder
// `folder` is mounted on /tmp, and each folder of `binds` on the name given
// with it in `folder` (an empty folder there), so that whatever the program
// leaves in /tmp (LibreOffice's socket, which it places in /tmp whatever
// TMPDIR says) stays in `folder` and goes with it. Nothing else of the
// host's /tmp is seen there, the program itself neither.
struct PrivateTmp {
  std::string folder;
  std::vector<std::pair<std::string, std::string>> binds;  // outside folder, name in `folder`
};

// True when children can get a PrivateTmp here (root, or unprivileged user
// namespaces); asked once, in a child.
bool privateTmpPossible();

// Runs `argv` (argv[0] a path, or a name looked up in PATH) with standard
// input from /dev/null and standard output and error appended to `logFile`
// (to /dev/null when empty), in `environment` ("NAME=VALUE" texts; the
// host's own environment when null), with a /tmp of its own when `tmp` is
// given. Waits at most `limit`; polls `stop`, when given, and ends the child
// early when it becomes true. When `progressed` is given, it is called at
// each poll (on the calling thread) and says whether the program has moved
// on meanwhile: the limit then counts from the last time it did, so that a
// program that works through several tasks has `limit` for each of them.
ChildResult runChild(const std::vector<std::string>& argv, const std::string& logFile,
                     std::chrono::milliseconds limit, const std::atomic<bool>* stop = nullptr,
                     const std::vector<std::string>* environment = nullptr,
                     const PrivateTmp* tmp = nullptr,
                     const std::function<bool()>& progressed = nullptr);

// The full path of the program `name` in the folders of PATH; empty when there
// is none that may be executed.
std::string findProgram(const std::string& name);

}  // namespace Vetra::Host
