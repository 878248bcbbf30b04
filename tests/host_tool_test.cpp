// vetra-host as a user runs it: requests as arguments or on standard input,
// answers on standard output, the plug-in's log lines on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_support.h"
#include "tests/support/text.h"

namespace Vetra::Test {
namespace {

constexpr char kVersionRequest[] = R"({"method":"version","args":null})";
constexpr char kVersionAnswer[] = R"({"data":"1.0.0","error":null})";

struct HostRun {
  int status = -1;
  std::string out;
  std::string err;
};

class HostTool : public ::testing::Test {
 protected:
  // Runs vetra-host with `args` and `input` on standard input; `pipeTo`, when
  // given, is a shell command that reads its standard output.
  HostRun run(const std::vector<std::string>& args, const std::string& input = "",
              const std::string& pipeTo = "") {
    std::vector<std::string> argv = {VETRA_HOST_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // The shell runs the host as "$0" "$@", its output going into `pipeTo`.
    if (!pipeTo.empty()) {
      argv.insert(argv.begin(), {"/bin/bash", "-c", "set -o pipefail; \"$0\" \"$@\" | " + pipeTo});
    }
    const ProcessResult result = runProcess(argv, {}, input);
    return {result.exitCode, result.out, result.err};
  }

  ScopedHome home;
  TempDir work;
};

TEST_F(HostTool, OneRequestArgument) {
  const HostRun r = run({kVersionRequest});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kVersionAnswer) + "\n");
  // The plug-in's console log goes to standard error.
  EXPECT_NE(r.err.find("VetraDocumentTemplate call."), std::string::npos) << r.err;
}

TEST_F(HostTool, SeveralArgumentsAndStandardInput) {
  const std::string missing =
      R"({"data":null,"error":["Request not contains param 'method' or 'args'"]})";
  HostRun r = run({kVersionRequest, "{}"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kVersionAnswer) + "\n" + missing + "\n");

  r = run({}, std::string(kVersionRequest) + "\n{}\r\n" + kVersionRequest);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kVersionAnswer) + "\n" + missing + "\n" + kVersionAnswer + "\n");

  r = run({}, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

// An error answer is still an answer: the request returned true.
TEST_F(HostTool, ErrorAnswersExitZero) {
  const HostRun r = run({R"({"method":"nope","args":null})", "not json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(R"({"data":null,"error":["Unknown input JSON method: nope"]})"
                        "\n",
                        0),
            0u)
      << r.out;
}

TEST_F(HostTool, OutputFeedsJq) {
  const HostRun r = run({kVersionRequest}, "", "jq -r .data");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1.0.0\n");
}

TEST_F(HostTool, Help) {
  for (const char* flag : {"--help", "-h"}) {
    const HostRun r = run({flag});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.out.rfind("usage: vetra-host", 0), 0u) << r.out;
  }
}

TEST_F(HostTool, PluginOption) {
  HostRun r = run({"--plugin", VETRA_PLUGIN_PATH, kVersionRequest});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kVersionAnswer) + "\n");

  r = run({"--plugin", (work.path() / "libNothing.so").string(), kVersionRequest});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("vetra-host: "), std::string::npos) << r.err;

  r = run({"--plugin"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
}

// A parse error quotes the offending input in its message: the answer keeps
// it, the log line leaves it out, since it may be a password.
TEST_F(HostTool, LogAndAnswerLeaveOutQuotedInput) {
  const HostRun r =
      run({"{\"method\":\"set_templates_path\",\"args\":{\"pass\":\"hunter2\xff\"}}"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("JSON Exception: [json.exception.parse_error.101]"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("hunter2"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("JSON Exception: [json.exception.parse_error.101]"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
}

// The log lines of a request's checks, as the console echo shows them.
TEST_F(HostTool, CheckLogLines) {
  static const struct {
    const char* request;
    const char* line;  // the one line expected, as it starts
  } cases[] = {
      {R"({"method":"version"})",
       "Json parameter: 'args' is not exists in json: {\"method\":\"version\"}"},
      {R"({"other":1})", "Json parameter: 'method' is not exists in json: {\"other\":1}"},
      {"[1]", "Json parameter: 'method' is not exists in json: [1]"},
      {R"({"method":"Version","args":null})", "Unknown input JSON method: Version"},
  };
  for (const auto& c : cases) {
    const HostRun r = run({c.request});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(countOf(r.err, c.line), 1u) << c.request << "\n" << r.err;
    // One problem, one line: the second member is not looked up after the first is missing.
    EXPECT_EQ(countOf(r.err, "Json parameter: '") + countOf(r.err, "Unknown input JSON method: "),
              1u)
        << r.err;
  }
}

// A missing-member log line shows the request with every "pass" masked.
TEST_F(HostTool, LogMasksPasswords) {
  const HostRun r = run(
      {R"({"method":"set_templates_path","pass":"top1","x":[{"pass":"top2"}],"args2":{"pass":{"a":"top3"}}})"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Json parameter: 'args' is not exists in json: "), std::string::npos)
      << r.err;
  for (const char* secret : {"top1", "top2", "top3"})
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
}

}  // namespace
}  // namespace Vetra::Test
