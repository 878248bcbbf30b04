#include "host/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace Vetra::Host {
namespace {

// Owns a posix_spawn attribute or file-action object for one call.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Kills what is left of the child's group, then collects the child itself.
// The group is killed while the child is not yet collected (a zombie at
// most), so its process-group number cannot have been given to anyone else.
int endGroup(pid_t child) {
  kill(-child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

ChildResult runChild(const std::vector<std::string>& argv, const std::string& logFile,
                     std::chrono::milliseconds limit, const std::atomic<bool>* stop,
                     const std::vector<std::string>* environment) {
  ChildResult result;
  if (argv.empty()) {
    result.error = "no program";
    return result;
  }
  std::vector<char*> words;
  words.reserve(argv.size() + 1);
  for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  std::vector<char*> variables;
  if (environment) {
    variables.reserve(environment->size() + 1);
    for (const std::string& variable : *environment)
      variables.push_back(const_cast<char*>(variable.c_str()));
    variables.push_back(nullptr);
  }

  SpawnSetup setup;
  // A group of its own, default signal handling and no signal blocked, so
  // that the child does not inherit the host's handlers for stopping it.
  sigset_t none, reset;
  sigemptyset(&none);
  sigemptyset(&reset);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&reset, signal);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &reset);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const char* log = logFile.empty() ? "/dev/null" : logFile.c_str();
  posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, log,
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);

  pid_t child = -1;
  const int failed = posix_spawnp(&child, words[0], &setup.actions, &setup.attributes, words.data(),
                                  environment ? variables.data() : environ);
  if (failed != 0) {
    result.error = std::strerror(failed);
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the ended child uncollected until its group is killed.
    if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child) {
      const int status = endGroup(child);
      if (WIFEXITED(status)) {
        result.outcome = ChildResult::Outcome::Exited;
        result.status = WEXITSTATUS(status);
      } else {
        result.outcome = ChildResult::Outcome::Signalled;
        result.status = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      }
      return result;
    }
    const bool stopped = stop && stop->load();
    if (stopped || std::chrono::steady_clock::now() >= deadline) {
      endGroup(child);
      result.outcome = stopped ? ChildResult::Outcome::Stopped : ChildResult::Outcome::TimedOut;
      return result;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

std::string findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + name;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return std::string();
}

}  // namespace Vetra::Host
