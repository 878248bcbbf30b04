// The set-up that every request runs first: the stored settings reloaded,
// and on the first request of the process the per-user folders made and the
// logger set up from the settings' log level, writing to the per-user logs
// folder.
#pragma once

namespace Vetra::DocumentTemplate {

// The whole set-up of a request, under the name the plug-in has always given
// it, although the logger is the least of it. Fetches the settings singleton
// (which reloads the stored settings) and,
// once per process, creates the per-user folders and sets up the logger with
// the settings' log level, the log file "VetraDocumentTemplates.log" in the
// logs folder and the console. A failure of the once-only step prints
// "Error on plog initialization" on the console echo and is retried at the next call; an error
// of the settings reload is thrown.
void initLogger();

// Sends the log's console echo to a duplicate of `fd`, or nowhere for -1
// (the C function vetra_dt_set_log_echo). False when `fd` is below -1 or
// cannot be duplicated; the echo then stays as it was.
bool setLogEcho(int fd) noexcept;

}  // namespace Vetra::DocumentTemplate
