// Where vetra-host's output goes. Answers and listings go to the host's own
// standard output; the process's standard output (fd 1), where the plug-in
// echoes its log lines, is held in an unnamed memory file, read after each
// request and shown on standard error: every line with --verbose, else only
// the error lines of a failed request. The plug-in's log file is not
// affected. Single-threaded.
#pragma once

#include <cstdio>
#include <string>

namespace Vetra::Host {

// Moves the process's standard output away from the host's. Call it once,
// before the plug-in is loaded. `verbose` selects what showConsole() shows.
void captureConsole(bool verbose);

// The host's own standard output.
std::FILE* answerStream();

// What the plug-in wrote to its console since the last call; the memory file
// is emptied. Empty when the console could not be captured (its lines then
// go to standard error as they come).
std::string takeConsole();

// Shows `lines` (console text) on standard error: all of them with
// --verbose; else, when `failed`, the error and fatal lines and anything
// that is not a log line; else nothing.
void showConsole(const std::string& lines, bool failed);

}  // namespace Vetra::Host
