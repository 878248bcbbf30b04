#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spdlog/details/log_msg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <boost/dll/shared_library.hpp>
#include <boost/filesystem.hpp>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <sstream>
#include <thread>
#include <type_traits>

#include "logging/appenders.h"
#include "logging/line_format.h"
#include "logging/logger.h"
#include "tests/support/process.h"
#include "tests/support/test_support.h"
#include "tests/support/text.h"
#include "vetra/c_api.h"
#include "vetra/version.h"

namespace fs = boost::filesystem;
using nlohmann::json;

namespace Vetra::Test {
namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr char kVersion[] = R"({"method":"version","args":null})";

TEST(LogLineFormat, FunctionNameIsTheQualifiedNameOfTheSignature) {
  static const struct {
    const char* signature;
    const char* shown;
  } cases[] = {
      {"void Vetra::DocumentTemplate::parseGetTemplates(const json&, std::string&)",
       "Vetra::DocumentTemplate::parseGetTemplates"},
      {"bool executeJson(const string&, string&)", "executeJson"},
      {"std::map<int, std::basic_string<char> > Ns::Cls<a, b>::fn(int) const", "Ns::Cls<a, b>::fn"},
      {"Ns::Cls::Cls(int)", "Ns::Cls::Cls"},
      {"Ns::f()::<lambda()>", "Ns::f"},
      {"no signature", "no signature"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Log::shortFunctionName(c.signature), c.shown) << c.signature;
}

TEST(LogLineFormat, LineHasTheFixedShapeInLocalTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  // 2026-03-04 05:06:07.089 UTC
  const auto time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1772600767089));
  static const struct {
    int severity;
    const char* name;
  } cases[] = {{0, "NONE "}, {1, "FATAL"}, {2, "ERROR"}, {3, "WARN "},
               {4, "INFO "}, {5, "DEBUG"}, {6, "VERB "}, {9, "NONE "}};
  for (const auto& c : cases) {
    std::string line;
    Log::appendLine(line, time, c.severity, 4242, "int Ns::f(int)", 17, "hello ü");
    EXPECT_EQ(line,
              std::string("2026-03-04 05:06:07.089 ") + c.name + " [4242] [Ns::f@17] hello ü\n");
  }
}

// Writes one record of each severity through a console appender on `fd`.
void writeEverySeverity(int fd) {
  Log::ConsoleAppender console(fd);
  for (int severity = Log::fatal; severity <= Log::verbose; ++severity) {
    spdlog::details::log_msg message(spdlog::source_loc{"", 1, "void f()"}, "test",
                                     Log::toSpdlogLevel(severity), "m");
    console.log(message);
  }
}

TEST(ConsoleAppender, ColoursEachWholeLineOnlyOnATerminal) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  writeEverySeverity(slave);
  // A terminal hands the output over in pieces: read until the six resets are there.
  std::string seen;
  const std::string reset = "\x1B[0m\x1B[0K";
  pollfd ready{master, POLLIN, 0};
  while (countOf(seen, reset) < 6 && poll(&ready, 1, 5000) == 1) {
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
  }
  close(slave);
  close(master);

  // Each line: its colour, the text, the line end, then the reset.
  static const char* const colours[] = {"\x1B[97m\x1B[41m", "\x1B[91m", "\x1B[93m", "",
                                        "\x1B[96m",         "\x1B[96m"};
  size_t at = 0;
  for (const char* colour : colours) {
    ASSERT_EQ(seen.compare(at, std::strlen(colour), colour), 0)
        << colour << " at " << at << ": " << seen;
    const size_t end = seen.find('\n', at);
    ASSERT_NE(end, std::string::npos) << seen;
    EXPECT_EQ(seen.substr(at + std::strlen(colour), end - at - std::strlen(colour)).find('\x1B'),
              std::string::npos);
    ASSERT_EQ(seen.compare(end + 1, reset.size(), reset), 0) << seen;
    at = end + 1 + reset.size();
  }
  EXPECT_EQ(at, seen.size());

  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  writeEverySeverity(pipeEnds[1]);
  close(pipeEnds[1]);
  std::string piped;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) piped.append(buffer, n);
  close(pipeEnds[0]);
  EXPECT_EQ(piped.find('\x1B'), std::string::npos) << piped;
  EXPECT_EQ(std::count(piped.begin(), piped.end(), '\n'), 6);
}

// Tests through the loaded plug-in: each runs in a process of its own, with a
// HOME of its own, so the logger is set up anew.
class PluginLogTest : public ::testing::Test {
 protected:
  fs::path logFile() const { return Vetra::Test::logFile(home_.path()); }
  void storeSettings(const json& document) const {
    writeFile(storedSettingsFile(home_.path()), document.dump());
  }
  // The log's lines, after the byte-order mark.
  std::vector<std::string> logLines() const {
    std::string text = readFile(logFile());
    if (text.rfind(kBom, 0) == 0) text.erase(0, 3);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void sendTypicalRequests() const {
    request(kVersion);
    request(R"({"method":"version"})");
    request(R"({"method":"Version","args":null})");
  }

  ScopedHome home_;
};

const std::regex kLineShape(
    R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} (FATAL|ERROR|WARN |INFO |DEBUG|VERB ) )"
    R"(\[(\d+)\] \[[^ @\]]+@\d+\] .*)");

bool anyLine(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

TEST_F(PluginLogTest, VerboseLevelWritesEveryLineInShapeAfterAByteOrderMark) {
  storeSettings({{"logLevel", 6}});
  sendTypicalRequests();
  ASSERT_EQ(readFile(logFile()).substr(0, 3), kBom);
  const std::vector<std::string> lines = logLines();
  const std::string tid = std::to_string(syscall(SYS_gettid));
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, kLineShape)) << line;
    EXPECT_EQ(match[2], tid) << line;
  }
  // The dispatcher's records name the function that the host called.
  const std::regex dispatcherLine(" INFO  \\[" + tid +
                                  "\\] \\[executeJson@\\d+\\] VetraDocumentTemplate call\\.");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return std::regex_search(line, dispatcherLine);
  }));
  EXPECT_TRUE(anyLine(lines, " VERB  ["));
  EXPECT_TRUE(anyLine(lines, "] [F] checkJsonParametersExists args"));
  EXPECT_TRUE(anyLine(lines, " ERROR ["));
  EXPECT_TRUE(anyLine(lines, " WARN  ["));
  EXPECT_TRUE(std::regex_search(
      readFile(logFile()),
      std::regex("WARN  \\[\\d+\\] \\[executeJson@\\d+\\] Unknown input JSON method: Version")));
}

TEST_F(PluginLogTest, ThreadIdIsTheKernelIdOfTheCallingThread) {
  storeSettings({{"logLevel", 4}});
  long tid = 0;
  std::thread([&] {
    tid = syscall(SYS_gettid);
    request(kVersion);
  }).join();
  const std::vector<std::string> lines = logLines();
  EXPECT_TRUE(anyLine(lines, " INFO  [" + std::to_string(tid) + "] ")) << lines.size();
}

TEST_F(PluginLogTest, ErrorLevelWritesOnlyErrors) {
  storeSettings({{"logLevel", 2}});
  sendTypicalRequests();
  const std::vector<std::string> lines = logLines();
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_NE(line.find(" ERROR ["), std::string::npos) << line;
  EXPECT_TRUE(anyLine(lines, "] Json parameter: 'args' is not exists in json: "));
}

TEST_F(PluginLogTest, LevelZeroLogsNothingButMakesTheFolders) {
  storeSettings({{"logLevel", 0}});
  sendTypicalRequests();
  EXPECT_FALSE(fs::exists(logFile()));
  for (const char* name : {"logs", "editor", "cache", "tmp"})
    EXPECT_TRUE(fs::is_directory(vetraFolder(home_.path()) / name)) << name;
}

TEST_F(PluginLogTest, LevelIsReadOnceAtTheFirstRequest) {
  storeSettings({{"logLevel", 2}});
  request(kVersion);
  storeSettings({{"logLevel", 6}});
  sendTypicalRequests();
  EXPECT_FALSE(anyLine(logLines(), " INFO  ["));
}

TEST_F(PluginLogTest, ExistingFileIsAppendedToAndEmptyOneGetsTheMark) {
  static const struct {
    const char* before;
    const char* start;
  } cases[] = {{"earlier line\n", "earlier line\n2"},
               {"",
                "\xEF\xBB\xBF"
                "2"}};
  for (const auto& c : cases) {
    // Each case needs a fresh logger: run it in a child process.
    TempDir home;
    writeFile(Vetra::Test::logFile(home.path()), c.before);
    const ProcessResult run =
        runProcess({VETRA_HOST_PATH, kVersion, kVersion}, {{"HOME", home.path().string()}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string log = readFile(Vetra::Test::logFile(home.path()));
    EXPECT_EQ(log.rfind(c.start, 0), 0u) << log;
    EXPECT_EQ(log.find(kBom, 1), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), c.before[0] ? 3 : 2) << log;
  }
}

// The log holds user names: the file and its folder are private to the
// user, as the settings are, also where an older version made them readable
// to everyone.
TEST_F(PluginLogTest, LogFileAndFolderArePrivate) {
  umask(022);  // the usual one, which alone would make them readable to all
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing 0644 file in a 0755 folder" : "new");
    TempDir home;
    const fs::path log = Vetra::Test::logFile(home.path());
    if (existing) {
      writeFile(log, "earlier line\n");
      ASSERT_EQ(chmod(log.c_str(), 0644), 0);
      ASSERT_EQ(chmod(log.parent_path().c_str(), 0755), 0);
    }
    const ProcessResult run =
        runProcess({VETRA_HOST_PATH, kVersion}, {{"HOME", home.path().string()}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    struct stat info {};
    ASSERT_EQ(stat(log.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(stat(log.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(countOf(readFile(log), "VetraDocumentTemplate call."), 1u);
  }
}

// The console gets the same lines as the file, without colour codes when it
// is not a terminal (the host tool shows the plug-in's console on stderr with
// --verbose).
TEST_F(PluginLogTest, ConsoleRepeatsTheFileLinesWithoutColoursOnAPipe) {
  storeSettings({{"logLevel", 6}});
  const ProcessResult run =
      runProcess({VETRA_HOST_PATH, "--verbose", kVersion, R"({"method":"x","args":1})"},
                 {{"HOME", home_.path().string()}});
  ASSERT_EQ(run.exitCode, 1) << run.err;  // the second request is answered with an error
  EXPECT_EQ(run.err.find('\x1B'), std::string::npos);
  std::string fileLines;
  for (const std::string& line : logLines()) fileLines += line + "\n";
  EXPECT_FALSE(fileLines.empty());
  EXPECT_EQ(run.err, fileLines);
}

// A file where the logs folder belongs: no log file, ever, in this process;
// the console still shows every record and the requests answer.
TEST_F(PluginLogTest, UnopenableLogFileLeavesTheConsoleAndIsNotReopened) {
  storeSettings({{"logLevel", 4}});
  const fs::path logs = vetraFolder(home_.path()) / "logs";
  writeFile(logs, "in the way");
  testing::internal::CaptureStdout();
  EXPECT_EQ(request(kVersion), R"({"data":"1.0.0","error":null})");
  fs::remove(logs);
  fs::create_directories(logs);
  EXPECT_EQ(request(kVersion), R"({"data":"1.0.0","error":null})");
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(logFile()));
  EXPECT_EQ(countOf(console, "] VetraDocumentTemplate call.\n"), 2u) << console;
  EXPECT_EQ(countOf(console, "\n"),
            countOf(console, "] VetraDocumentTemplate call.\n") + countOf(console, " ERROR ["))
      << console;
}

// Standard output that nobody drains (launchers do this): a pipe, a socket
// or a terminal whose buffer is full. Requests go on without waiting for it,
// the lines that do not fit are dropped from the console (the log file has
// them all), and the flags of the host's descriptor stay as they were.
TEST_F(PluginLogTest, FullConsoleNeverHoldsARequest) {
  storeSettings({{"logLevel", 6}});
  enum Kind { pipeEnd, socketEnd, terminal };
  for (Kind kind : {pipeEnd, socketEnd, terminal}) {
    SCOPED_TRACE(kind);
    int ends[2] = {-1, -1};  // [0] the end nobody reads, [1] becomes standard output
    if (kind == pipeEnd) {
      ASSERT_EQ(pipe(ends), 0);
    }
    if (kind == socketEnd) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    }
    if (kind == terminal) {
      ASSERT_EQ(openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr), 0);
      termios raw{};
      tcgetattr(ends[1], &raw);
      cfmakeraw(&raw);
      tcsetattr(ends[1], TCSANOW, &raw);
    }
    // Fill it, then make it blocking again, as the host has it.
    const int flags = fcntl(ends[1], F_GETFL);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, flags | O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    while (write(ends[1], block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(fcntl(ends[1], F_SETFL, flags), 0);

    const int savedStdout = dup(STDOUT_FILENO);
    ASSERT_EQ(dup2(ends[1], STDOUT_FILENO), STDOUT_FILENO);
    alarm(20);  // a blocked echo would otherwise hang the test
    // One short line and one long one (a missing member logs the request).
    const std::string longRequest = R"({"method":")" + std::string(200000, 'm') + R"("})";
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(request(kVersion), R"({"data":"1.0.0","error":null})");
      request(longRequest);
    }
    alarm(0);
    EXPECT_EQ(fcntl(STDOUT_FILENO, F_GETFL), flags);
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    close(ends[0]);
    close(ends[1]);
  }
  EXPECT_EQ(countOf(readFile(logFile()), "] VetraDocumentTemplate call.\n"), 120u);
}

// Standard output a pipe whose reader has gone (the launcher has exited):
// writing to it must not raise SIGPIPE, which would end the host.
TEST_F(PluginLogTest, ConsoleWhoseReaderHasGoneDoesNotEndTheHost) {
  storeSettings({{"logLevel", 4}});
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  const int savedStdout = dup(STDOUT_FILENO);
  ASSERT_EQ(dup2(ends[1], STDOUT_FILENO), STDOUT_FILENO);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(request(kVersion), R"({"data":"1.0.0","error":null})");
  dup2(savedStdout, STDOUT_FILENO);
  close(savedStdout);
  close(ends[1]);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  EXPECT_EQ(countOf(readFile(logFile()), "] VetraDocumentTemplate call.\n"), 3u);
}

// A host whose descriptor 1 is a user's document (it closed standard output,
// then opened the document): the document stays as it was once the host has
// switched the echo off or elsewhere, by the C function or the environment;
// left at the default, the echo overwrites it. A chosen descriptor is
// duplicated: the host may close it and reuse the number for a document.
TEST(LogEcho, HostChoosesWhereTheEchoGoes) {
  static const struct {
    const char* mode;
    const char* variable;  // VETRA_DT_LOG_ECHO, or nullptr for unset
    bool documentKept;
    int linesInEchoFile;
    int linesOnStderr;
  } cases[] = {
      {"default", nullptr, false, 0, 0},  {"default", "", false, 0, 0},
      {"default", "stdout", false, 0, 0}, {"off", nullptr, true, 0, 0},
      {"file", nullptr, true, 2, 0},      {"file", "off", true, 2, 0},
      {"default", "off", true, 0, 0},     {"default", "stderr", true, 0, 2},
      {"default", "2", true, 0, 2},       {"default", "77", true, 0, 0},
      {"default", "Off", true, 0, 0},     {"off", "stderr", true, 0, 0},
  };
  const std::string content = "The user's document.\n" + std::string(4000, 'd');
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + (c.variable ? c.variable : "(unset)"));
    TempDir home;
    const fs::path document = home.path() / "document.txt";
    const fs::path echo = home.path() / "echo.log";
    writeFile(document, content);
    writeFile(echo, "");
    const ProcessResult run = runProcess(
        {ECHO_HOST_PATH, VETRA_PLUGIN_PATH, c.mode, document.string(), echo.string()},
        {{"HOME", home.path().string()},
         {Log::kEchoVariable, c.variable ? std::optional<std::string>(c.variable) : std::nullopt}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("headers 1.0.0 1 plugin 1.0.0 1\n"), std::string::npos) << run.err;
    const std::string after = readFile(document);
    if (c.documentKept) {
      EXPECT_EQ(after, content);
    } else {
      EXPECT_NE(after, content);
      EXPECT_EQ(countOf(after, "] VetraDocumentTemplate call.\n"), 2u) << after;
    }
    EXPECT_EQ(countOf(readFile(echo), "] VetraDocumentTemplate call.\n"), c.linesInEchoFile);
    EXPECT_EQ(countOf(run.err, "] VetraDocumentTemplate call.\n"), c.linesOnStderr) << run.err;
    // The log file has every line, wherever the echo goes.
    EXPECT_EQ(
        countOf(readFile(Vetra::Test::logFile(home.path())), "] VetraDocumentTemplate call.\n"),
        2u);
  }
}

// What the C functions beside the entry point accept, through the loaded
// plug-in: a descriptor that cannot be duplicated leaves the echo where it
// was; the version is the headers' own.
TEST(LogEcho, RefusedDescriptorKeepsTheEcho) {
  const boost::dll::shared_library library(VETRA_PLUGIN_PATH, boost::dll::load_mode::rtld_now);
  auto& setLogEcho =
      library.get<std::remove_pointer_t<vetra_dt_set_log_echo_fn>>("vetra_dt_set_log_echo");
  auto& version = library.get<std::remove_pointer_t<vetra_dt_version_fn>>("vetra_dt_version");
  int interfaceVersion = 0;
  EXPECT_STREQ(version(&interfaceVersion), VETRA_DT_VERSION_STRING);
  EXPECT_EQ(interfaceVersion, VETRA_DT_INTERFACE_VERSION);
  EXPECT_STREQ(version(nullptr), "1.0.0");

  ScopedHome home;
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(setLogEcho(ends[1]), 0);
  close(ends[1]);
  const int closed = dup(ends[0]);
  close(closed);
  for (int fd : {-2, closed, INT_MAX}) EXPECT_EQ(setLogEcho(fd), VETRA_DT_INVALID_ARGUMENT) << fd;
  EXPECT_EQ(requestThroughC(kVersion), R"({"data":"1.0.0","error":null})");
  ASSERT_EQ(setLogEcho(VETRA_DT_LOG_ECHO_OFF), 0);  // closes the plug-in's duplicate
  std::string seen;
  char buffer[4096];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, n);
  close(ends[0]);
  EXPECT_EQ(countOf(seen, "] VetraDocumentTemplate call.\n"), 1u) << seen;
}

// The echo may be switched while requests run on another thread: each line
// goes whole to one destination or none, and every request answers.
TEST(LogEcho, SwitchWhileAnotherThreadRequests) {
  const boost::dll::shared_library library(VETRA_PLUGIN_PATH, boost::dll::load_mode::rtld_now);
  auto& setLogEcho =
      library.get<std::remove_pointer_t<vetra_dt_set_log_echo_fn>>("vetra_dt_set_log_echo");
  ScopedHome home;
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
  std::atomic<bool> done{false};
  std::thread requests([&] {
    for (int i = 0; i < 200; ++i)
      EXPECT_EQ(requestThroughC(kVersion), R"({"data":"1.0.0","error":null})");
    done = true;
  });
  std::string seen;
  char buffer[4096];
  while (!done) {
    EXPECT_EQ(setLogEcho(ends[1]), 0);
    EXPECT_EQ(setLogEcho(VETRA_DT_LOG_ECHO_OFF), 0);
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, n);
  }
  requests.join();
  close(ends[1]);
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, n);
  close(ends[0]);
  EXPECT_EQ(countOf(seen, "\n"), countOf(seen, "] VetraDocumentTemplate call.\n")) << seen;
  EXPECT_EQ(countOf(readFile(logFile()), "] VetraDocumentTemplate call.\n"), 200u);
}

}  // namespace
}  // namespace Vetra::Test
