/*
 * Starts child processes with fork and gathers what they give back. runProcess replaces the child
 * with another program and exchanges its streams through files in a temporary folder, while
 * runInChild goes on with the test's own code in the child and gets the result through a pipe.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "tests/support/test_support.h"

namespace Vetra::Test {

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env,
                         const std::string& input, const std::string& folder) {
  // With files in place of pipes, the child can write a lot to both streams without blocking while
  // the parent only waits for it.
  TempDir capture;
  const std::string inFile = (capture.path() / "in").string();
  writeFile(inFile, input);
  const std::string outFile = (capture.path() / "out").string();
  const std::string errFile = (capture.path() / "err").string();

  // The pointers refer to the strings in argv, which outlive the call; execv needs the null
  // pointer at the end.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  ProcessResult result;
  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    for (const auto& [name, value] : env) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    // Exit code 126 marks a folder or stream that could not be set up, 127 a program that could
    // not be started. _exit keeps the child from running the exit handlers and flushing the stdio
    // buffers it copied from the test process.
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
    const int in = open(inFile.c_str(), O_RDONLY);
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.out = readFile(outFile);
  result.err = readFile(errFile);
  return result;
}

ProcessResult runInChild(const std::function<std::string()>& body) {
  ProcessResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return result;
  }
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    try {
      out = body();
    } catch (const std::exception& e) {
      out = std::string("throw: ") + e.what();
    }
    for (size_t done = 0; done < out.size();) {
      const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  // The parent's copy of the write end has to go first, or read would never report the end of the
  // output.
  close(fds[1]);
  char buffer[4096];
  // Reads to the end before waiting: a child with more output than the pipe holds would block in
  // write, and waitpid would not return.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.out.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

void limitFileSize(size_t bytes) {
  // An ignored signal stays ignored across exec.
  std::signal(SIGXFSZ, SIG_IGN);
  // The hard limit is lowered as well, so an unprivileged process cannot raise it again; call this
  // in a child, not in the test process.
  const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace Vetra::Test
