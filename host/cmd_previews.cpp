// previews [DIR]: makes the missing preview picture of each template from the
// document itself. LibreOffice (headless) prints the document's first page
// (that page alone) into a PDF, pdftoppm renders the part of it that holds
// the content into a PNG, and the PNG goes beside the template under the
// name the plug-in looks for: the template's stem followed by ".png".
// Several workers run at once, each with a LibreOffice profile of its own in
// a scratch folder, each handing LibreOffice a batch of templates at a time.
// The parts: previews_survey (which templates get a preview), the workers
// (previews_workers) that run a converter each (previews_converter), and the
// progress display (previews_progress); this file reads the options and
// wires them together. Single-threaded but for the workers.
#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/child_process.h"
#include "host/commands.h"
#include "host/console.h"
#include "host/listing.h"
#include "host/previews_files.h"
#include "host/previews_font_gaps.h"
#include "host/previews_job.h"
#include "host/previews_progress.h"
#include "host/previews_survey.h"
#include "host/previews_workers.h"
#include "host/printable.h"

namespace fs = boost::filesystem;

namespace Vetra::Host {
namespace {

using Previews::convertAll;
using Previews::errnoText;
using Previews::FontGaps;
using Previews::gStop;
using Previews::Job;
using Previews::lowerAscii;
using Previews::Options;
using Previews::PrivateFolder;
using Previews::Progress;
using Previews::resolved;
using Previews::Skipped;
using Previews::survey;
using Previews::Survey;
using Previews::Tally;

// Follows the warning about either missing program, so one install command covers both whichever
// was not found.
constexpr char kInstallHint[] =
    "install the Debian packages libreoffice-writer-nogui, libreoffice-calc-nogui, "
    "libreoffice-impress-nogui and poppler-utils";

// Runs in signal context, where little is allowed, so it just raises the flag; the ending of
// conversions and the message about it happen elsewhere, in ordinary code that reads gStop.
void requestStop(int) { gStop = true; }

// Takes plain digits, so a sign, a blank or "0x10" is refused. The limit of six characters comes
// before std::stoul and keeps it from throwing on a number out of range: "000120" gives 120,
// "1000000" is refused for its length. For "0" the result is false although `value` has been set
// to 0.
bool parseCount(const std::string& text, unsigned long& value) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::stoul(text);
  return value > 0;
}

// The options of an invocation. Throws UsageError for a wrong count.
Options parseOptions(const Invocation& invocation) {
  // What the words do not mention keeps the default of Options; an empty folder makes runPreviews
  // turn to the stored one.
  Options options;
  if (!invocation.operands().empty()) options.folder = invocation.operands()[0];
  options.force = invocation.has("--force");
  options.dryRun = invocation.has("--dry-run");
  options.quiet = invocation.has("--quiet");
  options.followLinks = invocation.has("--follow-links");
  if (invocation.has("--prefer")) {
    const std::string list = lowerAscii(invocation.value("--prefer"));
    // For "potx,xltx" the first round takes 0 to 4 and the second 5 to 9, then begin is 10 and the
    // loop ends. The "<=" lets an empty last piece through to the check below, so that "potx," and
    // an empty list are refused instead of passing unnoticed.
    for (size_t begin = 0; begin <= list.size();) {
      size_t end = list.find(',', begin);
      if (end == std::string::npos) end = list.size();
      const std::string ending = list.substr(begin, end - begin);
      // The made-up name "x.potx" lets Listing decide which endings are templates, so no second
      // list is kept here. The length test also stops a piece with a dot of its own, such as
      // "a.potx".
      if (ending.size() != 4 || !Listing::kindOfName("x." + ending)) {
        throw UsageError("--prefer wants template endings, such as potx,xltx");
      }
      options.prefer.push_back(ending);
      begin = end + 1;
    }
  }
  unsigned long value = 0;
  if (invocation.has("--jobs")) {
    // Zero is already refused by parseCount. `value` is compared after a successful parse, so a
    // leftover number is not judged.
    if (!parseCount(invocation.value("--jobs"), value) || value > 256) {
      throw UsageError("--jobs wants a number from 1 to 256");
    }
    options.jobs = static_cast<unsigned>(value);
  }
  if (invocation.has("--timeout")) {
    if (!parseCount(invocation.value("--timeout"), value)) {
      throw UsageError("--timeout wants a number of seconds");
    }
    options.timeout = std::chrono::seconds(value);
  }
  return options;
}

// Stops the run on SIGINT, SIGTERM and SIGHUP (the workers then end their
// conversions), and puts the previous handlers back at the end.
class StopSignals {
 public:
  StopSignals() {
    // Cleared before the handlers are in place; the other way round, a signal that came between
    // the two steps would be forgotten.
    gStop = false;
    // Zeroed, so sa_flags has no SA_RESTART: a blocking system call that such a signal interrupts
    // can fail with EINTR instead of being resumed.
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &action, &saved_[i]);
  }
  ~StopSignals() {
    for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  }
  // A copy would put the old handlers back a second time, possibly while the run still needs its
  // own.
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  static constexpr size_t kCount = sizeof(kSignals) / sizeof(kSignals[0]);
  // saved_[i] belongs to kSignals[i]; the constructor and the destructor rely on the same order.
  struct sigaction saved_[kCount];
};

int runPreviews(const Invocation& invocation) {
  Options options = parseOptions(invocation);
  if (options.folder.empty()) {
    // Two cases end here: the setting could not be read, which storedFolder has already reported,
    // or it was read and is empty, which nothingStored reports.
    const int status = storedFolder(options.folder);
    if (status != kSuccess) return status;
    if (options.folder.empty()) return nothingStored();
  }
  const FolderProblem problem =
      folderProblem(options.folder, /*create=*/false, options.folder, /*canCreate=*/false);
  if (problem.kind != FolderProblem::kNone) return fail(problem.message);

  std::string soffice, pdftoppm;
  // A dry run starts neither program, so it works on a machine that lacks them.
  if (!options.dryRun) {
    soffice = findProgram("soffice");
    pdftoppm = findProgram("pdftoppm");
    // Like a plug-in that cannot be loaded, the tool cannot do its work here
    // at all, whatever the folder: status 2, not the failure of a template.
    if (soffice.empty() || pdftoppm.empty()) {
      warn(std::string(soffice.empty() ? "LibreOffice" : "pdftoppm") + " is not installed; " +
           kInstallHint);
      return kUsageError;
    }
  }
  const std::string realRoot = resolved(options.folder);
  if (realRoot.empty()) return fail("cannot resolve " + options.folder + ": " + errnoText());
  const Survey found = survey(options.folder, realRoot, options);
  // An error of the survey does not end the run: the jobs it did find are still made, and the
  // error turns the exit status into kFailure at the end.
  if (!found.error.empty()) warn(found.error);
  // The three lists weigh differently: those left are just named here, those skipped are also
  // counted in the summary, and the broken ones count as failed in a real run.
  for (const Skipped& left : found.left) {
    warn("left " + left.source.string() + " as it is, though " + left.reason);
  }
  for (const Skipped& skipped : found.skipped) {
    warn("skipped " + skipped.source.string() + ": " + skipped.reason);
  }
  for (const Skipped& broken : found.broken) {
    warn("cannot render " + broken.source.string() + ": " + broken.reason);
  }
  // Built once for both summaries, and empty when nothing was skipped, so that no ", 0 skipped"
  // appears.
  const std::string skippedCount = found.skipped.empty()
                                       ? std::string()
                                       : ", " + std::to_string(found.skipped.size()) + " skipped";

  std::FILE* out = answerStream();
  if (options.dryRun) {
    for (const Job& job : found.jobs)
      std::fprintf(out, "%s %s\n", job.remake ? "would remake" : "would make",
                   printable(job.preview.string()).c_str());
    // The c_str() pointers come from temporary strings, which live until the whole fprintf
    // statement ends; moved into pointer variables before the call, they would dangle.
    std::fprintf(
        out, "%s to make, %s already had one%s%s\n",
        counted(found.jobs.size(), "preview", "previews").c_str(),
        counted(found.kept, "template", "templates").c_str(), skippedCount.c_str(),
        found.broken.empty()
            ? ""
            : (", " + std::to_string(found.broken.size()) + " cannot be rendered").c_str());
    return found.error.empty() ? kSuccess : kFailure;
  }

  Tally tally;
  bool interrupted = false;
  // Without jobs there is no scratch folder and no signal handler, and the summary below is still
  // printed.
  if (!found.jobs.empty()) {
    // A TMPDIR that is set but empty counts as unset; otherwise the path would be relative to the
    // current folder.
    const char* tmp = std::getenv("TMPDIR");
    const PrivateFolder scratch(fs::path(tmp && *tmp ? tmp : "/tmp") / "vetra-previews-XXXXXX");
    if (scratch.path().empty()) {
      std::fprintf(stderr, "vetra-host: previews: cannot make a scratch folder: %s\n",
                   errnoText().c_str());
      return kFailure;
    }
    unsigned workers =
        options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    // No more workers than jobs: 8 cores and 3 templates give 3. The minimum is taken as size_t
    // and is at most `workers`, so the cast back loses nothing.
    workers = static_cast<unsigned>(std::min<size_t>(workers, found.jobs.size()));
    const StopSignals stopSignals;
    Progress progress(found.jobs.size(), options.quiet);
    FontGaps gaps;
    tally = convertAll(found.jobs, workers, scratch.path(), soffice, pdftoppm, realRoot, options,
                       progress, gaps);
    // Read once convertAll has returned. A signal that came during the last conversion counts as
    // an interruption even if each job was finished.
    interrupted = gStop;
    const std::string fonts = gaps.warning();
    if (!fonts.empty()) warn(fonts);
  }
  if (interrupted) std::fputs("vetra-host: previews: interrupted\n", stderr);
  // The workers did not get the broken templates, so they are added here: 2 failed conversions and
  // 1 broken template print as "3 failed".
  tally.failed += found.broken.size();
  std::fprintf(
      out, "%s made, %s failed, %s already had one%s\n",
      counted(tally.made, "preview", "previews").c_str(), std::to_string(tally.failed).c_str(),
      counted(found.kept + tally.kept, "template", "templates").c_str(), skippedCount.c_str());
  // Skipped and left templates do not change the status; one failed or broken template, an
  // interruption or an error of the survey does.
  return tally.failed || interrupted || !found.error.empty() ? kFailure : kSuccess;
}

}  // namespace

// The option names must be spelled as parseOptions asks for them. The limits and defaults that the
// texts mention are set elsewhere, so a change there needs one here.
const CommandSpec kPreviewsCommand = {
    "previews",
    "[DIR]",
    0,
    1,
    {{"--force", 0, nullptr, "also remake the previews made here before"},
     {"--follow-links", 0, nullptr, "also render templates that are links leading out of DIR"},
     {"--prefer", 0, "ENDINGS", "for templates that share a preview: whose it is (potx,xltx)"},
     {"--dry-run", 'n', nullptr, "say what would be made, make nothing"},
     {"--jobs", 'j', "N", "LibreOffice processes at once (default: one per core)"},
     {"--timeout", 0, "SECONDS", "time for one template (default: 120)"},
     {"--quiet", 'q', nullptr, "no progress line"}},
    "make the missing previews with LibreOffice (DIR, or the stored folder)",
    "Each template without a preview gets one: its first page (that page alone),\n"
    "rendered by LibreOffice (headless) and pdftoppm, beside it as NAME.png,\n"
    "cropped to the content: a document or a presentation without its margins,\n"
    "in its page's proportions; a spreadsheet's table alone. Previews made\n"
    "here carry a mark; --force remakes those, and never touches the others.\n"
    "A template that is a link leading out of the folder is skipped (its preview\n"
    "would show what it leads to to everyone who reads the folder), unless\n"
    "--follow-links is given. A preview is never more readable than its template.\n"
    "Templates that vetra-host check calls broken get no preview: each fails,\n"
    "with the check's reason. Templates whose names differ only in their ending\n"
    "(Budget.xltx, Budget.potx) would share one preview: none is made until\n"
    "--prefer names the ending whose template makes it (a list, the first\n"
    "first). A preview that is there but that the dialog cannot show (empty,\n"
    "cut short, no PNG, too large) is left, with the reason and how to remake it.\n"
    "When a first page has characters that no installed font covers (boxes in\n"
    "the picture), one warning names their scripts and the fonts to install.\n"
    "Each worker hands one LibreOffice process a batch of templates of one kind;\n"
    "each template still has its --timeout, and when LibreOffice hangs on one,\n"
    "that one fails and the rest of the batch goes on in a new process.\n"
    "Each conversion has a temporary folder of its own, which LibreOffice sees\n"
    "as /tmp where the system allows it; it goes when the conversion ends. What a\n"
    "conversion started ends with it, and when vetra-host ends, even by SIGKILL.\n",
    runPreviews,
};

}  // namespace Vetra::Host
