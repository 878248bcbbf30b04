/*
 * Sorts the templates of a folder into those to convert and those left out with a reason. The
 * audit's walk first collects the templates through a callback, and its findings are then indexed
 * by path. Each template is tested for an existing preview, a refused link and a broken file, in
 * that order, and the first that applies decides. The remaining jobs go through settleClashes(),
 * which leaves at most one job for each preview path.
 */
#include "host/previews_survey.h"

#include <algorithm>
#include <map>
#include <utility>

#include "host/folder_check.h"
#include "host/formats.h"
#include "host/previews_files.h"

namespace Vetra::Host::Previews {
namespace {

// The templates that share one preview file (their stems differ in the case
// of their endings only, or not at all) get it from the one of the kind the
// curator prefers; without a say, none does. Returns the jobs that stay.
std::vector<Job> settleClashes(std::vector<Job> jobs, const Options& options,
                               std::vector<Skipped>& skipped) {
  // Brings templates with the same preview together, so that each group below is one range [begin,
  // end); the source breaks ties, which gives the names in a reason a fixed order.
  std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) {
    return a.preview != b.preview ? a.preview < b.preview : a.source < b.source;
  });
  std::vector<Job> settled;
  for (size_t begin = 0; begin < jobs.size();) {
    size_t end = begin + 1;
    while (end < jobs.size() && jobs[end].preview == jobs[begin].preview) ++end;
    if (end - begin == 1) {
      settled.push_back(std::move(jobs[begin]));
      begin = end;
      continue;
    }
    const Job* chosen = nullptr;
    // An ending decides only when exactly one template of the group has it. With .ott before .otp
    // in `prefer` and a group of a.OTT, a.otp and a.ott, .ott matches two and is passed over, then
    // .otp matches one and a.otp is chosen.
    for (const std::string& ending : options.prefer) {
      size_t matching = 0;
      for (size_t i = begin; i < end; ++i) {
        if (jobs[i].ending == ending) {
          ++matching;
          chosen = &jobs[i];
        }
      }
      if (matching == 1) break;
      chosen = nullptr;
    }
    if (chosen) {
      // The others of the group get no entry in `skipped`, since the curator's preference has
      // settled whose preview it is.
      settled.push_back(*chosen);
    } else {
      std::string names;
      for (size_t i = begin; i < end; ++i) {
        // Three names read "a.otp, a.ots and a.ott".
        names += (i == begin     ? ""
                  : i + 1 == end ? " and "
                                 : ", ") +
                 jobs[i].source.filename().string();
      }
      for (size_t i = begin; i < end; ++i) {
        skipped.push_back({jobs[i].source, names + " would share the preview " +
                                               jobs[i].preview.filename().string() +
                                               " (--prefer ENDING says whose it is)"});
      }
    }
    begin = end;
  }
  return settled;
}

}  // namespace

Survey survey(const fs::path& root, const std::string& realRoot, const Options& options) {
  struct Seen {
    AuditedTemplate at;
    std::string previewPath;  // below the folder, as the audit names it
  };
  std::vector<Seen> seen;
  // The callback only collects: the findings are at hand only when the walk has returned.
  const FolderAudit audit = formats().auditFolder(root.string(), [&](const AuditedTemplate& at) {
    const fs::path relative(at.path);
    std::string preview = (relative.parent_path() / (relative.stem().string() + ".png")).string();
    seen.push_back({at, std::move(preview)});
  });

  Survey result;
  std::map<std::string, std::string> brokenTemplates, brokenPreviews;  // path -> why
  for (const Found& found : audit.findings) {
    if (found.kind == Finding::kUnreadableFolder && found.path == ".") {
      result.error = "cannot walk " + root.string() + ": " + found.detail;
    } else if (found.kind == Finding::kNotATemplate) {
      // emplace keeps the first detail when a path has several findings.
      brokenTemplates.emplace(found.path, found.detail);
    } else if (found.kind == Finding::kNotPng || found.kind == Finding::kBrokenPng ||
               found.kind == Finding::kLargePreview) {
      brokenPreviews.emplace(found.path, found.detail);
    }
  }
  // Folders below that cannot be read are skipped, as the listing skips them.

  std::vector<Job> jobs;
  for (const Seen& one : seen) {
    const fs::path path = root / one.at.path;
    const std::string name = lowerAscii(path.filename().string());
    // The ending is the last four characters, ".ott" for "Letter.OTT", so the name must have at
    // least four.
    Job job{path, path.parent_path() / (path.stem().string() + ".png"),
            name.substr(name.size() - 4)};
    if (one.at.preview) {
      const auto broken = brokenPreviews.find(one.previewPath);
      // Whether the preview was made here matters only under --force, which may then replace it,
      // or for a broken preview, where it selects the advice given below; otherwise madeHere() is
      // not called.
      const bool ours = (options.force || broken != brokenPreviews.end()) &&
                        one.at.previewRegular && madeHere(job.preview);
      // Without --force an existing preview stays, even a broken one; with it, a preview that is
      // not `ours` stays too.
      if (!options.force || !ours) {
        ++result.kept;
        if (broken != brokenPreviews.end()) {
          result.left.push_back(
              {job.preview, "the dialog cannot show it (" + broken->second + "); " +
                                (ours ? "--force remakes it"
                                      : "remove it and run previews again for a new one")});
        }
        continue;
      }
      job.remake = true;
    }
    // A link that leads nowhere is judged below, as the check judges it.
    const std::string target = one.at.link ? resolved(path) : std::string();
    if (!target.empty()) {
      std::string reason = linkReason(target, realRoot, options);
      if (!reason.empty()) {
        result.skipped.push_back({path, std::move(reason)});
        continue;
      }
    }
    // Reached only past the tests above: a broken template whose preview is kept counts as kept,
    // and one behind a refused link as skipped.
    const auto broken = brokenTemplates.find(one.at.path);
    if (broken != brokenTemplates.end()) {
      result.broken.push_back({path, broken->second + " (as vetra-host check says)"});
      continue;
    }
    jobs.push_back(std::move(job));
  }
  // Runs after the tests, so that a skipped or broken template does not compete for a preview.
  result.jobs = settleClashes(std::move(jobs), options, result.skipped);
  std::sort(result.jobs.begin(), result.jobs.end(),
            [](const Job& a, const Job& b) { return a.source < b.source; });
  for (std::vector<Skipped>* list : {&result.skipped, &result.broken, &result.left}) {
    // The order also puts equal sources side by side, which std::unique below needs.
    std::sort(list->begin(), list->end(),
              [](const Skipped& a, const Skipped& b) { return a.source < b.source; });
  }
  // Templates that share a preview meet it once each: it is reported once.
  result.left.erase(
      std::unique(result.left.begin(), result.left.end(),
                  [](const Skipped& a, const Skipped& b) { return a.source == b.source; }),
      result.left.end());
  return result;
}

}  // namespace Vetra::Host::Previews
