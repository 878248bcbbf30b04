/*
 * Defines the flag that stops a run and small text helpers for the jobs, among them the test that
 * refuses links out of the folder.
 */
#include "host/previews_job.h"

#include <cstring>

#include "host/previews_files.h"

namespace Vetra::Host::Previews {

std::atomic<bool> gStop{false};

std::string lowerAscii(std::string text) {
  for (char& c : text) {
    // Only ASCII letters change, so the bytes of other UTF-8 letters stay intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string errnoText(int error) { return std::strerror(error); }

std::string linkReason(const std::string& target, const std::string& realRoot,
                       const Options& options) {
  if (options.followLinks || inside(target, realRoot)) return std::string();
  return "a link to " + target + ", outside the folder (--follow-links renders it)";
}

}  // namespace Vetra::Host::Previews
