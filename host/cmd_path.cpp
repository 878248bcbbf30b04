#include <termios.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/base64.h"
#include "host/commands.h"

// set-path and get-path: the templates folder, with the Base64 coding of the
// requests done here so that people can give and read plain folder names.
namespace Vetra::Host {
namespace {

using nlohmann::json;

int usageError(const char* message) {
  std::fprintf(stderr, "vetra-host: %s\n", message);
  return 2;
}

// Sends `request` and returns the answer; `message` gets the error message
// when the answer is an error answer, and stays empty otherwise.
json send(const PluginSession& plugin, const json& request, std::string& message) {
  bool ok = false;
  const json answer = json::parse(plugin.request(request.dump(), ok));
  message = errorMessage(answer);
  return answer;
}

// The terminal's settings, put back when the password has been read or the
// process is stopped by a signal while echo is off.
struct termios gSavedTerminal;
volatile std::sig_atomic_t gEchoOff = 0;

void restoreTerminal() {
  if (gEchoOff) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedTerminal);
    gEchoOff = 0;
  }
}

void restoreTerminalAndDie(int signal) {
  restoreTerminal();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Reads the password: from the terminal without echo when standard input is
// one, else the first line of standard input. False when none could be read.
bool readPassword(std::string& password) {
  const bool terminal = isatty(STDIN_FILENO) == 1;
  if (terminal) {
    std::fputs("Password: ", stderr);
    std::fflush(stderr);
    if (tcgetattr(STDIN_FILENO, &gSavedTerminal) == 0) {
      struct termios quiet = gSavedTerminal;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      quiet.c_lflag |= ECHONL;
      for (int signal : kStopSignals) std::signal(signal, restoreTerminalAndDie);
      gEchoOff = 1;
      if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) gEchoOff = 0;
    }
  }
  const bool got = static_cast<bool>(std::getline(std::cin, password));
  if (terminal) {
    restoreTerminal();
    for (int signal : kStopSignals) std::signal(signal, SIG_DFL);
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return got;
}

}  // namespace

int runSetPath(const PluginSession& plugin, const Args& args) {
  const char* const usage = "usage: vetra-host set-path DIR [--user U] [--password]";
  std::string folder;
  bool haveFolder = false;
  bool askPassword = false;
  std::string user;
  bool haveUser = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--user") {
      if (++i == args.size()) return usageError(usage);
      user = args[i];
      haveUser = true;
    } else if (arg == "--password") {
      askPassword = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usageError(usage);
    } else {
      if (haveFolder) return usageError(usage);
      folder = arg;
      haveFolder = true;
    }
  }
  if (!haveFolder) return usageError(usage);

  json request = {{"method", "set_templates_path"}, {"args", json::object()}};
  json& requestArgs = request["args"];
  // A relative folder means the one below the current folder, not one below
  // whatever folder the editor runs in later. The empty text is sent as it
  // is: it selects the default folder.
  if (!folder.empty()) folder = boost::filesystem::absolute(folder).string();
  requestArgs["search_path"] = Core::base64::encode(folder);
  if (haveUser) requestArgs["user"] = user;
  if (askPassword) {
    std::string password;
    if (!readPassword(password)) return usageError("set-path: no password on standard input");
    requestArgs["pass"] = password;
  }

  // A stored folder is answered with "Nothing for do.": the request writes no
  // answer of its own.
  std::string message;
  send(plugin, request, message);
  if (!message.empty() && message != "Nothing for do.") {
    std::fprintf(stderr, "vetra-host: set-path: %s\n", message.c_str());
    return 1;
  }
  return 0;
}

int runGetPath(const PluginSession& plugin, const Args& args) {
  if (!args.empty()) return usageError("usage: vetra-host get-path");
  std::string message;
  const json answer =
      send(plugin, {{"method", "get_templates_path"}, {"args", json::object()}}, message);
  if (!message.empty()) {
    std::fprintf(stderr, "vetra-host: get-path: %s\n", message.c_str());
    return 1;
  }
  const std::string folder = Core::base64::decode(answer.at("data").get<std::string>());
  std::fwrite(folder.data(), 1, folder.size(), answerStream());
  std::fputc('\n', answerStream());
  return 0;
}

}  // namespace Vetra::Host
