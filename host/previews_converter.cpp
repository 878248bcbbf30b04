#include "host/previews_converter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/child_process.h"
#include "host/png_text.h"
#include "host/previews_crop.h"
#include "host/previews_files.h"
#include "host/replace_file.h"

extern char** environ;

namespace Vetra::Host::Previews {
namespace {

// The longest side of a preview: twice the 128 pixels of the editor's
// picture, so that previews stay sharp on screens with twice the density.
constexpr int kPreviewSide = 256;
// Templates are small; a larger file is not copied into the scratch folder.
constexpr off_t kLargestTemplate = off_t{256} << 20;

// The last line of LibreOffice's output that tells of an error.
std::string errorLine(const fs::path& log) {
  std::string bytes, error, found;
  if (!readFile(log, 1 << 20, bytes, error)) return found;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    const std::string line = bytes.substr(start, end - start);
    if (line.compare(0, 7, "Error: ") == 0) found = line.substr(7);
    start = end + 1;
  }
  return found;
}

// True when the PDF at `path` is there and written to its end (its last
// line "%%EOF"): LibreOffice writes it front to back, while it goes on.
bool completePdf(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info;
  char tail[32];
  ssize_t got = -1;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 16) {
    const off_t from = std::max<off_t>(0, info.st_size - static_cast<off_t>(sizeof tail));
    got = pread(fd, tail, sizeof tail, from);
  }
  close(fd);
  if (got <= 0) return false;
  std::string end(tail, static_cast<size_t>(got));
  while (!end.empty() && std::isspace(static_cast<unsigned char>(end.back()))) end.pop_back();
  return end.size() >= 5 && end.compare(end.size() - 5, 5, "%%EOF") == 0;
}

// "file:///tmp/a%20b": a folder as the URL that LibreOffice takes for its profile.
std::string fileUrl(const fs::path& folder) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char c : folder.string()) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url += c;
    } else {
      url += '%';
      url += kHex[u >> 4];
      url += kHex[u & 15];
    }
  }
  return url;
}

std::string describeEnd(const ChildResult& run, const char* program, std::chrono::seconds limit) {
  switch (run.outcome) {
    case ChildResult::Outcome::TimedOut:
      return std::string(program) + " took longer than " + std::to_string(limit.count()) + " s";
    case ChildResult::Outcome::Stopped:
      return "interrupted";
    case ChildResult::Outcome::NotStarted:
      return std::string("cannot run ") + program + ": " + run.error;
    case ChildResult::Outcome::Signalled:
      return std::string(program) + " was killed by signal " + std::to_string(run.status);
    case ChildResult::Outcome::Exited:
      break;
  }
  return std::string(program) + " failed with exit status " + std::to_string(run.status);
}

bool spreadsheet(const std::string& ending) { return ending[1] == 'l'; }  // xlsx, xltx

}  // namespace

std::string firstPageFilter(const std::string& ending) {
  const char* filter = spreadsheet(ending) ? "calc_pdf_Export"
                       : ending[0] == 'p'  ? "impress_pdf_Export"
                                           : "writer_pdf_Export";
  return std::string("pdf:") + filter + R"(:{"PageRange":{"type":"string","value":"1"}})";
}

Converter::Converter(fs::path scratch, std::string soffice, std::string pdftoppm,
                     std::string pdftotext, std::string realRoot, const Options& options,
                     mode_t mode, FontGaps& gaps)
    : scratch_(std::move(scratch)),
      soffice_(std::move(soffice)),
      pdftoppm_(std::move(pdftoppm)),
      pdftotext_(std::move(pdftotext)),
      gaps_(gaps),
      realRoot_(std::move(realRoot)),
      options_(options),
      mode_(mode),
      // A program below /tmp could not be found under a /tmp of its own.
      ownTmp_(privateTmpPossible() && !inside(resolved(soffice_), resolved("/tmp"))) {
  for (char** variable = environ; *variable; ++variable) {
    if (std::strncmp(*variable, "TMPDIR=", 7) != 0) environment_.emplace_back(*variable);
  }
  boost::system::error_code ignored;
  fs::create_directories(scratch_ / "profile", ignored);
}

void Converter::convertBatch(const std::vector<const Job*>& batch,
                             const std::function<void(Outcome)>& report) {
  std::deque<const Job*> pending(batch.begin(), batch.end());
  while (!pending.empty()) {
    if (gStop) {
      for (const Job* job : pending) report({job, Outcome::Kind::Failed, "interrupted"});
      return;
    }
    runOnce(pending, report);
  }
}

void Converter::runOnce(std::deque<const Job*>& pending,
                        const std::function<void(Outcome)>& report) {
  // Each process has a private temporary folder, removed when it ends
  // however it ends. LibreOffice sees it as its /tmp where it may (a mount
  // namespace of its own): its socket, which it puts in /tmp whatever
  // TMPDIR says, lands there too. Its profile stays the worker's, to spare
  // the start of a new one; in that namespace it is mounted there.
  const PrivateFolder conversion(scratch_ / "conversion-XXXXXX");
  if (conversion.path().empty()) {
    const std::string reason =
        "cannot make a temporary folder in " + scratch_.string() + ": " + errnoText();
    for (const Job* job : pending) report({job, Outcome::Kind::Failed, reason});
    pending.clear();
    return;
  }
  const fs::path& here = conversion.path();
  const fs::path seen = ownTmp_ ? fs::path("/tmp") : here;  // `here` as LibreOffice sees it
  boost::system::error_code ignored;
  for (const char* folder : {"out", "profile", "render"})
    fs::create_directories(here / folder, ignored);
  const fs::path out = here / "out";
  const fs::path log = here / "log";
  const PrivateTmp tmp{here.string(), {{(scratch_ / "profile").string(), "profile"}}};
  const fs::path profile = ownTmp_ ? seen / "profile" : scratch_ / "profile";

  std::vector<std::string> argv = {soffice_,       "-env:UserInstallation=" + fileUrl(profile),
                                   "--headless",   "--invisible",
                                   "--norestore",  "--nolockcheck",
                                   "--nologo",     "--nodefault",
                                   "--convert-to", firstPageFilter(pending.front()->ending),
                                   "--outdir",     (seen / "out").string()};
  std::vector<Input> inputs;
  for (; !pending.empty(); pending.pop_front()) {
    Input input{pending.front(), std::to_string(inputs.size() + 1), 0};
    std::string reason;
    if (!copyIn(*input.job, here / (input.stem + "." + input.job->ending), input.mode, reason)) {
      report({input.job, Outcome::Kind::Failed, reason});
      continue;
    }
    argv.push_back((seen / (input.stem + "." + input.job->ending)).string());
    inputs.push_back(std::move(input));
  }
  if (inputs.empty()) return;

  std::vector<std::string> environment = environment_;
  environment.push_back("TMPDIR=" + seen.string());
  // Renders each PDF as LibreOffice finishes it, while it goes on.
  const auto collect = [&] {
    bool moved = false;
    for (Input& input : inputs) {
      const fs::path pdf = out / (input.stem + ".pdf");
      if (input.done || !completePdf(pdf)) continue;
      input.done = moved = true;
      report(finish(input, pdf, here, log));
    }
    return moved;
  };
  const ChildResult run = runChild(argv, (seen / "log").string(), options_.timeout, &gStop,
                                   &environment, ownTmp_ ? &tmp : nullptr, collect);
  collect();

  // The templates it did not finish. LibreOffice takes them in order: a
  // process that did not end by itself was busy with the one after the
  // last one it finished; it never reached those that follow, which go to
  // the next process.
  size_t busy = 0, missing = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i].done) busy = i + 1;
    missing += inputs[i].done ? 0 : 1;
  }
  const bool ended = run.outcome == ChildResult::Outcome::Exited;
  const std::string said = errorLine(log);
  for (size_t i = inputs.size(); !ended && i-- > busy + 1;) pending.push_front(inputs[i].job);
  for (size_t i = 0; i < inputs.size() && (ended || i <= busy); ++i) {
    if (inputs[i].done) continue;
    std::string reason = ended && missing == 1 && !said.empty() ? "LibreOffice: " + said
                         : ended && run.status == 0             ? "LibreOffice made no PDF of it"
                         : ended || i == busy ? describeEnd(run, "LibreOffice", options_.timeout)
                                              : "LibreOffice made no PDF of it";
    report({inputs[i].job, Outcome::Kind::Failed, std::move(reason)});
  }
}

bool Converter::copyIn(const Job& job, const fs::path& input, mode_t& mode, std::string& reason) {
  std::string bytes, error;
  struct stat source {};
  if (!readFile(job.source, kLargestTemplate, bytes, error, &source)) {
    reason = error;
    return false;
  }
  // What was read must be what the survey let through: the file that the
  // path leads to now, inside the folder unless links may lead out. A
  // template turned into a link meanwhile is caught here.
  if (!options_.followLinks) {
    const std::string target = resolved(job.source);
    struct stat there {};
    if (target.empty() || stat(target.c_str(), &there) != 0 || there.st_dev != source.st_dev ||
        there.st_ino != source.st_ino) {
      reason = "it changed while it was read";
      return false;
    }
    reason = linkReason(target, realRoot_, options_);
    if (!reason.empty()) return false;
  }
  // Nobody may read the picture who may not read the document it shows.
  mode = mode_ & (source.st_mode | ~mode_t{0444});
  if (!writeFile(input, bytes)) {
    reason = "cannot copy it to " + input.string() + ": " + errnoText();
    return false;
  }
  return true;
}

Outcome Converter::finish(const Input& input, const fs::path& pdf, const fs::path& here,
                          const fs::path& log) {
  Outcome outcome{input.job, Outcome::Kind::Failed, {}};
  std::string png;
  std::vector<std::string> environment = environment_;
  environment.push_back("TMPDIR=" + here.string());
  if (!renderPage(pdf, here / "render", log, input.job->ending, environment, png, outcome.reason))
    return outcome;
  place(*input.job, png, input.mode, outcome);
  if (outcome.kind == Outcome::Kind::Made) noteMissingFonts(*input.job, pdf, here, environment);
  return outcome;
}

void Converter::noteMissingFonts(const Job& job, const fs::path& pdf, const fs::path& here,
                                 const std::vector<std::string>& environment) {
  if (pdftotext_.empty()) return;
  const fs::path text = here / "render" / "text.txt";
  const ChildResult run =
      runChild({pdftotext_, "-f", "1", "-l", "1", "-enc", "UTF-8", pdf.string(), text.string()},
               std::string(), options_.timeout, &gStop, &environment);
  std::string bytes, error;
  if (run.outcome == ChildResult::Outcome::Exited && run.status == 0 &&
      readFile(text, kLargestPreview, bytes, error))
    gaps_.note(job.source, bytes);
}

bool Converter::renderPage(const fs::path& pdf, const fs::path& folder, const fs::path& log,
                           const std::string& ending, const std::vector<std::string>& environment,
                           std::string& png, std::string& reason) {
  constexpr int kProbeSide = 1024;
  ChildResult run =
      runChild({pdftoppm_, "-gray", "-scale-to", std::to_string(kProbeSide), "-singlefile", "-f",
                "1", "-l", "1", pdf.string(), (folder / "probe").string()},
               log.string(), options_.timeout, &gStop, &environment);
  std::string bytes, error;
  Grey probe;
  if (run.outcome != ChildResult::Outcome::Exited || run.status != 0) {
    reason = describeEnd(run, "pdftoppm", options_.timeout);
    return false;
  }
  if (!readFile(folder / "probe.pgm", kLargestPreview, bytes, error) || !parsePgm(bytes, probe)) {
    reason = "pdftoppm made no picture of its first page";
    return false;
  }
  const Area area = previewArea(probe, spreadsheet(ending));
  bytes.clear();
  const double scale = kPreviewSide / std::max(area.width, area.height);
  const auto pixels = [scale](double probePixels) {
    return std::max(1L, std::lround(probePixels * scale));
  };
  // The part shown, in pixels of the page at the preview's scale; rounded
  // so that it lies inside that page.
  const long pageWidth = pixels(static_cast<double>(probe.width));
  const long pageHeight = pixels(static_cast<double>(probe.height));
  const long width = std::min(pageWidth, pixels(area.width));
  const long height = std::min(pageHeight, pixels(area.height));
  const long x = std::clamp(std::lround(area.x * scale), 0L, pageWidth - width);
  const long y = std::clamp(std::lround(area.y * scale), 0L, pageHeight - height);
  std::vector<std::string> words = {pdftoppm_, "-png", "-singlefile", "-f", "1", "-l", "1"};
  const std::pair<const char*, long> numbers[] = {{"-scale-to-x", pageWidth},
                                                  {"-scale-to-y", pageHeight},
                                                  {"-x", x},
                                                  {"-y", y},
                                                  {"-W", width},
                                                  {"-H", height}};
  for (const auto& [option, value] : numbers) {
    words.emplace_back(option);
    words.push_back(std::to_string(value));
  }
  words.push_back(pdf.string());
  words.push_back((folder / "page").string());
  run = runChild(words, log.string(), options_.timeout, &gStop, &environment);
  if (run.outcome != ChildResult::Outcome::Exited || run.status != 0) {
    reason = describeEnd(run, "pdftoppm", options_.timeout);
    return false;
  }
  if (!readFile(folder / "page.png", kLargestPreview, png, error) ||
      !addTextChunk(png, kMarkKeyword, kMarkText)) {
    reason = "pdftoppm made no picture of its first page";
    return false;
  }
  return true;
}

Outcome& Converter::place(const Job& job, const std::string& png, mode_t mode, Outcome& outcome) {
  const AtomicWrite how{(job.preview.parent_path() / ".vetra-preview-XXXXXX").string(), mode,
                        job.remake};
  int error = 0;
  switch (writeFileAtomically(job.preview.string(), png, how, error)) {
    case WriteOutcome::kWritten:
      outcome.kind = Outcome::Kind::Made;
      break;
    case WriteOutcome::kKept:
      outcome.kind = Outcome::Kind::Kept;
      break;
    case WriteOutcome::kNotCreated:
      outcome.reason =
          "cannot write in " + job.preview.parent_path().string() + ": " + errnoText(error);
      break;
    case WriteOutcome::kNotWritten:
      outcome.reason = "cannot write " + job.preview.string() + ": " + errnoText(error);
      break;
  }
  return outcome;
}

}  // namespace Vetra::Host::Previews
