// What a "version" request costs through the loaded plug-in now that every
// request reloads the settings twice and writes a log line, with and without
// a reachable Secret Service, beside the work no request can avoid: reading
// and parsing the settings file twice and appending one log line. And what a
// small "get_templates" costs (a folder of ten templates, every second one
// with a preview) beside a straightforward walk of the same folder that asks
// for every template's preview (target <= 1.5x).
// The plug-in logs at level 4 with its console on /dev/null. The variant
// without a Secret Service runs a second copy of the plug-in, loaded after
// the session bus variables were removed from the environment.
//   build/bench/request_cost_bench      (inside a D-Bus session with a keyring
//                                        for the "reachable" figure)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ext/stdio_filebuf.h>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "host/plugin_session.h"
#include "logging/line_format.h"
#include "tests/support/listing_support.h"
#include "tests/support/test_support.h"

namespace fs = boost::filesystem;

namespace {

constexpr char kVersion[] = R"({"method":"version","args":null})";

fs::path gHome;
std::unique_ptr<Vetra::Host::PluginSession> gWithService;
std::unique_ptr<Vetra::Host::PluginSession> gWithoutService;

fs::path settingsFile() { return Vetra::Test::storedSettingsFile(gHome); }

void sendVersion(const Vetra::Host::PluginSession& plugin, benchmark::State& state) {
  std::string answer;
  for (auto _ : state) {
    answer.clear();
    if (!plugin.executeJson(kVersion, answer)) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(answer.data());
  }
}

void BM_VersionRequest_SecretServiceAsFound(benchmark::State& state) {
  sendVersion(*gWithService, state);
}

void BM_VersionRequest_NoSecretService(benchmark::State& state) {
  sendVersion(*gWithoutService, state);
}

std::string readWhole(const fs::path& file) {
  std::string text;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(fd);
  return text;
}

constexpr char kSmallListing[] = R"({"method":"get_templates","args":{"imageAsBase64":false}})";

fs::path smallFolder() { return gHome / "templates"; }

void BM_SmallListing(benchmark::State& state) {
  std::string answer;
  for (auto _ : state) {
    answer.clear();
    if (!gWithService->executeJson(kSmallListing, answer) ||
        answer.find("\"error\":null") == std::string::npos)
      state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(answer.data());
  }
}

// The folder walked as a plain program would: every entry, and for each
// template whether its preview exists.
void BM_SmallFolderWalk(benchmark::State& state) {
  for (auto _ : state) {
    size_t previews = 0;
    for (fs::recursive_directory_iterator it(smallFolder()), end; it != end; ++it) {
      const fs::path& path = it->path();
      if (path.extension() != ".docx") continue;
      boost::system::error_code error;
      previews += fs::exists(fs::path(path).replace_extension(".png"), error);
    }
    benchmark::DoNotOptimize(previews);
  }
}

void BM_UnavoidableWork(benchmark::State& state) {
  const fs::path log = gHome / "unavoidable.log";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  std::string line;
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      nlohmann::json document = nlohmann::json::parse(readWhole(settingsFile()));
      benchmark::DoNotOptimize(document);
    }
    line.clear();
    Vetra::Log::appendLine(line, std::chrono::system_clock::now(), 4, 1234,
                           "bool Vetra::DocumentTemplate::executeJson(const string&, string&)", 122,
                           "VetraDocumentTemplate call.");
    if (::write(fd, line.data(), line.size()) < 0) state.SkipWithError("write failed");
  }
  ::close(fd);
}

// The console reporter, which also keeps each run's time per iteration.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  explicit RecordingReporter(bool colour)
      : ConsoleReporter(colour ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.iterations > 0) nanos[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> nanos;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Vetra::Test::TempDir home;
  gHome = home.path();
  setenv("HOME", gHome.c_str(), 1);
  for (int i = 0; i < 10; ++i) {
    const std::string name = "Template " + std::to_string(i);
    Vetra::Test::writeFile(smallFolder() / (name + ".docx"), "x");
    if (i % 2 == 0) Vetra::Test::writeFile(smallFolder() / (name + ".png"), "p");
  }
  nlohmann::json settings = {{"logLevel", 4}, {"user", "bench"}};
  Vetra::Test::storeTemplatesFolder(smallFolder(), settings, gHome);

  // The plug-in's console goes to /dev/null; the figures to the real stdout.
  std::fflush(stdout);
  const int figures = ::dup(STDOUT_FILENO);
  const int devNull = ::open("/dev/null", O_WRONLY);
  ::dup2(devNull, STDOUT_FILENO);
  ::close(devNull);
  __gnu_cxx::stdio_filebuf<char> figuresBuffer(figures, std::ios::out);
  std::ostream out(&figuresBuffer);

  const bool reachable = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
  benchmark::AddCustomContext("secret_service_at_start", reachable ? "reachable" : "unreachable");

  std::string answer;
  gWithService = std::make_unique<Vetra::Host::PluginSession>(VETRA_PLUGIN_PATH);
  gWithService->executeJson(kVersion, answer);  // the one lookup of the process

  // A second copy of the plug-in, set up without a session bus.
  const fs::path copy = gHome / "copy";
  fs::create_directories(copy);
  const fs::path plugin(VETRA_PLUGIN_PATH);
  fs::copy_file(plugin, copy / plugin.filename());
  fs::copy_file(plugin.parent_path() / "libVetraCore.so", copy / "libVetraCore.so");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("XDG_RUNTIME_DIR");
  gWithoutService = std::make_unique<Vetra::Host::PluginSession>(copy / plugin.filename());
  gWithoutService->executeJson(kVersion, answer);

  benchmark::RegisterBenchmark("VersionRequest/SecretServiceAsFound",
                               BM_VersionRequest_SecretServiceAsFound);
  benchmark::RegisterBenchmark("VersionRequest/NoSecretService", BM_VersionRequest_NoSecretService);
  benchmark::RegisterBenchmark("UnavoidableWork", BM_UnavoidableWork);
  benchmark::RegisterBenchmark("SmallListing", BM_SmallListing);
  benchmark::RegisterBenchmark("SmallFolderWalk", BM_SmallFolderWalk);

  RecordingReporter reporter(::isatty(figures) == 1);
  reporter.SetOutputStream(&out);
  reporter.SetErrorStream(&out);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const auto base = reporter.nanos.find("UnavoidableWork");
  if (base != reporter.nanos.end() && base->second > 0) {
    for (const char* name :
         {"VersionRequest/SecretServiceAsFound", "VersionRequest/NoSecretService"}) {
      const auto it = reporter.nanos.find(name);
      if (it == reporter.nanos.end()) continue;
      out << name << " / UnavoidableWork = " << it->second / base->second << " (target <= 2)\n";
    }
  }
  const auto walk = reporter.nanos.find("SmallFolderWalk");
  const auto listing = reporter.nanos.find("SmallListing");
  if (walk != reporter.nanos.end() && listing != reporter.nanos.end() && walk->second > 0) {
    out << "SmallListing / SmallFolderWalk = " << listing->second / walk->second
        << " (target <= 1.5)\n";
  }
  out.flush();
  gWithoutService.reset();
  gWithService.reset();
  benchmark::Shutdown();
  return 0;
}
