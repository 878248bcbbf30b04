// The scripts that the previews of a run show as boxes, gathered while the
// workers convert and told once at the end of the run. note() may be called
// from any worker thread at once; warning() after they have ended (it locks
// too).
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/font_coverage.h"
#include "host/formats.h"

namespace Vetra::Host::Previews {

namespace fs = boost::filesystem;

// The scripts that previews of this run show as boxes, since no installed
// font covers them: told once, at the end of the run.
class FontGaps {
 public:
  // Notes the scripts of `text`, from the first page of `source`, that no
  // installed font covers.
  void note(const fs::path& source, const std::string& text);

  // "the previews of 2 templates (...) show boxes ..."; empty when none do.
  std::string warning() const;

 private:
  const std::unique_ptr<const FontCoverage> coverage_ = formats().fontCoverage();
  mutable std::mutex lock_;
  size_t templates_ = 0;
  fs::path first_;
  std::vector<MissingScript> scripts_;
};

}  // namespace Vetra::Host::Previews
