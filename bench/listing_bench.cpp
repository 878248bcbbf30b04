// The cost of "get_templates" through the loaded plug-in (the alias
// VetraExecuteJsonRequest, as the editor calls it) beside what the same work
// costs the system's own tools, on generated templates folders of three
// shapes (tests/support/generated_tree.h): flat, mixed and deep.
// Every second template has a preview: 50 KB of random bytes in the trees
// listed with images, one byte in the large trees listed only without.
//
// On the scratch folder's own file system, each figure beside its reference:
//   listing without images      find DIR -printf '%p\n'               <= 1.0x
//   listing with images         find DIR -name '*.png' -print0 |
//                               xargs -0 cat | base64 -w0   <= 0.7x on 2 cores,
//                                                    <= 0.35x on 15 and more
//   peak memory with images     the answer's size        <= 1.15x + 10 MiB
//   listing with images, cold   the read+encode floor                 <= 3.0x
//     (each in a fresh process after a pause of --cold-pause seconds, in
//     which a virtual machine's host may take back the memory freed: the
//     first touch of a fresh page then costs far more than its zeroing;
//     the floor reads every preview into a small buffer of its thread and
//     encodes it straight into its place in one fresh buffer, on as many
//     threads as there are cores)
//   peak memory, large pictures the answer's size        <= 1.2x + 32 MiB
//     (templates whose previews are links to one sparse 4,000,000-byte
//     file: pictures near the 4 MiB cap, 150 and 300 of them by default;
//     through executeJson and through the C entry point vetra_dt_execute)
//   peak memory without images, large tree   the answer's size  <= 1.2x + 10 MiB
//   time per template, large tree vs small tree, without images     <= 1.2x
// vetra-host list (to /dev/null) beside the plug-in alone, each a fresh
// process that loads the plug-in and lists the stored folder (the fastest
// of the runs, interleaved), with and without images:
//   wall time                   the plug-in alone's                   <= 1.2x
//   peak memory                 the plug-in alone's                   <= 1.2x
// Through the counting pass-through file system (tests/countingfs/), which caches
// nothing, the requests per template beside those of the same references:
//   listing without images      find's                                <= 1.0x
//   listing with images         the pipeline's                        <= 0.6x
//
// On a stand-in for a network share (--share: the counting pass-through with
// a delay in every request, 500 and 2000 us by default, serving on every
// core whatever cores the bench runs on, as a share's server runs on a
// machine of its own), each figure beside
// GNU find and fd-find's fdfind, a walk on several threads, on the same
// mount in the same run, with the requests each makes:
//   listing without images      fdfind -u . DIR                       <= 1.2x
//   listing with images         the floor: the requests the listing makes
//                               x the delay / the requests in flight  <= 1.5x
//     (the requests in flight: the listing's kFoldersInFlight folders and
//     previews fetched ahead and the picture store's kRoundTripReaders
//     reads, printed; --in-flight N takes N instead)
//
//   listing_bench [--small N] [--large N] [--runs N] [--dir FOLDER]
//                 [--only local|fuse|host] [--shapes flat,mixed,deep]
//                 [--large-pictures N,N...]  (0 for none) [--host VETRA-HOST]
//                 [--cold-pause SECONDS]  (0 for no cold rows)
//   listing_bench --share [--delays-us N,N...] [--in-flight N] [--small N]
//                 [--runs N] [--dir FOLDER] [--shapes flat,mixed,deep]
//     (only the share rows; at delays of 1 ms and more one run a figure,
//     below that the median of --runs, at most 3)
//
// Trees go to a scratch folder below FOLDER and are removed after each shape.
// FOLDER is /var/tmp by default, which Debian keeps on the local disk; a
// folder on tmpfs (--dir /dev/shm) measures a file system in memory, whose
// own walk grows faster than the number of templates once its entries no
// longer fit the processor's caches (the growth rows print that walk). Prints one table; a figure
// beyond its target is marked "OVER". Peak memory is measured in a fresh child process.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/picture_store.h"
#include "catalogue/providers/folder_prefetch.h"
#include "core/base64.h"
#include "core/large_buffer.h"
#include "tests/countingfs/counting_mount.h"
#include "tests/support/generated_tree.h"
#include "tests/support/listing_support.h"

extern char** environ;

namespace fs = boost::filesystem;
using nlohmann::json;

namespace Vetra::Bench {
namespace {

constexpr size_t kPreviewBytes = 50 * 1024;
constexpr double kRequestSeconds = 1e-4;  // one round trip to a near network share

// The figures go to the program's own standard output; the plug-in's
// console log (fd 1) goes to /dev/null.
std::FILE* gOut = stdout;

void routeStandardOutput() {
  std::fflush(stdout);
  const int kept = dup(STDOUT_FILENO);
  if (kept < 0) return;
  gOut = fdopen(kept, "w");
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
}

void progress(const std::string& text) {
  std::fprintf(stderr, "listing_bench: %s\n", text.c_str());
}

using Test::generateTree;
using Test::kShapes;
using Test::nameOf;
using Test::Shape;

// ---------------------------------------------------------------------------
// Measuring.

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Starts `arguments` with standard output to /dev/null; posix_spawn's
// result, and the child in `pid`.
int spawnQuietly(const std::vector<std::string>& arguments, pid_t& pid) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned;
}

// Runs `argv` with standard output to /dev/null; its wall time in seconds,
// or -1 when it fails.
double runProgram(const std::vector<std::string>& arguments) {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = spawnQuietly(arguments, pid);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const double seconds = secondsSince(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

std::vector<std::string> findCommand(const fs::path& root) {
  return {"/usr/bin/find", root.string(), "-printf", "%p\\n"};
}

std::vector<std::string> pipelineCommand(const fs::path& root) {
  return {"/bin/sh", "-c",
          "find " + quoted(root.string()) +
              " -name '*.png' -print0 | xargs -0 cat | base64 -w0 >/dev/null"};
}

// The median and the fastest of `runs` runs.
struct Timing {
  double median = 0;
  double best = 0;
};

template <typename F>
Timing timed(int runs, F&& once) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const double seconds = once();
    if (seconds < 0) throw std::runtime_error("a reference command failed");
    times.push_back(seconds);
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.front()};
}

template <typename F>
double median(int runs, F&& once) {
  return timed(runs, once).median;
}

std::string listingRequest(bool images) {
  return json{{"method", "get_templates"}, {"args", {{"imageAsBase64", images}}}}.dump();
}

void expectSuccess(std::string_view answer) {
  if (answer.size() < 13 || answer.compare(answer.size() - 13, 13, "\"error\":null}") != 0)
    throw std::runtime_error("the listing failed: " + std::string(answer.substr(0, 300)));
}

// One listing through the plug-in; its answer's size. Throws when the
// answer is an error.
size_t listOnce(bool images) {
  std::string answer;
  Test::plugin().executeJson(listingRequest(images), answer);
  expectSuccess(answer);
  return answer.size();
}

// The same through the C entry point, whose answer the host releases.
size_t listOnceThroughC(bool images) {
  const std::string request = listingRequest(images);
  char* answer = nullptr;
  size_t length = 0;
  if (Test::cEntry().execute(request.data(), request.size(), &answer, &length) < 0)
    throw std::runtime_error("the C entry point gave no answer");
  try {
    expectSuccess(std::string_view(answer, length));
  } catch (...) {
    Test::cEntry().release(answer);
    throw;
  }
  Test::cEntry().release(answer);
  return length;
}

Timing timeListing(int runs, bool images) {
  return timed(runs, [&] {
    const auto start = std::chrono::steady_clock::now();
    listOnce(images);
    return secondsSince(start);
  });
}

// The cores this process may run on, as nproc counts them, so that a run
// under taskset measures a smaller machine.
unsigned cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// VmHWM of this process, in bytes.
size_t peakMemory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

struct Memory {
  size_t before = 0;
  size_t peak = 0;
  size_t answer = 0;
  long faults = 0;
  double seconds = 0;  // the listing's
};

// The child's part: one listing in a fresh process, with images or without,
// through the C++ entry point or (`throughC`) the C one; prints the peak
// memory before and after it, the answer's size and the page faults.
int measureMemory(bool images, bool throughC) {
  Test::plugin();
  Test::cEntry();
  const size_t before = peakMemory();
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  const long faultsBefore = usage.ru_minflt + usage.ru_majflt;
  const auto start = std::chrono::steady_clock::now();
  const size_t answer = throughC ? listOnceThroughC(images) : listOnce(images);
  const double seconds = secondsSince(start);
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(gOut, "%zu %zu %zu %ld %.6f\n", before, peakMemory(), answer,
               usage.ru_minflt + usage.ru_majflt - faultsBefore, seconds);
  return 0;
}

// The paths of the previews below `root` (regular files named *.png),
// relative to it, in the order the system lists them.
std::vector<std::string> previewsBelow(const fs::path& root) {
  std::vector<std::string> paths;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    if (it->path().extension() != ".png" || !fs::is_regular_file(it->status())) continue;
    paths.push_back(it->path().lexically_relative(root).string());
  }
  return paths;
}

// The child's part of the floor: reads every preview below `root` into a
// buffer of its thread and encodes it into its place in one fresh buffer,
// the previews taken in turn by as many threads as there are cores; prints
// the seconds that takes (the walk that finds the previews not counted).
int measureFloor(const fs::path& root) {
  std::vector<std::string> files = previewsBelow(root);
  std::vector<size_t> offsets{0};
  for (std::string& file : files) {
    file = (root / file).string();
    offsets.push_back(offsets.back() + Core::base64::encodedSize(fs::file_size(file)));
  }
  const size_t total = (offsets.back() + Core::kHugePage) / Core::kHugePage * Core::kHugePage;
  const auto start = std::chrono::steady_clock::now();
  char* const out = Core::mapHugePages(total);
  std::atomic<size_t> next{0};
  const auto work = [&] {
    std::vector<char> buffer(4 << 20);
    for (size_t i; (i = next.fetch_add(1)) < files.size();) {
      const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      const ssize_t got = ::read(fd, buffer.data(), buffer.size());
      close(fd);
      if (got > 0) Core::base64::encode(buffer.data(), static_cast<size_t>(got), out + offsets[i]);
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < cores(); ++i) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  const double seconds = secondsSince(start);
  munmap(out, total);
  std::fprintf(gOut, "%.6f\n", seconds);
  return 0;
}

double floorInChild(const fs::path& root) {
  const std::string command =
      quoted(fs::read_symlink("/proc/self/exe").string()) + " --floor " + quoted(root.string());
  double seconds = -1;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
    pclose(pipe);
  }
  if (seconds < 0) throw std::runtime_error("the floor's measurement failed");
  return seconds;
}

Memory measureInChild(bool images, bool throughC = false) {
  Memory memory;
  const std::string command = quoted(fs::read_symlink("/proc/self/exe").string()) +
                              (throughC ? " --memory-c " : " --memory ") +
                              (images ? "images" : "paths");
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%zu %zu %zu %ld %lf", &memory.before, &memory.peak, &memory.answer,
                    &memory.faults, &memory.seconds) != 5)
      memory = {};
    pclose(pipe);
  }
  if (memory.peak == 0) throw std::runtime_error("the memory measurement failed");
  return memory;
}

// ---------------------------------------------------------------------------
// Reporting.

const char* verdict(bool within) { return within ? "ok" : "OVER"; }
double mib(size_t bytes) { return bytes / (1024.0 * 1024.0); }
std::string milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
  return text;
}

// The rows of the table, by the section they are printed in.
enum Section {
  kWithout,
  kWithoutRequests,
  kWith,
  kCold,
  kWithRequests,
  kMemory,
  kMemoryWithout,
  kGrowth,
  kHost,
  kShare,
  kSections
};
constexpr const char* kSectionTitles[kSections] = {
    "Listing without images, local file system",
    "File-system requests without images, counting pass-through",
    "Listing with images, local file system",
    "Listing with images, cold memory, in a fresh process",
    "File-system requests with images, counting pass-through",
    "Peak memory with images",
    "Peak memory without images, large tree",
    "Time a template, large tree against small tree, without images",
    "vetra-host list beside the plug-in alone (fresh processes, fastest runs)",
    "On a share: the counting pass-through with a delay in every request, its server on every "
    "core",
};
std::vector<std::string> gSections[kSections];

void row(Section section, const std::string& what, const std::string& figure,
         const std::string& reference, double ratio, double target,
         const std::string& targetText = "") {
  char text[512];
  std::snprintf(text, sizeof text, "  %-26s %-20s %-30s %7.3f  <= %-5.3f %-24s %s", what.c_str(),
                figure.c_str(), reference.c_str(), ratio, target, targetText.c_str(),
                verdict(ratio <= target));
  gSections[section].push_back(text);
  progress(text);
}

void note(Section section, const std::string& text) {
  gSections[section].push_back("      " + text);
}

// The share's section has columns of its own (shareLine).
std::string gShareTitle;

void printTable() {
  for (int section = 0; section < kSections; ++section) {
    if (gSections[section].empty()) continue;
    if (section == kShare) {
      std::fprintf(gOut, "\n%s%s\n  %-30s %10s %9s %8s %8s  %s\n", kSectionTitles[section],
                   gShareTitle.c_str(), "", "time", "requests", "at once", "ratio", "target");
    } else {
      std::fprintf(gOut, "\n%s\n  %-26s %-20s %-30s %7s  %s\n", kSectionTitles[section], "",
                   "figure", "reference", "ratio", "target");
    }
    for (const std::string& line : gSections[section]) std::fprintf(gOut, "%s\n", line.c_str());
  }
  std::fflush(gOut);
}

// The load average of the last minute: the machine may be shared.
std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string first;
  in >> first;
  return first.empty() ? "unknown" : first;
}

// The type of the file system that holds `folder`, as the table of mounts
// names it: the mount whose point is the longest prefix of the folder.
std::string fileSystemOf(const fs::path& folder) {
  const std::string path = fs::canonical(folder).string() + "/";
  std::ifstream mounts("/proc/self/mounts");
  std::string best = "unknown";
  size_t bestLength = 0;
  for (std::string device, point, type, rest; mounts >> device >> point >> type;) {
    std::getline(mounts, rest);
    const std::string prefix = point == "/" ? point : point + "/";
    if (path.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= bestLength) {
      best = type;
      bestLength = prefix.size();
    }
  }
  return best;
}

// At most 0.7x on 2 cores and 0.35x on 15, in a straight line between.
double imagesTarget(unsigned cores) {
  if (cores <= 2) return 0.7;
  if (cores >= 15) return 0.35;
  return 0.7 - 0.35 * (cores - 2) / 13.0;
}

// ---------------------------------------------------------------------------
// The cases.

// The most requests that a listing with images keeps in flight on a share.
constexpr unsigned kListingInFlight =
    static_cast<unsigned>(DocumentTemplate::Providers::kFoldersInFlight) +
    DocumentTemplate::PictureStore::kRoundTripReaders;

struct Options {
  std::vector<size_t> largePictures{150, 300};
  std::vector<unsigned> delaysUs{500, 2000};  // the share's
  // The listing's requests in flight on a share.
  unsigned inFlight = kListingInFlight;
  bool share = false;
  size_t small = 10000;
  size_t large = 100000;
  int runs = 5;
  int coldPause = 3;  // seconds
  fs::path dir = "/var/tmp";
  bool local = true;
  bool fuse = true;
  bool host = true;
  std::vector<Shape> shapes{std::begin(kShapes), std::end(kShapes)};
};

std::string label(Shape shape, size_t count) {
  return std::string(nameOf(shape)) + ", " + std::to_string(count) + " templates";
}

// The file system's own part of any walk: each folder opened, its entries
// read to the end, closed; nothing done with the names but finding the
// folders. Its time in seconds.
double bareWalk(const fs::path& root) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<int> open{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (open.back() < 0) throw std::runtime_error("cannot open " + root.string());
  std::vector<char> buffer(32 * 1024);
  while (!open.empty()) {
    const int fd = open.back();
    open.pop_back();
    for (ssize_t got; (got = getdents64(fd, buffer.data(), buffer.size())) > 0;) {
      for (ssize_t offset = 0; offset < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + offset);
        offset += entry->d_reclen;
        const char* name = entry->d_name;
        if (entry->d_type != DT_DIR || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
          continue;
        const int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) open.push_back(child);
      }
    }
    close(fd);
  }
  return secondsSince(start);
}

struct PerTemplate {
  double listing = 0;  // the median run's
  double best = 0;     // the fastest run's
  double walk = 0;
};

struct WarmUp {
  int listings = 0;
  double first = 0;  // seconds
};

// Lists until a listing takes no longer than the fastest before it (three
// listings at least, ten at most). The first one writes the default
// pictures and fills the caches; on a virtual machine the first ones after
// a tree was written also wait for the host to back fresh memory, which is
// the machine's start-up, not the listing's.
WarmUp warmUp(bool images) {
  WarmUp done;
  double fastest = 1e9;
  while (done.listings < 10) {
    const auto start = std::chrono::steady_clock::now();
    listOnce(images);
    const double seconds = secondsSince(start);
    if (done.listings == 0) done.first = seconds;
    ++done.listings;
    if (done.listings >= 3 && seconds <= 1.1 * fastest) break;
    fastest = std::min(fastest, seconds);
  }
  return done;
}

void noteWarmUp(Section section, const WarmUp& done) {
  note(section, "after " + std::to_string(done.listings) +
                    " listings to warm up, the first taking " + milliseconds(done.first));
}

// Without images on a tree of `count`; the time per template, the listing's
// and the bare walk's.
PerTemplate localWithoutImages(const fs::path& root, Shape shape, size_t count, int runs) {
  Test::storeTemplatesFolder(root);
  const WarmUp warm = warmUp(false);
  const Timing listing = timeListing(runs, false);
  const double find = median(runs, [&] { return runProgram(findCommand(root)); });
  row(kWithout, label(shape, count), milliseconds(listing.median), "find " + milliseconds(find),
      listing.median / find, 1.0);
  noteWarmUp(kWithout, warm);
  return {listing.median / count, listing.best / count,
          median(runs, [&] { return bareWalk(root); }) / count};
}

void localWithImages(const fs::path& root, Shape shape, size_t count, int runs) {
  Test::storeTemplatesFolder(root);
  const WarmUp warm = warmUp(true);
  const double listing = timeListing(runs, true).median;
  const double pipeline = median(runs, [&] { return runProgram(pipelineCommand(root)); });
  char target[48];
  std::snprintf(target, sizeof target, "(on %u cores)", cores());
  row(kWith, label(shape, count), milliseconds(listing),
      "find|cat|base64 " + milliseconds(pipeline), listing / pipeline, imagesTarget(cores()),
      target);
  noteWarmUp(kWith, warm);

  const Memory memory = measureInChild(true);
  const double limit = 1.15 * memory.answer + 10 * 1024 * 1024;
  char figure[64], reference[64], limitText[64];
  std::snprintf(figure, sizeof figure, "%.1f MiB", mib(memory.peak));
  std::snprintf(reference, sizeof reference, "answer %.1f MiB", mib(memory.answer));
  std::snprintf(limitText, sizeof limitText, "(1.15 x answer + 10 MiB = %.0f MiB)", mib(limit));
  row(kMemory, label(shape, count), figure, reference,
      static_cast<double>(memory.peak) / memory.answer, limit / memory.answer, limitText);
  char detail[128];
  std::snprintf(detail, sizeof detail, "%.1f MiB before the request; %ld page faults in it",
                mib(memory.before), memory.faults);
  note(kMemory, detail);
}

// Peak memory of a listing without images in a fresh process, beside the
// answer: at most 1.2x the answer and 10 MiB.
void memoryWithout(Shape shape, size_t count) {
  const Memory memory = measureInChild(false);
  const double limit = 1.2 * memory.answer + 10 * 1024 * 1024;
  char figure[64], reference[64], limitText[64], detail[96];
  std::snprintf(figure, sizeof figure, "%.1f MiB", mib(memory.peak));
  std::snprintf(reference, sizeof reference, "answer %.1f MiB", mib(memory.answer));
  std::snprintf(limitText, sizeof limitText, "(1.2 x answer + 10 MiB = %.0f MiB)", mib(limit));
  row(kMemoryWithout, label(shape, count), figure, reference,
      static_cast<double>(memory.peak) / memory.answer, limit / memory.answer, limitText);
  std::snprintf(detail, sizeof detail, "%.1f MiB before the request", mib(memory.before));
  note(kMemoryWithout, detail);
}

// The listing with images and the floor, each in a fresh process after a
// pause, in turn; the medians and the fastest of each.
void coldWithImages(const fs::path& root, Shape shape, size_t count, int runs, int pause) {
  std::vector<double> listing, floor;
  for (int i = 0; i < runs; ++i) {
    progress("cold memory: run " + std::to_string(i + 1) + " of " + std::to_string(runs));
    std::this_thread::sleep_for(std::chrono::seconds(pause));
    floor.push_back(floorInChild(root));
    std::this_thread::sleep_for(std::chrono::seconds(pause));
    listing.push_back(measureInChild(true).seconds);
  }
  std::sort(listing.begin(), listing.end());
  std::sort(floor.begin(), floor.end());
  const double median = listing[listing.size() / 2];
  const double floorMedian = floor[floor.size() / 2];
  char target[48];
  std::snprintf(target, sizeof target, "(on %u cores, %d s pause)", cores(), pause);
  row(kCold, label(shape, count), milliseconds(median), "read+encode " + milliseconds(floorMedian),
      median / floorMedian, 3.0, target);
  note(kCold, "the fastest of " + std::to_string(runs) + ": listing " +
                  milliseconds(listing.front()) + ", read+encode " + milliseconds(floor.front()));
}

struct RequestRow {
  CountingFs::Counts listing;
  CountingFs::Counts reference;
};

template <typename F>
CountingFs::Counts counted(const CountingFs::Mount& mount, F&& work) {
  const CountingFs::Counts before = mount.settledCounts();
  work();
  return mount.settledCounts().since(before);
}

void requestRow(Section section, const std::string& what, size_t count, const char* referenceName,
                const CountingFs::Counts& listing, const CountingFs::Counts& reference,
                double target) {
  char figure[64], referenceText[64];
  std::snprintf(figure, sizeof figure, "%.3f a template", double(listing.total()) / count);
  std::snprintf(referenceText, sizeof referenceText, "%s %.3f", referenceName,
                double(reference.total()) / count);
  const double ratio = reference.total() ? double(listing.total()) / reference.total()
                       : listing.total() ? 1e9
                                         : 0;
  row(section, what, figure, referenceText, ratio, target);
  note(section, "listing:   " + listing.describe());
  note(section, std::string(referenceName) + ": " + reference.describe());
  char time[128];
  std::snprintf(time, sizeof time, "at %.1f ms a request: listing %.2f s, %s %.2f s",
                kRequestSeconds * 1e3, listing.total() * kRequestSeconds, referenceName,
                reference.total() * kRequestSeconds);
  note(section, time);
}

void countedRequests(const fs::path& scratch, const fs::path& backing, Shape shape, size_t count) {
  const fs::path mountpoint = scratch / "mount";
  fs::create_directories(mountpoint);
  CountingFs::Mount mount(backing.string(), mountpoint.string(), (scratch / "counts").string());
  const fs::path root = mountpoint;
  Test::storeTemplatesFolder(root);
  listOnce(false);  // writes the default picture through the mount

  const auto without = counted(mount, [] { listOnce(false); });
  const auto find = counted(mount, [&] { runProgram(findCommand(root)); });
  requestRow(kWithoutRequests, label(shape, count), count, "find", without, find, 1.0);
  const auto with = counted(mount, [] { listOnce(true); });
  const auto pipeline = counted(mount, [&] { runProgram(pipelineCommand(root)); });
  requestRow(kWithRequests, label(shape, count), count, "pipeline", with, pipeline, 0.6);
}

// ---------------------------------------------------------------------------
// On a share.

std::vector<std::string> fdfindCommand(const fs::path& root) {
  return {"/usr/bin/fdfind", "-u", ".", root.string()};
}

// A walk's figures on the share: the median time, the requests of its first
// run and the most requests it kept in flight at once.
struct ShareFigure {
  double seconds = 0;
  CountingFs::Counts requests;
  std::uint64_t atOnce = 0;
};

// Runs `once` (its seconds, or -1 when it fails) `runs` times; the counts
// stand still between the runs, so the releases of one run fall in no other.
template <typename F>
ShareFigure onShare(CountingFs::Mount& mount, int runs, F&& once) {
  ShareFigure figure;
  const CountingFs::Counts before = mount.settledCounts();
  mount.takeMostInFlight();
  const Timing timing = timed(runs, [&] {
    const double seconds = once();
    const CountingFs::Counts after = mount.settledCounts();
    if (figure.requests.total() == 0) figure.requests = after.since(before);
    return seconds;
  });
  figure.seconds = timing.median;
  figure.atOnce = mount.takeMostInFlight();
  return figure;
}

void shareLine(const std::string& what, const ShareFigure& figure, const std::string& ratio = "") {
  char text[256];
  std::snprintf(text, sizeof text, "    %-28s %8.3f s %9llu %8llu %s", what.c_str(), figure.seconds,
                static_cast<unsigned long long>(figure.requests.total()),
                static_cast<unsigned long long>(figure.atOnce), ratio.c_str());
  gSections[kShare].push_back(text);
  progress(text);
}

std::string shareRatio(double ratio, double target, const std::string& reference) {
  char text[160];
  std::snprintf(text, sizeof text, "%8.3f  <= %.1f x %-22s %s", ratio, target, reference.c_str(),
                verdict(ratio <= target));
  return text;
}

// Opens, reads and closes each of `paths` below `root` on `threads` threads
// at once, as a reader that knows every preview's path beforehand would;
// its wall time in seconds.
double readAllAtOnce(const fs::path& root, const std::vector<std::string>& paths,
                     unsigned threads) {
  std::atomic<size_t> next{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < threads; ++i) {
    workers.emplace_back([&] {
      std::vector<char> bytes(size_t{1} << 20);
      for (size_t at; (at = next++) < paths.size();) {
        const int fd = open((root / paths[at]).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        if (read(fd, bytes.data(), bytes.size()) < 0) std::perror("listing_bench: read");
        close(fd);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  return secondsSince(start);
}

// The share's rows of one shape: at each delay, find, fdfind and the listing
// without and with images, each through a fresh mount of `backing`.
void shareRows(const fs::path& scratch, const fs::path& backing, Shape shape,
               const Options& options) {
  const fs::path mountpoint = scratch / "share";
  fs::create_directories(mountpoint);
  const std::string countsFile = (scratch / "share-counts").string();
  Test::storeTemplatesFolder(mountpoint);
  {
    // The default pictures are written once, before anything is measured.
    const CountingFs::Mount mount(backing.string(), mountpoint.string(), countsFile);
    listOnce(false);
  }
  for (const unsigned delayUs : options.delaysUs) {
    CountingFs::MountOptions mountOptions;
    mountOptions.delayUs = delayUs;
    mountOptions.everyCore = true;
    CountingFs::Mount mount(backing.string(), mountpoint.string(), countsFile, mountOptions);
    const int runs = delayUs >= 1000 ? 1 : std::min(options.runs, 3);
    const double delay = delayUs * 1e-6;
    const std::string runsText =
        runs == 1 ? "1 run" : "the median of " + std::to_string(runs) + " runs";
    char heading[96];
    std::snprintf(heading, sizeof heading, "  %s, %.1f ms a request, %s", nameOf(shape),
                  delayUs / 1e3, runsText.c_str());
    gSections[kShare].push_back(heading);
    progress(heading);

    const ShareFigure find =
        onShare(mount, runs, [&] { return runProgram(findCommand(mountpoint)); });
    shareLine("find DIR -printf '%p\\n'", find);
    const ShareFigure fdfind =
        onShare(mount, runs, [&] { return runProgram(fdfindCommand(mountpoint)); });
    shareLine("fdfind -u . DIR", fdfind);
    const auto listing = [&](bool images) {
      return onShare(mount, runs, [&] {
        const auto start = std::chrono::steady_clock::now();
        listOnce(images);
        return secondsSince(start);
      });
    };
    const ShareFigure without = listing(false);
    shareLine("listing without images", without,
              shareRatio(without.seconds / fdfind.seconds, 1.2, "fdfind"));
    const ShareFigure with = listing(true);
    const double floor = with.requests.total() * delay / options.inFlight;
    char floorText[48];
    std::snprintf(floorText, sizeof floorText, "floor %.3f s", floor);
    shareLine("listing with images", with, shareRatio(with.seconds / floor, 1.5, floorText));
    char detail[200];
    std::snprintf(detail, sizeof detail,
                  "floor: %llu requests x %.1f ms / %u in flight; without images: listing %llu "
                  "requests, find %llu",
                  static_cast<unsigned long long>(with.requests.total()), delayUs / 1e3,
                  options.inFlight, static_cast<unsigned long long>(without.requests.total()),
                  static_cast<unsigned long long>(find.requests.total()));
    note(kShare, detail);
    {
      // What a request costs here beside its delay: the mount's root asked
      // for its status, one request at a time (the system's and the
      // pass-through's own work and the wake-ups of both sides, added to
      // the delay). The floor counts the delay alone.
      constexpr int kAsked = 200;
      const ShareFigure alone = onShare(mount, 1, [&] {
        const auto start = std::chrono::steady_clock::now();
        struct stat status;
        for (int i = 0; i < kAsked; ++i) stat(mountpoint.c_str(), &status);
        return secondsSince(start);
      });
      const double roundTrip =
          alone.seconds / static_cast<double>(std::max<std::uint64_t>(alone.requests.total(), 1));
      const double atRoundTrip = with.requests.total() * roundTrip / options.inFlight;
      std::snprintf(detail, sizeof detail,
                    "a request alone: %.3f ms on this mount (%llu status queries, one at a time); "
                    "at that cost the floor is %.3f s, the listing with images %.2f x it",
                    roundTrip * 1e3, static_cast<unsigned long long>(alone.requests.total()),
                    atRoundTrip, with.seconds / atRoundTrip);
      note(kShare, detail);
    }
    {
      // The previews alone, read by as many threads as the listing keeps
      // requests in flight, on a fresh mount, so that their names are new
      // to the system as they were to the listing: on this system lookups
      // of new names in one folder reach the share one after another, which
      // no number of threads hides.
      const fs::path alone = scratch / "share-previews";
      fs::create_directories(alone);
      CountingFs::Mount fresh(backing.string(), alone.string(), countsFile + "-previews",
                              mountOptions);
      const std::vector<std::string> previews = previewsBelow(backing);
      const ShareFigure read =
          onShare(fresh, 1, [&] { return readAllAtOnce(alone, previews, options.inFlight); });
      char text[96];
      std::snprintf(text, sizeof text, "%8.3f  (the listing with images / this)",
                    with.seconds / read.seconds);
      shareLine("previews alone, " + std::to_string(options.inFlight) + " threads", read, text);
      note(kShare, "previews alone:         " + read.requests.describe());
    }
    note(kShare, "listing without images: " + without.requests.describe());
    note(kShare, "listing with images:    " + with.requests.describe());
    note(kShare, "find:                   " + find.requests.describe());
  }
}

// The vetra-host that is measured; --host names another build of it.
std::string gHostTool = VETRA_HOST_PATH;

// A fresh process's wall time and peak memory (its maxrss).
struct ProcessCost {
  double seconds = 0;
  size_t peak = 0;
};

// Runs `arguments` with standard output to /dev/null and reports its cost
// on `out`: "SECONDS PEAK-BYTES EXIT-STATUS".
void spawnAndReport(const std::vector<std::string>& arguments, std::FILE* out) {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = spawnQuietly(arguments, pid);
  int status = 0;
  rusage usage{};
  if (spawned == 0) {
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
  }
  const bool succeeded = spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::fprintf(out, "%.9f %zu %d\n", secondsSince(start),
               static_cast<size_t>(usage.ru_maxrss) * 1024, succeeded ? 0 : 1);
  std::fflush(out);
}

// The launcher's part: reads programs to run from standard input, a line of
// arguments each (the count, then one argument a line), and reports each
// one's cost. A program's peak memory (its maxrss) counts that of the
// process that started it, so they are started from this small process,
// never from the benchmark, which holds whole answers.
int runLauncher() {
  for (std::string line; std::getline(std::cin, line);) {
    std::vector<std::string> arguments(std::stoul(line));
    for (std::string& argument : arguments) std::getline(std::cin, argument);
    spawnAndReport(arguments, gOut);
  }
  return 0;
}

struct Launcher {
  std::FILE* to = nullptr;
  std::FILE* from = nullptr;
};
Launcher gLauncher;

// Starts the launcher; called first, while this process is still small.
void startLauncher() {
  int toChild[2], fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
    throw std::runtime_error("no pipe for the launcher");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>("--launcher"), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  close(fromChild[1]);
  if (spawned != 0) throw std::runtime_error("cannot start the launcher");
  gLauncher = {fdopen(toChild[1], "w"), fdopen(fromChild[0], "r")};
}

// Runs `arguments` through the launcher; throws when it fails.
ProcessCost runMeasured(const std::vector<std::string>& arguments) {
  if (!gLauncher.to) throw std::runtime_error("no launcher");
  std::fprintf(gLauncher.to, "%zu\n", arguments.size());
  for (const std::string& argument : arguments)
    std::fprintf(gLauncher.to, "%s\n", argument.c_str());
  std::fflush(gLauncher.to);
  ProcessCost cost;
  int failed = 1;
  if (std::fscanf(gLauncher.from, "%lf %zu %d", &cost.seconds, &cost.peak, &failed) != 3 || failed)
    throw std::runtime_error(arguments[0] + " failed");
  return cost;
}

// The child's part of the plug-in alone: loads the plug-in, lists the
// stored folder and writes the answer to standard output, as a host that
// only passes the answer on would.
int listAlone(bool images) {
  std::string answer;
  Test::plugin().executeJson(listingRequest(images), answer);
  std::fwrite(answer.data(), 1, answer.size(), gOut);
  std::fflush(gOut);
  return 0;
}

// vetra-host list beside the plug-in alone, interleaved; the fastest run
// and the lowest peak of each.
void hostRows(const fs::path& root, Shape shape, size_t count, int runs, bool images) {
  Test::storeTemplatesFolder(root);
  const size_t answer = listOnce(images);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> alone = {self, "--alone", images ? "images" : "paths"};
  std::vector<std::string> host = {gHostTool, "--plugin", VETRA_PLUGIN_PATH, "list"};
  if (images) host.push_back("--images");
  runMeasured(alone);  // the caches warm
  runMeasured(host);
  ProcessCost best[2] = {{1e9, SIZE_MAX}, {1e9, SIZE_MAX}};
  for (int i = 0; i < std::max(runs, 5); ++i) {
    for (int which = 0; which < 2; ++which) {
      const ProcessCost cost = runMeasured(which == 0 ? alone : host);
      best[which].seconds = std::min(best[which].seconds, cost.seconds);
      best[which].peak = std::min(best[which].peak, cost.peak);
    }
  }
  const std::string what = label(shape, count) + (images ? ", images" : "");
  row(kHost, what + ": time", milliseconds(best[1].seconds),
      "alone " + milliseconds(best[0].seconds), best[1].seconds / best[0].seconds, 1.2);
  char figure[64], reference[64], detail[96];
  std::snprintf(figure, sizeof figure, "%.1f MiB", mib(best[1].peak));
  std::snprintf(reference, sizeof reference, "alone %.1f MiB", mib(best[0].peak));
  row(kHost, what + ": memory", figure, reference, static_cast<double>(best[1].peak) / best[0].peak,
      1.2);
  std::snprintf(detail, sizeof detail, "the answer: %.1f MiB; vetra-host's peak %.2fx of it",
                mib(answer), static_cast<double>(best[1].peak) / answer);
  note(kHost, detail);
}

std::vector<std::string> gTrees;

// Writes the generated tree out to the disk before it is measured: a
// templates folder in use is not freshly written, and the system writing
// hundreds of megabytes back while the listing reads them measures the
// write-back instead.
void settle(const fs::path& root) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  syncfs(fd);
  close(fd);
}

void describeTree(Shape shape, const Test::GeneratedTree& tree, size_t previewBytes) {
  char text[160];
  std::snprintf(text, sizeof text,
                "%-6s %7zu templates in %6zu folders with templates, %7zu previews of %zu bytes",
                nameOf(shape), tree.templates, tree.folders, tree.previews, previewBytes);
  gTrees.push_back(text);
}

// The size of the large picture: near the 4 MiB that one picture may have.
constexpr size_t kLargePictureBytes = 4000000;

// One row of the large pictures: the peak memory beside the answer's size.
void largePictureRow(size_t count, bool throughC, const Memory& memory) {
  const double limit = 1.2 * memory.answer + 32 * 1024 * 1024;
  char what[64], figure[64], reference[64], limitText[64];
  std::snprintf(what, sizeof what, "%zu links, %s entry", count, throughC ? "C" : "C++");
  std::snprintf(figure, sizeof figure, "%.1f MiB", mib(memory.peak));
  std::snprintf(reference, sizeof reference, "answer %.1f MiB", mib(memory.answer));
  std::snprintf(limitText, sizeof limitText, "(1.2 x answer + 32 MiB = %.0f MiB)", mib(limit));
  row(kMemory, what, figure, reference, static_cast<double>(memory.peak) / memory.answer,
      limit / memory.answer, limitText);
  char detail[128];
  std::snprintf(detail, sizeof detail, "%.1f MiB before the request; %ld page faults in it",
                mib(memory.before), memory.faults);
  note(kMemory, detail);
}

// `count` templates in one folder whose previews are links to one sparse
// picture of kLargePictureBytes: a few kilobytes on disk that make an
// answer of gigabytes. A row for one listing with images through each of
// the two request functions.
void largePictures(const fs::path& dir, size_t count) {
  Test::TempDir scratch(dir);
  const fs::path root = scratch.path() / "templates";
  fs::create_directories(root);
  const fs::path picture = root / "large-picture.bin";
  { std::ofstream(picture.string(), std::ios::binary); }
  fs::resize_file(picture, kLargePictureBytes);
  for (size_t i = 0; i < count; ++i) {
    const std::string stem = "Template " + std::to_string(i);
    std::ofstream(root.string() + "/" + stem + ".docx", std::ios::binary) << "docx";
    fs::create_symlink("large-picture.bin", root / (stem + ".png"));
  }
  Test::storeTemplatesFolder(root);
  listOnce(false);  // writes the default pictures
  for (const bool throughC : {false, true}) {
    progress("listing " + std::to_string(count) + " links to one large picture, in a child");
    largePictureRow(count, throughC, measureInChild(true, throughC));
  }
}

void runShape(const Options& options, Shape shape) {
  PerTemplate perTemplate[2];
  {
    Test::TempDir scratch(options.dir);
    const fs::path root = scratch.path() / "templates";
    progress(std::string("generating the ") + nameOf(shape) + " tree of " +
             std::to_string(options.small) + " templates with previews");
    const Test::GeneratedTree tree = generateTree(root, shape, options.small, kPreviewBytes);
    settle(root);
    describeTree(shape, tree, kPreviewBytes);
    if (options.local) {
      perTemplate[0] = localWithoutImages(root, shape, options.small, options.runs);
      localWithImages(root, shape, options.small, options.runs);
      if (options.coldPause > 0)
        coldWithImages(root, shape, options.small, options.runs, options.coldPause);
    }
    if (options.host) {
      hostRows(root, shape, options.small, options.runs, false);
      hostRows(root, shape, options.small, options.runs, true);
    }
    if (options.fuse || options.share) {
      std::string why;
      if (!CountingFs::mountsAvailable(&why)) {
        note(options.fuse ? kWithoutRequests : kShare, "no counting file system here: " + why);
      } else {
        if (options.fuse) countedRequests(scratch.path(), root, shape, options.small);
        if (options.share) shareRows(scratch.path(), root, shape, options);
      }
    }
  }
  if (!options.local && !options.host) return;
  Test::TempDir scratch(options.dir);
  const fs::path root = scratch.path() / "templates";
  progress(std::string("generating the ") + nameOf(shape) + " tree of " +
           std::to_string(options.large) + " templates");
  const Test::GeneratedTree tree = generateTree(root, shape, options.large, 1);
  settle(root);
  describeTree(shape, tree, 1);
  if (options.host) hostRows(root, shape, options.large, options.runs, false);
  if (!options.local) return;
  perTemplate[1] = localWithoutImages(root, shape, options.large, options.runs);
  memoryWithout(shape, options.large);
  char figure[64], reference[64];
  std::snprintf(figure, sizeof figure, "%.3f us", perTemplate[1].listing * 1e6);
  std::snprintf(reference, sizeof reference, "at %zu: %.3f us", options.small,
                perTemplate[0].listing * 1e6);
  row(kGrowth, label(shape, options.large), figure, reference,
      perTemplate[1].listing / perTemplate[0].listing, 1.2);
  // What the file system itself adds per template on the larger tree: a
  // walk that only opens, reads and closes the folders.
  char walk[160];
  std::snprintf(walk, sizeof walk,
                "the file system's own walk (open, read entries, close): %.3f us at %zu, "
                "%.3f us at %zu: %.3f",
                perTemplate[0].walk * 1e6, options.small, perTemplate[1].walk * 1e6, options.large,
                perTemplate[1].walk / perTemplate[0].walk);
  note(kGrowth, walk);
  // The fastest runs: the median can include page faults that this machine
  // makes slow at times (fresh memory that its host must back and zero).
  char best[160];
  std::snprintf(best, sizeof best, "the fastest of %d runs: %.3f us at %zu, %.3f us at %zu: %.3f",
                options.runs, perTemplate[0].best * 1e6, options.small, perTemplate[1].best * 1e6,
                options.large, perTemplate[1].best / perTemplate[0].best);
  note(kGrowth, best);
}

size_t number(const char* text) { return static_cast<size_t>(std::stoul(text)); }

// "N,N...": the numbers but the zeros.
std::vector<size_t> numbers(const std::string& text) {
  std::vector<size_t> found;
  for (std::string rest = text; !rest.empty();) {
    const size_t comma = std::min(rest.find(','), rest.size());
    const size_t n = number(rest.substr(0, comma).c_str());
    if (n > 0) found.push_back(n);
    rest.erase(0, std::min(comma + 1, rest.size()));
  }
  return found;
}

int run(int argc, char** argv) {
  routeStandardOutput();
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if ((option == "--memory" || option == "--memory-c") && i + 1 < argc)
      return measureMemory(std::string(argv[i + 1]) == "images", option != "--memory");
    if (option == "--launcher") return runLauncher();
    if (option == "--alone" && i + 1 < argc) return listAlone(std::string(argv[i + 1]) == "images");
    if (option == "--floor" && i + 1 < argc) return measureFloor(argv[i + 1]);
    if (option == "--share") {
      options.share = true;
      options.local = options.fuse = options.host = false;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "listing_bench: %s needs a value\n", option.c_str());
      return 2;
    }
    const char* value = argv[++i];
    if (option == "--small") {
      options.small = std::max<size_t>(number(value), 100);
    } else if (option == "--large") {
      options.large = std::max<size_t>(number(value), 100);
    } else if (option == "--runs") {
      options.runs = std::max(1, std::atoi(value));
    } else if (option == "--large-pictures") {
      options.largePictures = numbers(value);
    } else if (option == "--delays-us") {
      options.delaysUs.clear();
      for (const size_t delay : numbers(value))
        options.delaysUs.push_back(static_cast<unsigned>(std::min<size_t>(delay, 100000)));
    } else if (option == "--in-flight") {
      options.inFlight = std::max(1, std::atoi(value));
    } else if (option == "--host") {
      gHostTool = value;
    } else if (option == "--cold-pause") {
      options.coldPause = std::max(0, std::atoi(value));
    } else if (option == "--dir") {
      options.dir = value;
    } else if (option == "--only") {
      options.local = std::string(value) == "local";
      options.fuse = std::string(value) == "fuse";
      options.host = std::string(value) == "host";
    } else if (option == "--shapes") {
      options.shapes.clear();
      for (const Shape shape : kShapes) {
        if (("," + std::string(value) + ",").find(std::string(",") + nameOf(shape) + ",") !=
            std::string::npos)
          options.shapes.push_back(shape);
      }
    } else {
      std::fprintf(stderr, "listing_bench: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  if (!fs::is_directory(options.dir)) options.dir = fs::temp_directory_path();
  if (options.share) {
    if (access("/usr/bin/fdfind", X_OK) != 0) {
      std::fprintf(stderr, "listing_bench: --share needs fdfind (Debian package fd-find)\n");
      return 2;
    }
    gShareTitle = ", " + std::to_string(options.small) + " templates; the listing keeps " +
                  std::to_string(options.inFlight) + " request" +
                  (options.inFlight == 1 ? "" : "s") + " in flight (" +
                  (options.inFlight == kListingInFlight ? "kFoldersInFlight + kRoundTripReaders"
                                                        : "--in-flight") +
                  ")";
  }

  Test::TempDir home(options.dir);
  setenv("HOME", home.path().c_str(), 1);
  if (options.host) startLauncher();
  const std::string runsText = options.share
                                   ? "runs as each shape says"
                                   : "median of " + std::to_string(options.runs) + " runs";
  std::fprintf(gOut,
               "listing_bench: get_templates through VetraExecuteJsonRequest; %u cores (load "
               "average %s); trees in %s (%s); %s\n",
               cores(), loadAverage().c_str(), options.dir.c_str(),
               fileSystemOf(options.dir).c_str(), runsText.c_str());
  for (const Shape shape : options.shapes) runShape(options, shape);
  if (options.local) {
    for (const size_t count : options.largePictures) largePictures(options.dir, count);
  }
  std::fprintf(gOut, "Trees:\n");
  for (const std::string& tree : gTrees) std::fprintf(gOut, "  %s\n", tree.c_str());
  printTable();
  return 0;
}

}  // namespace
}  // namespace Vetra::Bench

int main(int argc, char** argv) {
  try {
    return Vetra::Bench::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "listing_bench: %s\n", e.what());
    return 1;
  }
}
