// End-to-end cost of "get_templates" through VetraExecuteJsonRequest on
// generated templates folders (100, 1,000 and 10,000 templates, half of them
// with a 50 KB preview), beside the work that no listing can avoid: GNU find
// over the tree, and cat of every preview piped into base64. Peak memory is
// measured in a fresh child process per case.
//
//   listing_bench [--sizes 100,1000,10000] [--runs N]
//
// Prints one table; a case beyond a target is marked "OVER".
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "tests/support/listing_support.h"

extern char** environ;

namespace fs = boost::filesystem;
using nlohmann::json;

namespace Vetra::Bench {
namespace {

constexpr size_t kPreviewBytes = 50 * 1024;
constexpr const char* kEndings[] = {"docx", "xlsx", "pptx", "dotx", "xltx", "potx"};

// The figures go to the program's own standard output; the plug-in's
// console log (fd 1) goes to /dev/null.
std::FILE* gOut = stdout;

void routeStandardOutput() {
  std::fflush(stdout);
  const int kept = dup(STDOUT_FILENO);
  if (kept < 0) return;
  gOut = fdopen(kept, "w");
  std::FILE* null = std::fopen("/dev/null", "w");
  if (null) dup2(fileno(null), STDOUT_FILENO);
}

// A templates folder of `count` templates: ten categories, ten sub-categories
// in each, ten folders below those, filled in turn; every second template
// has a preview of random bytes. Returns the preview paths.
std::vector<std::string> generateTree(const fs::path& root, size_t count) {
  std::mt19937_64 random(count);
  std::string preview(kPreviewBytes, '\0');
  std::vector<std::string> previews;
  for (size_t i = 0; i < count; ++i) {
    fs::path folder = root;
    if (i % 10) folder /= "Category " + std::to_string(i % 10);
    if (i % 100 >= 10) folder /= "Group " + std::to_string(i / 10 % 10);
    if (i >= 1000) folder /= "Set " + std::to_string(i / 1000);
    fs::create_directories(folder);
    const std::string stem = "Template " + std::to_string(i);
    Test::writeFile(folder / (stem + "." + kEndings[i % 6]), "template");
    if (i % 2 == 0) {
      for (size_t k = 0; k < preview.size(); k += 8) {
        const uint64_t word = random();
        std::memcpy(&preview[k], &word, std::min<size_t>(8, preview.size() - k));
      }
      const fs::path png = folder / (stem + ".png");
      Test::writeFile(png, preview);
      previews.push_back(png.string());
    }
  }
  return previews;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `command` with /bin/sh; returns its wall time in seconds.
double runShell(const std::string& command) {
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = secondsSince(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

template <typename F>
double median(int runs, F&& once) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(once());
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::string listingRequest(bool images) {
  return json{{"method", "get_templates"}, {"args", {{"imageAsBase64", images}}}}.dump();
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// VmHWM of this process, in bytes.
size_t peakMemory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// The child's part: one listing in a fresh process; prints the peak memory
// before and after it, and the answer's size.
int measureMemory(bool images) {
  Test::plugin();
  const size_t before = peakMemory();
  std::string answer;
  Test::plugin().executeJson(listingRequest(images), answer);
  std::fprintf(gOut, "%zu %zu %zu\n", before, peakMemory(), answer.size());
  return answer.find("\"error\":null}") != std::string::npos ? 0 : 1;
}

struct Memory {
  size_t before = 0;
  size_t peak = 0;
  size_t answer = 0;
};

Memory measureInChild(bool images) {
  Memory memory;
  const std::string command =
      quoted(fs::read_symlink("/proc/self/exe").string()) + " --memory " + (images ? "1" : "0");
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%zu %zu %zu", &memory.before, &memory.peak, &memory.answer) != 3)
      memory = {};
    pclose(pipe);
  }
  return memory;
}

const char* verdict(bool within) { return within ? "ok" : "OVER"; }

double mib(size_t bytes) { return bytes / (1024.0 * 1024.0); }

void runCase(const fs::path& base, size_t count, int runs) {
  const fs::path root = base / ("tree-" + std::to_string(count));
  fs::remove_all(root);
  const std::vector<std::string> previews = generateTree(root, count);
  const fs::path list = base / ("previews-" + std::to_string(count));
  {
    std::ofstream out(list.string(), std::ios::binary);
    for (const std::string& png : previews) out << png << '\0';
  }
  Test::storeTemplatesFolder(root);

  // Warm the page cache and write the default picture.
  std::string answer;
  Test::plugin().executeJson(listingRequest(true), answer);

  size_t sizes[2] = {0, 0};
  double times[2] = {0, 0};
  for (bool images : {false, true}) {
    times[images] = median(runs, [&] {
      const auto start = std::chrono::steady_clock::now();
      Test::plugin().executeJson(listingRequest(images), answer);
      return secondsSince(start);
    });
    sizes[images] = answer.size();
  }
  const double find =
      median(runs, [&] { return runShell("find " + quoted(root.string()) + " >/dev/null"); });
  const double pipeline = median(runs, [&] {
    return runShell("xargs -0 -a " + quoted(list.string()) + " cat | base64 -w0 >/dev/null");
  });
  const Memory plain = measureInChild(false);
  const Memory pictures = measureInChild(true);

  std::fprintf(gOut, "\n%zu templates, %zu previews of %zu KB\n", count, previews.size(),
               kPreviewBytes / 1024);
  std::fprintf(gOut,
               "  without images: %8.2f ms, answer %8.2f MiB; find %7.2f ms; ratio %5.2f (target "
               "<= 2)  %s\n",
               times[0] * 1e3, mib(sizes[0]), find * 1e3, times[0] / find,
               verdict(times[0] <= 2 * find));
  std::fprintf(gOut,
               "  with images:    %8.2f ms, answer %8.2f MiB; cat|base64 %7.2f ms; ratio %5.2f "
               "(target <= 3)  %s\n",
               times[1] * 1e3, mib(sizes[1]), pipeline * 1e3, times[1] / pipeline,
               verdict(times[1] <= 3 * pipeline));
  for (const Memory* m : {&plain, &pictures}) {
    const size_t limit = 3 * m->answer + 20 * 1024 * 1024;
    std::fprintf(gOut,
                 "  peak memory %s: %8.2f MiB (%.2f MiB before the request); limit 3 x %.2f + 20 = "
                 "%.2f MiB  %s\n",
                 m == &plain ? "without images" : "with images   ", mib(m->peak), mib(m->before),
                 mib(m->answer), mib(limit), verdict(m->peak > 0 && m->peak <= limit));
  }
  std::fflush(gOut);
  fs::remove_all(root);
  fs::remove(list);
}

int run(int argc, char** argv) {
  routeStandardOutput();
  std::vector<size_t> sizes = {100, 1000, 10000};
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--memory") return measureMemory(std::string(argv[i + 1]) == "1");
    if (option == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--sizes") {
      sizes.clear();
      for (std::string list = argv[i + 1]; !list.empty();) {
        const size_t comma = list.find(',');
        sizes.push_back(std::stoul(list.substr(0, comma)));
        list = comma == std::string::npos ? "" : list.substr(comma + 1);
      }
    }
  }
  Test::TempDir base;
  setenv("HOME", (base.path() / "home").c_str(), 1);
  std::fprintf(gOut, "get_templates through VetraExecuteJsonRequest, median of %d runs\n", runs);
  for (size_t count : sizes) runCase(base.path(), count, runs);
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
