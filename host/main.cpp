// vetra-host: a small command-line host for the document-template plug-in.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "host/cli.h"
#include "host/commands.h"
#include "host/console.h"
#include "host/formats.h"
#include "host/requests.h"

namespace Vetra::Host {
namespace {

// The commands, in the order the usage lists them.
const CommandSpec* const kCommands[] = {
    &kSetPathCommand, &kGetPathCommand,  &kListCommand,
    &kGalleryCommand, &kPreviewsCommand, &kCheckCommand,
};

constexpr char kSynopsis[] =
    "usage: vetra-host [--plugin LIB] [--verbose] COMMAND [ARGS]\n"
    "       vetra-host [--plugin LIB] [--verbose] [REQUEST...]\n"
    "       vetra-host --version\n";

constexpr char kHelpHelp[] =
    "usage: vetra-host help [COMMAND]\n"
    "print the usage of vetra-host, or of COMMAND ('vetra-host COMMAND --help'\n"
    "prints the same)\n";

// Ends with the "Commands:" heading because toolHelp() appends one line per entry of kCommands
// right after it; text added at the end here would come between the heading and its list.
constexpr char kAbout[] =
    "\n"
    "Loads the document-template plug-in (default: the one installed beside\n"
    "this program, or LIB) and runs COMMAND, or sends it JSON requests: each\n"
    "REQUEST argument, or one request per line of standard input, printing one\n"
    "answer per line. The plug-in's log lines are shown on standard error with\n"
    "--verbose, and its error lines when a request fails.\n"
    "\n"
    "Commands:\n";

constexpr char kChanges[] =
    "\n"
    "What the commands change:\n"
    "  set-path    the stored templates folder, user name and password (the\n"
    "              editor's settings and the credential store)\n"
    "  list, gallery\n"
    "              with DIR, the stored templates folder (DIR becomes it); and\n"
    "              the listing writes default.png into a templates folder that\n"
    "              lacks one. With --no-store, DIR is only looked at: neither\n"
    "              happens. gallery also writes its page (-o FILE), list\n"
    "              --snapshot FILE its FILE\n"
    "  previews    writes NAME.png previews into the templates folder\n"
    "  get-path, check\n"
    "              nothing (check --write-accept FILE writes its FILE)\n";

// These statuses are what scripts rely on, so they have to stay in step with main() and run():
// wrong use and a plug-in load error both end as kUsageError there.
constexpr char kExitStatus[] =
    "\n"
    "Exit status: 0 when every request succeeded (a set_templates_path answered\n"
    "\"Nothing for do.\" stored its folder), 1 when a request got an error answer\n"
    "or a command failed, 2 for wrong use or a plug-in that cannot be loaded.\n"
    "'vetra-host help COMMAND' or 'vetra-host COMMAND --help' tells more.\n";

// Joins the fixed texts around a list built from kCommands, so a new entry in that table shows up
// here without further edits.
std::string toolHelp() {
  std::string text = std::string(kSynopsis) + kAbout;
  for (const CommandSpec* command : kCommands) {
    std::string name = std::string("  ") + command->name;
    // Pads to a 12-column field, indent included: "  list" is 6 characters and gets 6 spaces.
    // resize() also cuts, so a name of 10 characters would touch its summary and a longer one
    // would lose its end.
    name.resize(12, ' ');
    text += name + command->summary + "\n";
  }
  return text + kChanges + kExitStatus;
}

std::string commandNames() {
  std::string names;
  for (const CommandSpec* command : kCommands)
    names += std::string(names.empty() ? "" : ", ") + command->name;
  return names;
}

// Exact, case-sensitive match; null when there is none. "help" is not in the table, so run()
// handles that word itself.
const CommandSpec* findCommand(const std::string& name) {
  for (const CommandSpec* command : kCommands) {
    if (name == command->name) return command;
  }
  return nullptr;
}

// A REQUEST argument is JSON text, or starts like an object, an array or a
// string (a broken request is sent too: its answer tells what is wrong).
bool looksLikeRequest(const std::string& word) {
  const size_t first = word.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return false;
  if (word[first] == '{' || word[first] == '[' || word[first] == '"') return true;
  // Only bare words get this far: 12, true or null are whole JSON texts and count as requests,
  // while a mistyped command such as lst does not. accept() reports bad JSON by returning false,
  // not by throwing.
  return nlohmann::json::accept(word);
}

int usageError(const std::string& message, const std::string& hint) {
  std::fprintf(stderr, "vetra-host: %s\n%s\n", message.c_str(), hint.c_str());
  return kUsageError;
}

int toolUsageError(const std::string& message) {
  return usageError(message, "commands: " + commandNames() + "; 'vetra-host help' tells more");
}

// UsageError is caught around both the parsing of the words and the run, since a command may
// reject an option's value only once it works with it. Other exceptions pass through to main().
int runCommand(const CommandSpec& command, const Args& words, bool verbose) {
  try {
    const Invocation invocation(command, words);
    if (invocation.helpAsked()) {
      std::fputs(commandHelp(command).c_str(), stdout);
      return kSuccess;
    }
    setMessagePrefix(command.name);
    // --verbose counts on either side of the command's name: run() reads the one before it, the
    // invocation the one after.
    captureConsole(verbose || invocation.verbose());
    return command.run(invocation);
  } catch (const UsageError& e) {
    return usageError(std::string(command.name) + ": " + e.what(), synopsis(command));
  }
}

// Reads the tool's own options up to the first other word, then picks by that word: none means
// standard input, then come help, a command's name, and last JSON requests.
int run(const Args& args) {
  boost::filesystem::path library = defaultPluginPath();
  bool verbose = false;
  size_t next = 0;
  for (; next < args.size(); ++next) {
    const std::string& word = args[next];
    if (word == "--plugin" || word.compare(0, 9, "--plugin=") == 0) {
      // "--plugin=" is 9 characters, so a longer word carries its value: "--plugin=/a.so" gives
      // "/a.so". Otherwise the next argument is taken, and the increment in the condition keeps
      // the loop from reading it again as an option.
      if (word.size() > 9) {
        library = word.substr(9);
      } else if (++next < args.size() && !args[next].empty()) {
        library = args[next];
      } else {
        return toolUsageError("--plugin needs the path of the library");
      }
    } else if (word == "--verbose" || word == "-v") {
      verbose = true;
    } else if (word == "--help" || word == "-h") {
      std::fputs(toolHelp().c_str(), stdout);
      return kSuccess;
    } else if (word == "--version") {
      std::fputs("vetra-host (vetra-document-template) " VETRA_VERSION "\n", stdout);
      // A lone "-" is no option and ends the loop. A leading "-5" is refused here, although it
      // would be valid JSON.
      return kSuccess;
    } else if (word.size() > 1 && word[0] == '-') {
      return toolUsageError("unknown option '" + word + "'");
    } else {
      break;
    }
  }
  setPluginPath(library);
  const Args rest(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());

  if (rest.empty()) {
    // Requests come from standard input; on a terminal nobody would type them.
    if (::isatty(STDIN_FILENO) == 1) {
      // Same text as --help, but on standard error and with a failing status, because nothing was
      // asked for.
      std::fputs(toolHelp().c_str(), stderr);
      return kUsageError;
    }
    captureConsole(verbose);
    return runRequests(rest);
  }
  if (rest[0] == "help") {
    if (rest.size() == 1) {
      std::fputs(toolHelp().c_str(), stdout);
      return kSuccess;
    }
    if (rest.size() > 2) return toolUsageError("help: unexpected argument '" + rest[2] + "'");
    if (rest[1] == "help") {
      std::fputs(kHelpHelp, stdout);
      return kSuccess;
    }
    const CommandSpec* command = findCommand(rest[1]);
    if (!command) return toolUsageError("unknown command '" + rest[1] + "'");
    std::fputs(commandHelp(*command).c_str(), stdout);
    return kSuccess;
  }
  if (const CommandSpec* command = findCommand(rest[0])) {
    return runCommand(*command, Args(rest.begin() + 1, rest.end()), verbose);
  }
  // Every word is checked before the first is sent, so one bad word means that no request runs.
  // The message depends on its place: lst alone is an unknown command, after '{}' it is not a
  // request.
  for (const std::string& word : rest) {
    if (!looksLikeRequest(word)) {
      return toolUsageError(word == rest[0] ? "unknown command '" + word + "'"
                                            : "not a request: '" + word + "'");
    }
  }
  captureConsole(verbose);
  return runRequests(rest);
}

}  // namespace
}  // namespace Vetra::Host

// Turns whatever run() throws into an exit status. Handlers are tried in order, so the two load
// errors must stay above std::exception to keep their own status.
int main(int argc, char** argv) {
  using namespace Vetra::Host;
  int status = kUsageError;
  try {
    status = run(Args(argv + 1, argv + argc));
  } catch (const PluginLoadError& e) {
    std::fprintf(stderr, "vetra-host: %s\n", e.what());
    status = kUsageError;
  } catch (const FormatsLoadError& e) {
    std::fprintf(stderr, "vetra-host: %s\n", e.what());
    status = kUsageError;
  } catch (const std::exception& e) {
    status = fail(std::string("unexpected failure: ") + e.what());
  } catch (...) {
    status = fail("unexpected failure");
  }
  // Buffered answers may fail to be written only now, for instance on a full disk; without this
  // check the program would report success for lost output. An earlier failure keeps its more
  // specific status.
  if (std::fflush(answerStream()) != 0 && status == kSuccess) status = kFailure;
  return status;
}
