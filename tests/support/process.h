// Runs a child process with a changed environment and collects its output,
// for tests that need a fresh process (process-wide settings, logger and
// credential store start anew in it).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Vetra::Test {

struct ProcessResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  std::string out;    // standard output
  std::string err;    // standard error
};

// Runs `argv` (argv[0] is the program's path) with the test's environment,
// where each entry of `env` sets a variable (or, holding nullopt, unsets it),
// with `input` as its standard input, in `folder` (when not empty). The one
// way the tests run a program.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env = {},
                         const std::string& input = "", const std::string& folder = "");

// Runs `body` in a forked child of the test process and gives what it
// returned as `out` (a throw as "throw: " and its message), with the child's
// exit code: 0, or -1 when it died. The test process's own state stays as it
// was; the child leaves without running destructors or exit handlers.
ProcessResult runInChild(const std::function<std::string()>& body);

// For the body of runInChild: from then on, a write that would make a file
// larger than `bytes` fails (EFBIG), in the child and in the programs that it
// starts, which ignore SIGXFSZ as it does; so that a test makes a write fail
// midway, deterministically.
void limitFileSize(size_t bytes);

}  // namespace Vetra::Test
