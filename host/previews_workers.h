// The workers of the previews command: the jobs cut into batches of one
// family each, a pool of threads that each run a Converter over the batches
// they take, and the collection of their outcomes. convertAll() is called
// from the command's thread, which alone reports to the Progress; it returns
// when every job has an outcome or a stop signal came, with every worker
// ended.
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <string>
#include <vector>

#include "host/previews_font_gaps.h"
#include "host/previews_job.h"
#include "host/previews_progress.h"

namespace Vetra::Host::Previews {

// The counts of previews made, kept and failed.
struct Tally {
  size_t made = 0, kept = 0, failed = 0;
};

// Runs the jobs on `workers` threads, each with a folder of its own in
// `scratch`, and reports each outcome to `progress` as it comes.
Tally convertAll(const std::vector<Job>& jobs, unsigned workers, const fs::path& scratch,
                 const std::string& soffice, const std::string& pdftoppm,
                 const std::string& realRoot, const Options& options, Progress& progress,
                 FontGaps& gaps);

}  // namespace Vetra::Host::Previews
