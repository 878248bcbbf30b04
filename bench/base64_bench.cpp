// Base64 on 100 MiB: encode, decode and readFileAsBase64, each beside memcpy
// of the same buffer, and coreutils base64 -w0 / base64 -d on the same data,
// run as whole processes (input in the page cache, output to /dev/null).
// After the runs a summary prints the medians and the ratios against the
// targets:
// encode and decode at least 1.5x as fast as coreutils, readFileAsBase64
// within 1.3x of encode on the same bytes in memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/fstools.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace Vetra::Test {
namespace {

namespace base64 = Core::base64;

constexpr size_t kSize = size_t{100} << 20;

// The bytes, their Base64 text, and both as files that have been read once,
// so that they sit in the page cache.
struct Data {
  TempDir dir;
  std::string bytes;
  std::string text;
  boost::filesystem::path bytesFile = dir.path() / "bytes";
  boost::filesystem::path textFile = dir.path() / "text";

  Data() : bytes(kSize, '\0') {
    std::mt19937_64 random(42);
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const uint64_t word = random();
      std::memcpy(&bytes[i], &word, 8);
    }
    text = base64::encode(bytes);
    writeFile(bytesFile, bytes);
    writeFile(textFile, text);
    benchmark::DoNotOptimize(readFile(bytesFile));
    benchmark::DoNotOptimize(readFile(textFile));
  }
};

const Data& data() {
  static const Data instance;
  return instance;
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& source = state.range(0) == 0 ? data().bytes : data().text;
  std::string target(source.size(), '\0');
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
  state.SetLabel(state.range(0) == 0 ? "the 100 MiB of bytes" : "their Base64 text");
}

void BM_Encode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(base64::encode(data().bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_Decode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(base64::decode(data().text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data().text.size()));
}

void BM_ReadFileAsBase64(benchmark::State& state) {
  for (auto _ : state) {
    std::string out;
    Core::fstools::readFileAsBase64(data().bytesFile, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// Runs coreutils base64 with `option` on `file`, its output to /dev/null.
bool runCoreutils(const char* option, const boost::filesystem::path& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string path = file.string();
  char* argv[] = {const_cast<char*>("base64"), const_cast<char*>(option),
                  const_cast<char*>(path.c_str()), nullptr};
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, "base64", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

void BM_CoreutilsEncode(benchmark::State& state) {
  for (auto _ : state) {
    if (!runCoreutils("-w0", data().bytesFile)) state.SkipWithError("base64 -w0 failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_CoreutilsDecode(benchmark::State& state) {
  for (auto _ : state) {
    if (!runCoreutils("-d", data().textFile)) state.SkipWithError("base64 -d failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data().text.size()));
}

// Whole-process timings on a shared machine wander; the summary uses the
// median of five repetitions.
void configure(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1)->Apply(configure);
BENCHMARK(BM_Encode)->Apply(configure);
BENCHMARK(BM_Decode)->Apply(configure);
BENCHMARK(BM_ReadFileAsBase64)->Apply(configure);
BENCHMARK(BM_CoreutilsEncode)->Apply(configure);
BENCHMARK(BM_CoreutilsDecode)->Apply(configure);

// The console report, keeping each benchmark's real time per iteration: the
// median of the repetitions, or the single run without repetitions.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
        milliseconds[run.run_name.function_name +
                     (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] =
            run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> milliseconds;
};

void printSummary(const std::map<std::string, double>& ms) {
  auto time = [&](const char* name) {
    auto it = ms.find(name);
    return it == ms.end() ? 0.0 : it->second;
  };
  auto gibPerSecond = [](double bytes, double milliseconds) {
    return milliseconds > 0 ? bytes / (1 << 30) / (milliseconds / 1000) : 0.0;
  };
  const double text = static_cast<double>(base64::encodedSize(kSize));
  std::printf("\nSummary (100 MiB of bytes, %.0f MiB of Base64 text)\n", text / (1 << 20));
  std::printf("  %-18s %9s %10s %12s\n", "", "ms", "GiB/s", "memcpy GiB/s");
  const struct {
    const char* label;
    const char* name;
    const char* memcpy;
    double bytes;
  } rows[] = {
      {"encode", "BM_Encode", "BM_Memcpy/0", double(kSize)},
      {"decode", "BM_Decode", "BM_Memcpy/1", text},
      {"readFileAsBase64", "BM_ReadFileAsBase64", "BM_Memcpy/0", double(kSize)},
      {"base64 -w0", "BM_CoreutilsEncode", "BM_Memcpy/0", double(kSize)},
      {"base64 -d", "BM_CoreutilsDecode", "BM_Memcpy/1", text},
  };
  for (const auto& row : rows) {
    std::printf("  %-18s %9.1f %10.2f %12.2f\n", row.label, time(row.name),
                gibPerSecond(row.bytes, time(row.name)), gibPerSecond(row.bytes, time(row.memcpy)));
  }
  auto ratio = [&](const char* slow, const char* fast) {
    return time(fast) > 0 ? time(slow) / time(fast) : 0.0;
  };
  const double encodeSpeedup = ratio("BM_CoreutilsEncode", "BM_Encode");
  const double decodeSpeedup = ratio("BM_CoreutilsDecode", "BM_Decode");
  const double readOverEncode = ratio("BM_ReadFileAsBase64", "BM_Encode");
  std::printf("  encode vs base64 -w0:       %.2fx as fast (target >= 1.5x) %s\n", encodeSpeedup,
              encodeSpeedup >= 1.5 ? "met" : "MISSED");
  std::printf("  decode vs base64 -d:        %.2fx as fast (target >= 1.5x) %s\n", decodeSpeedup,
              decodeSpeedup >= 1.5 ? "met" : "MISSED");
  std::printf("  readFileAsBase64 / encode:  %.2fx the time (target <= 1.3x) %s\n", readOverEncode,
              readOverEncode > 0 && readOverEncode <= 1.3 ? "met" : "MISSED");
}

}  // namespace
}  // namespace Vetra::Test

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Vetra::Test::data();  // built before the clocks run
  Vetra::Test::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  Vetra::Test::printSummary(reporter.milliseconds);
  return 0;
}
