// previews [DIR]: makes the missing preview picture of each template from the
// document itself. LibreOffice (headless) prints the document's first page
// (that page alone) into a PDF, pdftoppm renders the part of it that holds
// the content into a PNG, and the PNG goes beside the template under the
// name the plug-in looks for: the template's stem followed by ".png".
// Several workers run at once, each with a LibreOffice profile of its own in
// a scratch folder, each handing LibreOffice a batch of templates at a time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/filesystem.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/child_process.h"
#include "host/commands.h"
#include "host/console.h"
#include "host/folder_check.h"
#include "host/font_coverage.h"
#include "host/listing.h"
#include "host/png_text.h"
#include "host/printable.h"
#include "host/replace_file.h"
#include "vetra/listing_format.h"

extern char** environ;

namespace fs = boost::filesystem;

namespace Vetra::Host {
namespace {

// How a preview made here is recognised: a text chunk in the PNG.
constexpr char kMarkKeyword[] = "Software";
constexpr char kMarkText[] = "vetra-host previews";

// The longest side of a preview: twice the 128 pixels of the editor's
// picture, so that previews stay sharp on screens with twice the density.
constexpr int kPreviewSide = 256;
// Templates are small; a larger file is not copied into the scratch folder.
constexpr off_t kLargestTemplate = off_t{256} << 20;
// A preview worth reading to see whether it is one of ours.
constexpr off_t kLargestPreview = off_t{64} << 20;

constexpr char kInstallHint[] =
    "install the Debian packages libreoffice-writer-nogui, libreoffice-calc-nogui, "
    "libreoffice-impress-nogui and poppler-utils";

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

std::atomic<bool> gStop{false};

void requestStop(int) { gStop = true; }

std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string errnoText(int error = errno) { return std::strerror(error); }

bool parseCount(const std::string& text, unsigned long& value) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::stoul(text);
  return value > 0;
}

// The options of an invocation. Throws UsageError for a wrong count.
Options parseOptions(const Invocation& invocation) {
  Options options;
  if (!invocation.operands().empty()) options.folder = invocation.operands()[0];
  options.force = invocation.has("--force");
  options.dryRun = invocation.has("--dry-run");
  options.quiet = invocation.has("--quiet");
  options.followLinks = invocation.has("--follow-links");
  if (invocation.has("--prefer")) {
    const std::string list = lowerAscii(invocation.value("--prefer"));
    for (size_t begin = 0; begin <= list.size();) {
      size_t end = list.find(',', begin);
      if (end == std::string::npos) end = list.size();
      const std::string ending = list.substr(begin, end - begin);
      if (ending.size() != 4 || !Listing::kindOfName("x." + ending)) {
        throw UsageError("--prefer wants template endings, such as potx,xltx");
      }
      options.prefer.push_back(ending);
      begin = end + 1;
    }
  }
  unsigned long value = 0;
  if (invocation.has("--jobs")) {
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

// Reads the whole regular file at `path`, at most `limit` bytes, without
// blocking on a FIFO or a device; `status`, when given, gets the status of the
// file that was read. False, with `error` set, when it cannot.
bool readFile(const fs::path& path, off_t limit, std::string& bytes, std::string& error,
              struct stat* status = nullptr) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = "cannot open it: " + errnoText();
    return false;
  }
  struct stat info;
  bool ok = fstat(fd, &info) == 0;
  if (!ok) {
    error = "cannot open it: " + errnoText();
  } else if (!S_ISREG(info.st_mode)) {
    error = "not a regular file";
    ok = false;
  } else if (info.st_size > limit) {
    error = "larger than " + std::to_string(limit >> 20) + " MB";
    ok = false;
  }
  if (ok && status) *status = info;
  bytes.clear();
  char buffer[65536];
  while (ok) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = "cannot read it: " + errnoText();
      ok = false;
    } else if (got == 0) {
      break;
    } else if (static_cast<off_t>(bytes.size() + static_cast<size_t>(got)) > limit) {
      error = "larger than " + std::to_string(limit >> 20) + " MB";
      ok = false;
    } else {
      bytes.append(buffer, static_cast<size_t>(got));
    }
  }
  close(fd);
  return ok;
}

bool writeAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

bool writeFile(const fs::path& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = writeAll(fd, bytes);
  return close(fd) == 0 && ok;
}

// A preview that a run of this command made.
bool madeHere(const fs::path& preview) {
  std::string bytes, error;
  return readFile(preview, kLargestPreview, bytes, error) &&
         hasTextChunk(bytes, kMarkKeyword, kMarkText);
}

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

// Where `path` leads, absolute, with every link on the way resolved; empty
// when it leads nowhere.
std::string resolved(const fs::path& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return std::string();
  std::string text = real;
  std::free(real);
  return text;
}

// True when the resolved path `path` lies in the resolved folder `folder`.
bool inside(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

// Why a template that leads to `target` is not rendered; empty when it is.
// Rendering a link that leads out of the folder would publish whatever it
// leads to (a private document) as a picture beside it.
std::string linkReason(const std::string& target, const std::string& realRoot,
                       const Options& options) {
  if (options.followLinks || inside(target, realRoot)) return std::string();
  return "a link to " + target + ", outside the folder (--follow-links renders it)";
}

// The templates that share one preview file (their stems differ in the case
// of their endings only, or not at all) get it from the one of the kind the
// curator prefers; without a say, none does. Returns the jobs that stay.
std::vector<Job> settleClashes(std::vector<Job> jobs, const Options& options,
                               std::vector<Skipped>& skipped) {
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
      settled.push_back(*chosen);
    } else {
      std::string names;
      for (size_t i = begin; i < end; ++i) {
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

// Finds the templates of `root` (resolved: `realRoot`) with the walk and the
// judgement of the check: the same templates as the plug-in's, in
// descriptors bounded at any depth, links to folders not followed; a
// template that the check calls broken gets no preview, and a preview that
// the check calls broken is reported. Anything at all at the preview's path
// counts as a preview.
Survey survey(const fs::path& root, const std::string& realRoot, const Options& options) {
  struct Seen {
    AuditedTemplate at;
    std::string previewPath;  // below the folder, as the audit names it
  };
  std::vector<Seen> seen;
  const FolderAudit audit = auditFolder(root.string(), [&](const AuditedTemplate& at) {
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
    Job job{path, path.parent_path() / (path.stem().string() + ".png"),
            name.substr(name.size() - 4)};
    if (one.at.preview) {
      const auto broken = brokenPreviews.find(one.previewPath);
      const bool ours = (options.force || broken != brokenPreviews.end()) &&
                        one.at.previewRegular && madeHere(job.preview);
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
    const auto broken = brokenTemplates.find(one.at.path);
    if (broken != brokenTemplates.end()) {
      result.broken.push_back({path, broken->second + " (as vetra-host check says)"});
      continue;
    }
    jobs.push_back(std::move(job));
  }
  result.jobs = settleClashes(std::move(jobs), options, result.skipped);
  std::sort(result.jobs.begin(), result.jobs.end(),
            [](const Job& a, const Job& b) { return a.source < b.source; });
  for (std::vector<Skipped>* list : {&result.skipped, &result.broken, &result.left}) {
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

// LibreOffice's PDF export of the first page only: laying out and writing
// the rest of a long document would take most of the time.
std::string firstPageFilter(const std::string& ending) {
  const char* filter = spreadsheet(ending) ? "calc_pdf_Export"
                       : ending[0] == 'p'  ? "impress_pdf_Export"
                                           : "writer_pdf_Export";
  return std::string("pdf:") + filter + R"(:{"PageRange":{"type":"string","value":"1"}})";
}

// A grey picture, a byte a pixel, row by row.
struct Grey {
  size_t width = 0, height = 0;
  const unsigned char* pixels = nullptr;  // into the bytes it was read from
};

// Reads the binary PGM (P5, 8 bits) that pdftoppm -gray writes.
bool parsePgm(const std::string& bytes, Grey& picture) {
  size_t at = 2, fields[3] = {};
  if (bytes.compare(0, 2, "P5") != 0) return false;
  for (size_t& field : fields) {
    while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
    const size_t start = at;
    while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])) &&
           at - start < 7)
      field = field * 10 + static_cast<size_t>(bytes[at++] - '0');
    if (at == start) return false;
  }
  ++at;  // the one blank after the largest value
  if (fields[2] != 255 || fields[0] == 0 || fields[1] == 0 || bytes.size() < at ||
      bytes.size() - at < fields[0] * fields[1])
    return false;
  picture.width = fields[0];
  picture.height = fields[1];
  picture.pixels = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  return true;
}

// A part of a page, in pixels of a picture of it from its top left corner.
struct Area {
  double x = 0, y = 0, width = 0, height = 0;
};

// The part of the page that its preview shows. Margins are left out, so that
// the content fills the editor's 128 pixels. A document or a presentation
// keeps the page's proportions, at least half of its width and height (a
// letter's short first page still looks like a page); a spreadsheet's table
// alone fills its preview, wider or taller than the page as it is, at most
// twice as long as it is wide (or the other way round) and at least a sixth
// of the page's longer side (about two inches of an A4 page). `page` is the
// first page; a page with nothing on it is shown whole.
Area previewArea(const Grey& page, bool spreadsheet) {
  const double pageWidth = static_cast<double>(page.width);
  const double pageHeight = static_cast<double>(page.height);
  size_t left = page.width, right = 0, top = page.height, bottom = 0;
  for (size_t y = 0; y < page.height; ++y) {
    const unsigned char* row = page.pixels + y * page.width;
    for (size_t x = 0; x < page.width; ++x) {
      if (row[x] >= 240) continue;  // white, or the faintest edge of a glyph
      left = std::min(left, x);
      right = std::max(right, x + 1);
      top = std::min(top, y);
      bottom = std::max(bottom, y + 1);
    }
  }
  if (left >= right) return {0, 0, pageWidth, pageHeight};

  const double longest = std::max(pageWidth, pageHeight);
  const double margin = longest * (spreadsheet ? 0.007 : 0.03);  // a sheet's: 6 points of A4
  double x0 = std::max(0.0, static_cast<double>(left) - margin);
  double y0 = std::max(0.0, static_cast<double>(top) - margin);
  double width = std::min(pageWidth, static_cast<double>(right) + margin) - x0;
  double height = std::min(pageHeight, static_cast<double>(bottom) + margin) - y0;
  // Grows the area to `w` x `h` around its centre, inside the page.
  const auto grow = [&](double w, double h) {
    w = std::min(w, pageWidth);
    h = std::min(h, pageHeight);
    x0 = std::clamp(x0 + (width - w) / 2, 0.0, pageWidth - w);
    y0 = std::clamp(y0 + (height - h) / 2, 0.0, pageHeight - h);
    width = w;
    height = h;
  };
  if (spreadsheet) {
    double w = width, h = height;
    if (std::max(w, h) < longest / 6) (w >= h ? w : h) = longest / 6;
    w = std::max(w, h / 2);
    h = std::max(h, w / 2);
    grow(w, h);
  } else {
    const double ratio = pageWidth / pageHeight;
    const double w = std::max({width, height * ratio, pageWidth / 2});
    grow(w, w / ratio);
  }
  return {x0, y0, width, height};
}

// A folder made from `pattern` (its name ending in "XXXXXX"), private to the
// user, removed with everything in it at the end of its scope. Its path is
// empty when it cannot be made.
class PrivateFolder {
 public:
  explicit PrivateFolder(const fs::path& pattern) {
    std::string name = pattern.string();
    if (mkdtemp(name.data())) path_ = name;
  }
  ~PrivateFolder() {
    boost::system::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The scripts that previews of this run show as boxes, since no installed
// font covers them: told once, at the end of the run.
class FontGaps {
 public:
  void note(const fs::path& source, const std::string& text) {
    const std::vector<MissingScript> missing = coverage_.missingScripts(text);
    if (missing.empty()) return;
    const std::lock_guard<std::mutex> guard(lock_);
    if (templates_++ == 0 || source < first_) first_ = source;  // the first by name
    for (const MissingScript& script : missing) {
      if (std::none_of(scripts_.begin(), scripts_.end(),
                       [&](const MissingScript& one) { return one.name == script.name; }))
        scripts_.push_back(script);
    }
  }

  // "the previews of 2 templates (...) show boxes ..."; empty when none do.
  std::string warning() const {
    const std::lock_guard<std::mutex> guard(lock_);
    if (templates_ == 0) return std::string();
    std::vector<MissingScript> scripts = scripts_;  // by name, whichever worker met them first
    std::sort(scripts.begin(), scripts.end(),
              [](const MissingScript& a, const MissingScript& b) { return a.name < b.name; });
    std::string names;
    bool cjk = false;
    for (size_t i = 0; i < scripts.size(); ++i) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(scripts[i].example));
      names += (i == 0                    ? ""
                : i + 1 == scripts.size() ? " and "
                                          : ", ") +
               scripts[i].name +
               (scripts[i].name == code ? std::string() : std::string(" (") + code + ")");
      for (const char* script : {"Han", "Hiragana", "Katakana", "Hangul", "Bopomofo"})
        cjk = cjk || scripts[i].name == script;
    }
    return "the previews of " + counted(templates_, "template", "templates") + " (" +
           first_.string() + (templates_ > 1 ? " and others" : "") +
           ") show boxes in place of characters that no installed font covers: " + names +
           "; install fonts that cover them" +
           (cjk ? " (for Chinese, Japanese and Korean the Debian package fonts-noto-cjk), "
                : ", ") +
           "then remake those previews with --force";
  }

 private:
  const FontCoverage coverage_;
  mutable std::mutex lock_;
  size_t templates_ = 0;
  fs::path first_;
  std::vector<MissingScript> scripts_;
};

// One conversion worker: its own scratch folder and LibreOffice profile.
class Converter {
 public:
  Converter(fs::path scratch, std::string soffice, std::string pdftoppm, std::string pdftotext,
            std::string realRoot, const Options& options, mode_t mode, FontGaps& gaps)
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

  // Converts `batch` (templates of one family: see firstPageFilter) and
  // hands each outcome to `report` as it comes. One LibreOffice process
  // works through the batch, which spares a start for each template; each
  // template still has the time limit of its own: the limit counts from the
  // last PDF that LibreOffice finished. A process that hangs on a template,
  // or dies on it, is ended; that template fails, and the rest of the batch
  // goes on in a new process.
  void convertBatch(const std::vector<const Job*>& batch,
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

 private:
  // A template copied into a conversion's folder.
  struct Input {
    const Job* job;
    std::string stem;  // "3": its name there is "3.docx", its PDF's "3.pdf"
    mode_t mode;       // of its preview
    bool done = false;
  };

  // One LibreOffice process over the templates of `pending`, in order:
  // takes those it settles out of `pending` and leaves those it did not
  // reach.
  void runOnce(std::deque<const Job*>& pending, const std::function<void(Outcome)>& report) {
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

  // Copies the template of `job` to `input`, so that whatever its name
  // holds, LibreOffice sees a plain path, and the PDF's name is known; `mode`
  // gets its preview's permissions. False, with `reason` set, when it cannot.
  bool copyIn(const Job& job, const fs::path& input, mode_t& mode, std::string& reason) {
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

  // The preview of `input` from its PDF, put in place.
  Outcome finish(const Input& input, const fs::path& pdf, const fs::path& here,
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

  // Notes the scripts of the first page's text that no installed font
  // covers: the preview shows boxes in their place.
  void noteMissingFonts(const Job& job, const fs::path& pdf, const fs::path& here,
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

  // Renders the first page of `pdf` into `png`, cropped to its content (see
  // previewArea), through `folder`: a grey picture of the page, kProbeSide
  // pixels on its longer side whatever the page's size, shows where the
  // content lies; the preview is then rendered from that part of the page
  // alone, at the scale that gives it kPreviewSide pixels on its longer
  // side.
  bool renderPage(const fs::path& pdf, const fs::path& folder, const fs::path& log,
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

  // Writes the picture through a temporary file beside the preview and
  // renames it into place, so that nobody sees half a picture. A preview that
  // appeared meanwhile is not replaced unless it is remade.
  Outcome& place(const Job& job, const std::string& png, mode_t mode, Outcome& outcome) {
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

  fs::path scratch_;
  std::string soffice_;
  std::string pdftoppm_;
  std::string pdftotext_;  // empty when it is not installed: no look for missing fonts
  FontGaps& gaps_;
  std::string realRoot_;
  const Options& options_;
  mode_t mode_;
  bool ownTmp_;  // LibreOffice runs with a /tmp of its own
  std::vector<std::string> environment_;
};

// "1:05"
std::string minutes(std::chrono::seconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(time.count() / 60),
                static_cast<long long>(time.count() % 60));
  return text;
}

// Shows how far the run is: a bar on a terminal, else a line per template.
class Progress {
 public:
  Progress(size_t total, bool quiet)
      : total_(total),
        quiet_(quiet),
        bar_(!quiet && isatty(STDERR_FILENO) == 1),
        start_(std::chrono::steady_clock::now()) {}

  void report(const Outcome& outcome) {
    ++done_;
    clearBar();
    if (outcome.kind == Outcome::Kind::Failed) {
      warn("cannot render " + outcome.job->source.string() + ": " + outcome.reason);
    } else if (!quiet_ && !bar_) {
      std::fprintf(answerStream(), "%s %s\n", outcome.kind == Outcome::Kind::Made ? "made" : "kept",
                   printable(outcome.job->preview.string()).c_str());
      std::fflush(answerStream());
    }
    draw();
  }

  // Redraws the bar, for the time left to move on between reports.
  void draw() {
    if (!bar_) return;
    constexpr size_t kWidth = 30;
    const size_t filled = total_ ? done_ * kWidth / total_ : kWidth;
    std::string line = "\r[" + std::string(filled, '#') + std::string(kWidth - filled, '-') + "] " +
                       std::to_string(done_) + "/" + std::to_string(total_);
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    if (done_ > 0 && done_ < total_) {
      const auto left = std::chrono::duration_cast<std::chrono::seconds>(
          elapsed * static_cast<double>(total_ - done_) / static_cast<double>(done_));
      line += ", " + minutes(left) + " left";
    }
    line += "\033[K";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    shown_ = true;
  }

  void finish() { clearBar(); }

 private:
  void clearBar() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

  size_t total_;
  size_t done_ = 0;
  bool quiet_;
  bool bar_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
};

// Stops the run on SIGINT, SIGTERM and SIGHUP (the workers then end their
// conversions), and puts the previous handlers back at the end.
class StopSignals {
 public:
  StopSignals() {
    gStop = false;
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &action, &saved_[i]);
  }
  ~StopSignals() {
    for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  static constexpr size_t kCount = sizeof(kSignals) / sizeof(kSignals[0]);
  struct sigaction saved_[kCount];
};

// Runs the jobs on `workers` threads and reports each outcome as it comes.
// Returns the counts of previews made, kept and failed.
struct Tally {
  size_t made = 0, kept = 0, failed = 0;
};

Tally convertAll(const std::vector<Job>& jobs, unsigned workers, const fs::path& scratch,
                 const std::string& soffice, const std::string& pdftoppm,
                 const std::string& realRoot, const Options& options, Progress& progress,
                 FontGaps& gaps) {
  const std::string pdftotext = findProgram("pdftotext");
  const mode_t mask = umask(0);
  umask(mask);
  const mode_t mode = 0666 & ~mask;

  // Templates of one family go to LibreOffice together. Each family gets
  // its share of the workers, at least one, and is cut into that many
  // batches of equal size, so that each worker starts LibreOffice about
  // once; at most kLargestBatch templates a batch, so that a long run still
  // shows how far it is. The largest batches go first.
  constexpr size_t kLargestBatch = 20;
  std::map<std::string, std::vector<const Job*>> families;
  for (const Job& job : jobs) families[firstPageFilter(job.ending)].push_back(&job);
  std::vector<std::vector<const Job*>> batches;
  for (const auto& family : families) {
    const std::vector<const Job*>& members = family.second;
    const size_t share = std::max<size_t>(
        1, (members.size() * workers * 2 + jobs.size()) / (jobs.size() * 2));  // rounded
    const size_t size = std::min(kLargestBatch, (members.size() + share - 1) / share);
    for (size_t begin = 0; begin < members.size(); begin += size) {
      batches.emplace_back(
          members.begin() + static_cast<std::ptrdiff_t>(begin),
          members.begin() + static_cast<std::ptrdiff_t>(std::min(members.size(), begin + size)));
    }
  }
  std::stable_sort(batches.begin(), batches.end(),
                   [](const auto& a, const auto& b) { return a.size() > b.size(); });

  std::mutex lock;
  std::condition_variable changed;
  std::deque<Outcome> outcomes;
  std::atomic<size_t> next{0};
  const auto report = [&](Outcome outcome) {
    const std::lock_guard<std::mutex> guard(lock);
    outcomes.push_back(std::move(outcome));
    changed.notify_one();
  };
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      const fs::path folder = scratch / ("worker-" + std::to_string(w));
      boost::system::error_code ignored;
      fs::create_directories(folder, ignored);
      Converter converter(folder, soffice, pdftoppm, pdftotext, realRoot, options, mode, gaps);
      for (size_t i = next++; i < batches.size() && !gStop; i = next++)
        converter.convertBatch(batches[i], report);
    });
  }

  Tally tally;
  size_t reported = 0;
  progress.draw();
  std::unique_lock<std::mutex> guard(lock);
  while (reported < jobs.size() && !gStop) {
    changed.wait_for(guard, std::chrono::seconds(1));
    while (!outcomes.empty()) {
      const Outcome outcome = std::move(outcomes.front());
      outcomes.pop_front();
      ++reported;
      if (outcome.kind == Outcome::Kind::Failed && gStop) continue;
      (outcome.kind == Outcome::Kind::Made   ? tally.made
       : outcome.kind == Outcome::Kind::Kept ? tally.kept
                                             : tally.failed)++;
      guard.unlock();
      progress.report(outcome);
      guard.lock();
    }
    if (outcomes.empty()) {
      guard.unlock();
      progress.draw();
      guard.lock();
    }
  }
  guard.unlock();
  for (std::thread& thread : threads) thread.join();
  progress.finish();
  return tally;
}

int runPreviews(const Invocation& invocation) {
  Options options = parseOptions(invocation);
  if (options.folder.empty()) {
    const int status = storedFolder(options.folder);
    if (status != kSuccess) return status;
    if (options.folder.empty()) return nothingStored();
  }
  const FolderProblem problem =
      folderProblem(options.folder, /*create=*/false, options.folder, /*canCreate=*/false);
  if (problem.kind != FolderProblem::kNone) return fail(problem.message);

  std::string soffice, pdftoppm;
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
  if (!found.error.empty()) warn(found.error);
  for (const Skipped& left : found.left) {
    warn("left " + left.source.string() + " as it is, though " + left.reason);
  }
  for (const Skipped& skipped : found.skipped) {
    warn("skipped " + skipped.source.string() + ": " + skipped.reason);
  }
  for (const Skipped& broken : found.broken) {
    warn("cannot render " + broken.source.string() + ": " + broken.reason);
  }
  const std::string skippedCount = found.skipped.empty()
                                       ? std::string()
                                       : ", " + std::to_string(found.skipped.size()) + " skipped";

  std::FILE* out = answerStream();
  if (options.dryRun) {
    for (const Job& job : found.jobs)
      std::fprintf(out, "%s %s\n", job.remake ? "would remake" : "would make",
                   printable(job.preview.string()).c_str());
    std::fprintf(
        out, "%s to make, %s already had one%s%s\n",
        counted(found.jobs.size(), "preview", "previews").c_str(),
        counted(found.kept, "template", "templates").c_str(), skippedCount.c_str(),
        found.broken.empty()
            ? ""
            : (", " + std::to_string(found.broken.size()) + " cannot be rendered").c_str());
    return found.error.empty() ? 0 : 1;
  }

  Tally tally;
  bool interrupted = false;
  if (!found.jobs.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    const PrivateFolder scratch(fs::path(tmp && *tmp ? tmp : "/tmp") / "vetra-previews-XXXXXX");
    if (scratch.path().empty()) {
      std::fprintf(stderr, "vetra-host: previews: cannot make a scratch folder: %s\n",
                   errnoText().c_str());
      return 1;
    }
    unsigned workers =
        options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    workers = static_cast<unsigned>(std::min<size_t>(workers, found.jobs.size()));
    const StopSignals stopSignals;
    Progress progress(found.jobs.size(), options.quiet);
    FontGaps gaps;
    tally = convertAll(found.jobs, workers, scratch.path(), soffice, pdftoppm, realRoot, options,
                       progress, gaps);
    interrupted = gStop;
    const std::string fonts = gaps.warning();
    if (!fonts.empty()) warn(fonts);
  }
  if (interrupted) std::fputs("vetra-host: previews: interrupted\n", stderr);
  tally.failed += found.broken.size();
  std::fprintf(
      out, "%s made, %s failed, %s already had one%s\n",
      counted(tally.made, "preview", "previews").c_str(), std::to_string(tally.failed).c_str(),
      counted(found.kept + tally.kept, "template", "templates").c_str(), skippedCount.c_str());
  return tally.failed || interrupted || !found.error.empty() ? 1 : 0;
}

}  // namespace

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
