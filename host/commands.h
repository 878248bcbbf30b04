// The commands of vetra-host. Each takes the loaded plug-in and the words
// after the command's name, prints to standard output (answers) and standard
// error (problems), and returns the process's exit status.
#pragma once

#include <cstdio>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "host/plugin_session.h"

namespace Vetra::Host {

using Args = std::vector<std::string>;

// Sends each request given, or each line of standard input, and prints one
// answer per line. Exit 0 when every request returned true.
int runRequests(const PluginSession& plugin, const Args& args);
// set-path DIR [--user U] [--password]
int runSetPath(const PluginSession& plugin, const Args& args);
// get-path
int runGetPath(const PluginSession& plugin, const Args& args);
// list [DIR] [--images] [--filter KIND] [--json]
int runList(const PluginSession& plugin, const Args& args);
// gallery [DIR] -o FILE.html
int runGallery(const PluginSession& plugin, const Args& args);
// previews [DIR] [--force] [--dry-run] [--jobs N] [--timeout SECONDS] [--quiet]
int runPreviews(const PluginSession& plugin, const Args& args);

}  // namespace Vetra::Host

namespace Vetra::Host {

// The message of an error answer: the one text in its "error" array (the
// array's JSON text when it holds something else); empty when "error" is
// null or missing.
std::string errorMessage(const nlohmann::json& answer);

// Where answers and listings go: the host's own standard output. The
// process's standard output (fd 1), where the plug-in echoes its log lines,
// is routed to standard error before the plug-in is loaded.
std::FILE* answerStream();

}  // namespace Vetra::Host
