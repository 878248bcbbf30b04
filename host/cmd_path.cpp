#include <termios.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/base64.h"
#include "host/commands.h"
#include "host/console.h"
#include "host/listing.h"
#include "host/requests.h"

// set-path and get-path: the templates folder, with the Base64 coding of the
// requests done here so that people can give and read plain folder names.
namespace Vetra::Host {
namespace {

using nlohmann::json;

constexpr char kStoreUnavailable[] = "Credential store unavailable (";

// The plug-in's reason for not reaching a credential store, when its console
// lines say so; empty when they do not (at a log level below errors they
// never do). Only a detail of the message: whether the password was kept is
// the plug-in's answer to "get_password_storage".
std::string credentialStoreProblem(const std::string& console) {
  const size_t at = console.find(kStoreUnavailable);
  if (at == std::string::npos) return std::string();
  const size_t begin = at + sizeof kStoreUnavailable - 1;
  const size_t end = console.find("), ", begin);
  const size_t lineEnd = console.find('\n', begin);
  if (end == std::string::npos || end > lineEnd) return std::string();
  return console.substr(begin, end - begin);
}

// Sends a "set_templates_path"; with `withPassword`, fails also when no
// credential store kept the password. The answer to the set is the same
// either way ("Nothing for do."), so the plug-in is asked where the password
// went.
int sendSetPath(const json& request, bool withPassword) {
  const Answer answer = ask(request);
  if (!answer.succeeded) return fail("the folder could not be stored: " + answer.message);
  if (!withPassword) return kSuccess;
  const Answer storage = ask(json{{"method", "get_password_storage"}, {"args", json::object()}});
  const json data = storage.succeeded ? storage.json.value("data", json()) : json();
  if (data == "credential store") return kSuccess;
  std::string problem = credentialStoreProblem(answer.console + storage.console);
  problem = problem.empty() ? std::string() : " (" + problem + ")";
  const std::string notStored =
      "the folder is stored, but the password could not be stored in a credential store" + problem;
  if (data == "settings file") {
    return fail(notStored +
                ": the settings file keeps the one that an older version left there in clear text");
  }
  if (data == "memory") return fail(notStored + ": it would last only for this process");
  return fail("the folder is stored, but the plug-in cannot say where the password went: " +
              (storage.succeeded ? storage.text : storage.message));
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

int runSetPath(const Invocation& invocation) {
  std::string folder = invocation.operands()[0];
  // The empty text is sent as it is: it selects the default folder.
  if (!folder.empty()) {
    folder = folderToStore(folder);
    const FolderProblem problem = folderProblem(folder, invocation.has("--create"), folder);
    if (problem.kind == FolderProblem::kUnreadable) {
      warn(problem.message);  // stored all the same, for whoever may read it
    } else if (problem.kind != FolderProblem::kNone) {
      return fail(problem.message);
    }
  }
  json request = {{"method", "set_templates_path"},
                  {"args", {{"search_path", Core::base64::encode(folder)}}}};
  if (invocation.has("--user")) request["args"]["user"] = invocation.value("--user");
  std::string password;
  if (invocation.has("--password")) {
    if (!readPassword(password)) throw UsageError("no password on standard input");
    request["args"]["pass"] = password;
  }
  return sendSetPath(request, invocation.has("--password"));
}

int runGetPath(const Invocation&) {
  std::string folder;
  const int status = storedFolder(folder);
  if (status != kSuccess) return status;
  if (folder.empty()) return nothingStored();
  std::fwrite(folder.data(), 1, folder.size(), answerStream());
  std::fputc('\n', answerStream());
  return kSuccess;
}

}  // namespace

const CommandSpec kSetPathCommand = {
    "set-path",
    "DIR",
    1,
    1,
    {{"--user", 0, "U", "store U as the user name"},
     {"--password", 0, nullptr, "read the password from the terminal, or standard input"},
     {"--create", 0, nullptr, "make DIR when it does not exist"}},
    "store DIR as the templates folder",
    "DIR must be a folder; the empty text selects the default folder. The password\n"
    "is never taken from the command line; it goes to the credential store, and\n"
    "set-path fails when none can keep it.\n",
    runSetPath,
};

const CommandSpec kGetPathCommand = {
    "get-path",
    "",
    0,
    0,
    {},
    "print the stored templates folder",
    "With none stored it says so on standard error and exits with status 1.\n",
    runGetPath,
};

std::string folderToStore(const std::string& folder) {
  if (folder.empty()) return folder;
  std::string text = boost::filesystem::absolute(folder).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text.size() > 2 && text.compare(text.size() - 2, 2, "/.") == 0) text.resize(text.size() - 2);
  return text;
}

int storeFolder(const std::string& folder) {
  return sendSetPath(
      {{"method", "set_templates_path"}, {"args", {{"search_path", Core::base64::encode(folder)}}}},
      /*withPassword=*/false);
}

namespace {

// The scratch home of a listing that leaves the user's settings alone;
// removed when the process ends.
std::string gScratchHome;
bool gDefaultPictureKeptOut = false;

void removeScratchHome() {
  boost::system::error_code ignored;
  if (!gScratchHome.empty()) boost::filesystem::remove_all(gScratchHome, ignored);
}

}  // namespace

// The plug-in keeps its settings in ~/.Vetra/settings/VetraDocumentTemplates.json,
// below HOME as it reads it at each request: a listing with HOME at a scratch
// folder whose settings name `folder` reads and writes those and none of the
// user's.
//
// The listing writes the default picture into the templates folder when the
// folder lacks one, at the folder's path joined with the picture's name from
// the settings. Pointed at a folder it only looks at, the name leads out of
// it, with as many ".." as the folder is deep, into the scratch folder: the
// listing then writes nothing into the folder looked at.
int lookWithoutStoring(const std::string& folder) {
  namespace fs = boost::filesystem;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vetra-host-look-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    return fail("cannot make a scratch folder in " + fs::path(pattern).parent_path().string() +
                ": " + std::strerror(errno));
  }
  boost::system::error_code error;
  gScratchHome = fs::canonical(pattern, error).string();
  if (error) gScratchHome = pattern;
  std::atexit(removeScratchHome);

  json settings = {{"templatesPath", Core::base64::encode(folder)}};
  if (!fs::exists(fs::status(fs::path(folder) / "default.png", error))) {
    const fs::path real = fs::canonical(folder, error);
    std::string name;
    for (const fs::path& part : (error ? fs::path(folder) : real).relative_path()) {
      if (!part.empty()) name += "../";
    }
    name += fs::path(gScratchHome).relative_path().string() + "/default.png";
    for (const char* key : {"document_default_image_name", "spreadsheet_default_image_name",
                            "presentation_default_image_name"}) {
      settings[key] = name;
    }
    gDefaultPictureKeptOut = true;
  }
  const fs::path file =
      fs::path(gScratchHome) / ".Vetra" / "settings" / "VetraDocumentTemplates.json";
  fs::create_directories(file.parent_path(), error);
  std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
  out << settings.dump();
  out.close();
  if (error || !out) return fail("cannot write settings into " + gScratchHome);
  ::setenv("HOME", gScratchHome.c_str(), 1);
  return kSuccess;
}

bool defaultPictureKeptOut() { return gDefaultPictureKeptOut; }

int nothingStored() { return fail("no templates folder is stored; run vetra-host set-path DIR"); }

int storedFolder(std::string& folder) {
  const Answer answer = ask(json{{"method", "get_templates_path"}, {"args", json::object()}});
  if (!answer.succeeded || !answer.json.value("data", json()).is_string()) {
    return fail("cannot read the stored templates folder: " + answer.message);
  }
  folder = Core::base64::decode(answer.json["data"].get<std::string>());
  return kSuccess;
}

}  // namespace Vetra::Host
