// The survey of a templates folder for the previews command: which templates
// get a preview and where it goes, which are skipped and why (links that lead
// out of the folder, templates that would share a preview), which the check
// calls broken, and which previews are left as they are although the dialog
// cannot show them. Runs on the command's thread, before any worker starts.
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <string>
#include <vector>

#include "host/previews_job.h"

namespace Vetra::Host::Previews {

// A template left without a preview, or a preview left as it is, and why.
struct Skipped {
  fs::path source;
  std::string reason;
};

struct Survey {
  std::vector<Job> jobs;
  std::vector<Skipped> skipped;  // until the curator says otherwise (links, clashes)
  std::vector<Skipped> broken;   // templates that check calls broken: they fail
  std::vector<Skipped> left;     // previews kept although the dialog cannot show them
  size_t kept = 0;               // templates that have a preview, left alone
  std::string error;             // the folder itself cannot be read
};

// Finds the templates of `root` (resolved: `realRoot`) with the walk and the
// judgement of the check: the same templates as the plug-in's, in
// descriptors bounded at any depth, links to folders not followed; a
// template that the check calls broken gets no preview, and a preview that
// the check calls broken is reported. Anything at all at the preview's path
// counts as a preview.
Survey survey(const fs::path& root, const std::string& realRoot, const Options& options);

}  // namespace Vetra::Host::Previews
