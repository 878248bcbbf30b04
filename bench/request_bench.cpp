// The cost of one "version" request through each entry point of the loaded
// plug-in: the plug-in object's executeRequest, VetraExecuteJsonRequest and
// the C entry point (which adds a copy of the answer to the C heap).
// It is what every request pays before its handler runs, so later changes
// (logging, settings reloads) show up here.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>

#include "host/plugin_session.h"
#include "tests/support/test_support.h"

namespace {

constexpr char kVersionRequest[] = R"({"method":"version","args":null})";

// HOME at a temporary folder for the whole run, then the plug-in loaded the
// way the host loads it.
struct Loaded {
  Vetra::Test::ScopedHome home;
  Vetra::Host::PluginSession session{VETRA_PLUGIN_PATH};
};

Loaded& loaded() {
  static Loaded instance;
  return instance;
}

void BM_VersionThroughExecuteRequest(benchmark::State& state) {
  auto object = loaded().session.createObject();
  const std::string request = kVersionRequest;
  for (auto _ : state) {
    bool ok = object->executeRequest(request.data(), request.size());
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(object->getResultString());
  }
  if (std::string(object->getResultString()) != R"({"data":"1.0.0","error":null})")
    state.SkipWithError("unexpected answer");
}
BENCHMARK(BM_VersionThroughExecuteRequest);

void BM_VersionThroughVetraExecuteJsonRequest(benchmark::State& state) {
  const std::string request = kVersionRequest;
  std::string answer;
  for (auto _ : state) {
    bool ok = loaded().session.executeJson(request, answer);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(answer.data());
  }
  if (answer != R"({"data":"1.0.0","error":null})") state.SkipWithError("unexpected answer");
}
BENCHMARK(BM_VersionThroughVetraExecuteJsonRequest);

void BM_VersionThroughCEntryPoint(benchmark::State& state) {
  loaded();
  const Vetra::Test::CEntryPoint& c = Vetra::Test::cEntry();
  const std::string request = kVersionRequest;
  for (auto _ : state) {
    char* answer = nullptr;
    size_t length = 0;
    int code = c.execute(request.data(), request.size(), &answer, &length);
    benchmark::DoNotOptimize(code);
    benchmark::DoNotOptimize(answer);
    c.release(answer);
  }
  if (Vetra::Test::requestThroughC(request) != R"({"data":"1.0.0","error":null})")
    state.SkipWithError("unexpected answer");
}
BENCHMARK(BM_VersionThroughCEntryPoint);

}  // namespace

// The plug-in echoes its log lines to standard output: they go to /dev/null
// (so the figures hold their formatting but not a terminal's cost), and the
// table goes to the original standard output.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::cout.flush();
  const int table = dup(STDOUT_FILENO);
  const int devNull = open("/dev/null", O_WRONLY);
  if (table < 0 || devNull < 0 || dup2(devNull, STDOUT_FILENO) < 0) return 1;
  close(devNull);
  std::ofstream out("/dev/fd/" + std::to_string(table));
  benchmark::ConsoleReporter reporter(isatty(table) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                    : benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&out);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
