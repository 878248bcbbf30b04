#include "host/child_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace Vetra::Host {
namespace {

// Everything the child needs, made before fork(): the child of a threaded
// process may make only async-signal-safe calls until it executes the
// program, so it allocates nothing and reads only this.
struct Prepared {
  std::vector<char*> argv;
  char* const* envp = nullptr;
  const char* log = "/dev/null";
  const PrivateTmp* tmp = nullptr;
  std::vector<std::string> bindTargets;  // tmp->binds' names, as absolute paths
  std::string uidMap, gidMap;            // the identity, for a user namespace
  pid_t host = 0;
};

// What the child writes into its report pipe when it gives up.
struct Failure {
  int stage;
  int error;
};
constexpr int kTmpStage = 1;
constexpr int kExecStage = 2;

void setIdentityMaps(Prepared& prepared) {
  prepared.uidMap = std::to_string(getuid()) + " " + std::to_string(getuid()) + " 1";
  prepared.gidMap = std::to_string(getgid()) + " " + std::to_string(getgid()) + " 1";
}

[[noreturn]] void giveUp(int report, int stage, int error) {
  const Failure failure{stage, error};
  while (write(report, &failure, sizeof failure) < 0 && errno == EINTR) {
  }
  _exit(127);
}

bool writeText(const char* file, const std::string& text) {
  const int fd = open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = errno;
  close(fd);
  errno = error;
  return ok;
}

// Moves the calling (single-threaded) child into a mount namespace of its own
// with the private /tmp of `prepared` mounted on /tmp. Without the right to
// make one (not root), in a user namespace too, where the user is mapped to
// itself. False, with errno set, when it cannot.
bool enterPrivateTmp(const Prepared& prepared, const char* folder) {
  if (unshare(CLONE_NEWNS) != 0) {
    if (errno != EPERM || unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    // Kernels before 3.19 have no setgroups file and need no "deny".
    if (!writeText("/proc/self/setgroups", "deny") && errno != ENOENT) return false;
    if (!writeText("/proc/self/uid_map", prepared.uidMap) ||
        !writeText("/proc/self/gid_map", prepared.gidMap))
      return false;
  }
  // Mounts made here must not reach the host's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (prepared.tmp) {
    for (size_t i = 0; i < prepared.bindTargets.size(); ++i) {
      if (mount(prepared.tmp->binds[i].first.c_str(), prepared.bindTargets[i].c_str(), nullptr,
                MS_BIND | MS_REC, nullptr) != 0)
        return false;
    }
  }
  // The working folder may lie below the host's /tmp, hidden from here on:
  // the program starts in its own /tmp instead.
  return mount(folder, "/tmp", nullptr, MS_BIND | MS_REC, nullptr) == 0 && chdir("/tmp") == 0;
}

// The program's process: default signal handling, nothing blocked, standard
// input from /dev/null, output to the log, no descriptor but those and the
// report pipe (which closes as the program starts).
[[noreturn]] void runProgram(const Prepared& prepared, int report) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open(prepared.log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (in < 0 || out < 0) giveUp(report, kExecStage, errno);
  if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0)
    giveUp(report, kExecStage, errno);
  constexpr int kReport = 3;
  if (report != kReport && dup3(report, kReport, O_CLOEXEC) < 0) giveUp(report, kExecStage, errno);
  close_range(kReport + 1, ~0u, 0);  // unsupported before Linux 5.9: close-on-exec does it
  execvpe(prepared.argv[0], prepared.argv.data(), const_cast<char* const*>(prepared.envp));
  giveUp(kReport, kExecStage, errno);
}

// The child that runs the program: the leader of the program's process
// group, which it kills as a whole when the host's thread that started it
// dies (the parent-death signal), so that a host killed by SIGKILL leaves
// nothing running. It ends as the program ends: with its exit status, or by
// its signal. All signals are blocked on entry.
[[noreturn]] void guard(const Prepared& prepared, int report) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &standard, nullptr);
  setpgid(0, 0);
  if (prepared.tmp && !enterPrivateTmp(prepared, prepared.tmp->folder.c_str()))
    giveUp(report, kTmpStage, errno);
  // After the namespace: a change of credentials would clear it.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The host may have died before the signal was asked for.
  if (getppid() != prepared.host) kill(0, SIGKILL);

  const pid_t program = fork();
  if (program < 0) giveUp(report, kExecStage, errno);
  if (program == 0) runProgram(prepared, report);
  close(report);
  close_range(STDERR_FILENO + 1, ~0u, 0);

  sigset_t awaited;
  sigemptyset(&awaited);
  for (int signal : {SIGCHLD, SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaddset(&awaited, signal);
  for (;;) {
    const int signal = sigwaitinfo(&awaited, nullptr);
    if (signal < 0) continue;
    if (signal != SIGCHLD) {
      kill(0, SIGKILL);
      _exit(128 + SIGKILL);
    }
    int status = 0;
    if (waitpid(program, &status, WNOHANG) != program) continue;
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    const int ended = WTERMSIG(status);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, ended);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    kill(getpid(), ended);
    _exit(128 + ended);
  }
}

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

bool privateTmpPossible() {
  static std::once_flag asked;
  static bool possible = false;
  std::call_once(asked, [] {
    Prepared prepared;
    setIdentityMaps(prepared);
    const pid_t child = fork();
    if (child == 0) _exit(enterPrivateTmp(prepared, "/tmp") ? 0 : 1);
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    possible = child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  });
  return possible;
}

ChildResult runChild(const std::vector<std::string>& argv, const std::string& logFile,
                     std::chrono::milliseconds limit, const std::atomic<bool>* stop,
                     const std::vector<std::string>* environment, const PrivateTmp* tmp,
                     const std::function<bool()>& progressed) {
  ChildResult result;
  if (argv.empty()) {
    result.error = "no program";
    return result;
  }
  Prepared prepared;
  prepared.argv.reserve(argv.size() + 1);
  for (const std::string& word : argv) prepared.argv.push_back(const_cast<char*>(word.c_str()));
  prepared.argv.push_back(nullptr);
  std::vector<char*> variables;
  if (environment) {
    variables.reserve(environment->size() + 1);
    for (const std::string& variable : *environment)
      variables.push_back(const_cast<char*>(variable.c_str()));
    variables.push_back(nullptr);
  }
  prepared.envp = environment ? variables.data() : environ;
  if (!logFile.empty()) prepared.log = logFile.c_str();
  if (tmp) {
    prepared.tmp = tmp;
    for (const auto& bind : tmp->binds)
      prepared.bindTargets.push_back(tmp->folder + "/" + bind.second);
    setIdentityMaps(prepared);
  }
  prepared.host = getpid();

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    result.error = std::strerror(errno);
    return result;
  }
  // The child starts with every signal blocked, so that none of the host's
  // handlers runs in it before it has put the standard ones back.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &saved);
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    guard(prepared, report[1]);
  }
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  close(report[1]);
  if (child < 0) {
    close(report[0]);
    result.error = std::strerror(forkError);
    return result;
  }
  setpgid(child, child);  // the child does so too; whichever comes first

  // Nothing comes through the pipe once the program runs: it closes as the
  // program starts.
  Failure failure{};
  ssize_t got = 0;
  while ((got = read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    endGroup(child);
    result.error = std::string(failure.stage == kTmpStage ? "cannot make a private /tmp: " : "") +
                   std::strerror(failure.error);
    return result;
  }

  auto deadline = std::chrono::steady_clock::now() + limit;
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
    if (progressed && progressed()) deadline = std::chrono::steady_clock::now() + limit;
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
