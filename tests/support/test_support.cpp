/*
 * Gives a test surroundings that vanish again, a folder and a HOME, and carries requests to the
 * built plug-in by two routes: the C++ session, and the two C functions looked up by name. What
 * both routes need is created on first use and kept until the process ends, whereas folders go
 * with their owners. The settings and log paths default to HOME as it is at the call, so a
 * ScopedHome must exist before they are asked for.
 */
#include "tests/support/test_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <boost/dll/shared_library.hpp>
#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <type_traits>

namespace fs = boost::filesystem;

namespace Vetra::Test {

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir::TempDir(const fs::path& below)
    : path_(below / fs::unique_path("vetra-test-%%%%-%%%%-%%%%")) {
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  boost::system::error_code ignored;
  // Tests may leave folders without permissions behind; give them back first.
  for (fs::recursive_directory_iterator it(path_, ignored), end; it != end; it.increment(ignored)) {
    // The iterator enters a folder only on the next increment, so rights given here come in time
    // for the walk itself. The link's own status is tested because permissions() follows links and
    // would otherwise change a folder outside this tree.
    if (it->symlink_status(ignored).type() == fs::directory_file)
      fs::permissions(it->path(), fs::owner_all | fs::add_perms, ignored);
  }
  fs::remove_all(path_, ignored);
}

fs::path currentHome() { return std::getenv("HOME"); }

fs::path vetraFolder(const fs::path& home) { return home / ".Vetra"; }

fs::path storedSettingsFile(const fs::path& home, const std::string& module) {
  return vetraFolder(home) / "settings" / (module + ".json");
}

fs::path logFile(const fs::path& home) {
  return vetraFolder(home) / "logs" / "VetraDocumentTemplates.log";
}

ScopedHome::ScopedHome() {
  const char* home = std::getenv("HOME");
  hadHome_ = home != nullptr;
  // Copied at once: the text getenv points to may not outlive the setenv below.
  if (home) saved_ = home;
  setenv("HOME", dir_.path().c_str(), 1);
}

// HOME is restored in this body, before the member `dir_` is destroyed, so it does not name a
// removed folder in between.
ScopedHome::~ScopedHome() {
  if (hadHome_) {
    setenv("HOME", saved_.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

const Host::PluginSession& plugin() {
  static const Host::PluginSession session(VETRA_PLUGIN_PATH);
  return session;
}

std::string request(const std::string& text, bool* ok) {
  bool result = false;
  std::string answer = plugin().request(text, result);
  if (ok) *ok = result;
  return answer;
}

const CEntryPoint& cEntry() {
  // The same library as plugin(): the loader hands out the copy it has.
  static const boost::dll::shared_library library(VETRA_PLUGIN_PATH,
                                                  boost::dll::load_mode::rtld_now);
  // The pointers lead into `library`, which is static too and so stays loaded as long as they can
  // be used.
  static const CEntryPoint entry{
      &library.get<std::remove_pointer_t<vetra_dt_execute_fn>>("vetra_dt_execute"),
      &library.get<std::remove_pointer_t<vetra_dt_free_fn>>("vetra_dt_free")};
  return entry;
}

std::string requestThroughC(const std::string& text, int* code) {
  char* answer = nullptr;
  size_t length = 0;
  const int result = cEntry().execute(text.data(), text.size(), &answer, &length);
  if (code) *code = result;
  // Thrown, not asserted: the benchmarks link this without the test framework,
  // and a test fails on the exception all the same.
  if (result < 0)
    throw std::runtime_error("vetra_dt_execute gave " + std::to_string(result) + " for " + text);
  if (!answer) return std::string();
  // The terminator lies just past the counted bytes: for an answer of 5 bytes, index 5 must hold
  // NUL.
  if (answer[length] != '\0') {
    cEntry().release(answer);
    throw std::runtime_error("vetra_dt_execute's answer does not end in NUL for " + text);
  }
  std::string copy(answer, length);
  cEntry().release(answer);
  return copy;
}

nlohmann::json requestJson(const nlohmann::json& text, bool* ok) {
  return nlohmann::json::parse(request(text.dump(), ok));
}

void writeFile(const fs::path& file, const std::string& content) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
  out << content;
}

void copyTree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  // A folder comes before its content, so each file's target folder exists already. An existing
  // target file makes copy_file throw.
  for (fs::recursive_directory_iterator it(from), end; it != end; ++it) {
    const fs::path target = to / fs::relative(it->path(), from);
    if (fs::is_directory(it->status())) {
      fs::create_directories(target);
    } else {
      fs::copy_file(it->path(), target);
    }
  }
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file.string(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int memoryFileWith(const std::string& bytes) {
  const int fd = memfd_create("bytes", MFD_CLOEXEC);
  // A short write counts as failure. Writing leaves the offset at the end, so without the seek a
  // reader would get nothing.
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot make a file in memory");
  }
  return fd;
}

}  // namespace Vetra::Test
