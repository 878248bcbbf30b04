// The progress display of the previews command: on a terminal a bar on
// standard error with the time left, else a line per template on standard
// output; failures are warned of either way. Called from the command's
// thread alone, the one that collects the workers' outcomes.
#pragma once

#include <chrono>
#include <cstddef>

#include "host/previews_job.h"

namespace Vetra::Host::Previews {

// Shows how far the run is: a bar on a terminal, else a line per template.
class Progress {
 public:
  Progress(size_t total, bool quiet);

  void report(const Outcome& outcome);

  // Redraws the bar, for the time left to move on between reports.
  void draw();

  void finish() { clearBar(); }

 private:
  void clearBar();

  size_t total_;
  size_t done_ = 0;
  bool quiet_;
  bool bar_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace Vetra::Host::Previews
