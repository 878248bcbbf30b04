// vetra-host: a small command-line host for the document-template plug-in.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "host/commands.h"

namespace Vetra::Host {
namespace {

std::FILE* gAnswers = stdout;

constexpr char kUsage[] =
    "usage: vetra-host [--plugin LIB] [REQUEST...]\n"
    "       vetra-host [--plugin LIB] COMMAND [ARGS]\n"
    "\n"
    "Loads the document-template plug-in (default: the one installed beside\n"
    "this program) and sends it JSON requests: each REQUEST argument, or one\n"
    "request per line of standard input, printing one answer per line.\n"
    "The exit status is 0 when every request returned true, 1 when one\n"
    "returned false, 2 when the plug-in could not be loaded.\n"
    "The plug-in's log lines go to standard error, answers to standard output.\n"
    "\n"
    "Commands:\n"
    "  set-path DIR [--user U] [--password]   store the templates folder\n"
    "  get-path                               print the templates folder\n"
    "  list [DIR] [--images] [--filter KIND] [--json]\n"
    "                                         list the templates\n"
    "  gallery [DIR] -o FILE.html             write the templates as a web page\n"
    "  previews [DIR] [--force] [--dry-run] [--jobs N] [--timeout SECONDS] [--quiet]\n"
    "                                         make the missing previews with LibreOffice\n";

struct Command {
  const char* name;
  int (*run)(const PluginSession&, const Args&);
};

constexpr Command kCommands[] = {
    {"set-path", runSetPath}, {"get-path", runGetPath},  {"list", runList},
    {"gallery", runGallery},  {"previews", runPreviews},
};

// Keeps the host's standard output for answers and sends the process's
// standard output (the plug-in's console log) to standard error.
void routeStandardOutput() {
  std::fflush(stdout);
  const int answers = dup(STDOUT_FILENO);
  if (answers < 0) return;
  if (std::FILE* stream = fdopen(answers, "w")) {
    gAnswers = stream;
    dup2(STDERR_FILENO, STDOUT_FILENO);
  } else {
    close(answers);
  }
}

int run(int argc, char** argv) {
  Args args(argv + 1, argv + argc);
  boost::filesystem::path library = defaultPluginPath();
  if (!args.empty() && args[0] == "--plugin") {
    if (args.size() < 2) {
      std::fputs("vetra-host: --plugin needs the path of the library\n", stderr);
      std::fputs(kUsage, stderr);
      return 2;
    }
    library = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  routeStandardOutput();
  const PluginSession plugin(library);
  if (!args.empty()) {
    for (const Command& command : kCommands) {
      if (args[0] == command.name) return command.run(plugin, Args(args.begin() + 1, args.end()));
    }
  }
  return runRequests(plugin, args);
}

}  // namespace

std::FILE* answerStream() { return gAnswers; }

std::string errorMessage(const nlohmann::json& answer) {
  const auto it = answer.find("error");
  if (it == answer.end() || it->is_null()) return std::string();
  if (it->is_array() && !it->empty() && (*it)[0].is_string()) return (*it)[0].get<std::string>();
  return it->dump();
}

}  // namespace Vetra::Host

int main(int argc, char** argv) {
  int status = 2;
  try {
    status = Vetra::Host::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vetra-host: %s\n", e.what());
  } catch (...) {
    std::fputs("vetra-host: unknown failure\n", stderr);
  }
  std::fflush(Vetra::Host::answerStream());
  return status;
}
