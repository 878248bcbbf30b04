// What the parts of the previews command share: its options, a template that
// gets a preview and the outcome of its conversion, the flag that stops a
// run, and the rule for templates that are links. Plain data and functions
// of their arguments: callable from any thread; the stop flag is atomic.
#pragma once

#include <atomic>
#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace Vetra::Host::Previews {

namespace fs = boost::filesystem;

struct Options {
  std::string folder;
  bool force = false;
  bool dryRun = false;
  bool quiet = false;
  bool followLinks = false;         // also templates that are links leading out of the folder
  std::vector<std::string> prefer;  // endings, the first first, for templates that share a preview
  unsigned jobs = 0;                // 0: one per core
  std::chrono::seconds timeout{120};
};

// A template that gets a preview, and where it goes.
struct Job {
  fs::path source;
  fs::path preview;
  std::string ending;   // the kind's ending, lower-cased, for LibreOffice's type detection
  bool remake = false;  // replaces a preview made here before (--force)
};

struct Outcome {
  const Job* job;
  enum class Kind { Made, Kept, Failed } kind;
  std::string reason;  // why it failed
};

// Raised by a stop signal; the workers then end their conversions.
extern std::atomic<bool> gStop;

std::string lowerAscii(std::string text);

std::string errnoText(int error = errno);

// Why a template that leads to `target` is not rendered; empty when it is.
// Rendering a link that leads out of the folder would publish whatever it
// leads to (a private document) as a picture beside it.
std::string linkReason(const std::string& target, const std::string& realRoot,
                       const Options& options);

}  // namespace Vetra::Host::Previews
