/*
 * Starts a server process for a mount and reads its request counts through a shared memory
 * mapping. The constructor creates and maps the counts file, spawns the server with that file's
 * path and polls the ready flag in the mapping, so a constructed object stands for a serving
 * mount. The counting methods use only that mapping and never talk to the process. A server that
 * does not come up and the destructor both lead to stop(), which ends the process, detaches the
 * folder and drops the mapping.
 */
#include "tests/countingfs/counting_mount.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace Vetra::CountingFs {
namespace {

constexpr auto kStartTime = std::chrono::seconds(10);
constexpr auto kStopTime = std::chrono::seconds(10);
constexpr const char* kUnmountHelper = "/usr/bin/fusermount3";

std::runtime_error failure(const std::string& what) {
  return std::runtime_error("counting_fs: " + what);
}

// Waits up to `limit` for `pid` to end; true when it has been reaped.
bool reap(pid_t pid, std::chrono::steady_clock::duration limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // Errors other than EINTR, such as ECHILD, count as ended: no child is left to wait for, so
    // polling on would only use up the limit.
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

std::uint64_t Counts::total() const {
  std::uint64_t sum = 0;
  for (const std::uint64_t n : requests) sum += n;
  return sum;
}

// The subtraction is unsigned, so `earlier` must be the older snapshot of the same mount: 12 since
// 9 gives 3, but 9 since 12 would wrap to a huge number.
Counts Counts::since(const Counts& earlier) const {
  Counts difference;
  for (std::size_t i = 0; i < kRequestKinds; ++i)
    difference.requests[i] = requests[i] - earlier.requests[i];
  return difference;
}

std::string Counts::describe() const {
  std::string text;
  for (std::size_t i = 0; i < kRequestKinds; ++i) {
    if (requests[i] == 0) continue;
    if (!text.empty()) text += ", ";
    text += kRequestNames[i];
    text += ' ';
    text += std::to_string(requests[i]);
  }
  return text.empty() ? "none" : text;
}

bool mountsAvailable(std::string* why) {
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (why) *why = std::string("/dev/fuse: ") + std::strerror(errno);
    return false;
  }
  close(fd);
  if (access(kUnmountHelper, X_OK) != 0) {
    if (why) *why = std::string(kUnmountHelper) + " is missing (Debian package fuse3)";
    return false;
  }
  return true;
}

Mount::Mount(const std::string& backing, const std::string& mountpoint,
             const std::string& countsFile, const MountOptions& options)
    : mountpoint_(mountpoint) {
  // The client makes the counts file, so that it can map it before the
  // server starts; the server zeroes it and says when it serves.
  const int fd = open(countsFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw failure(countsFile + ": " + std::strerror(errno));
  void* mapped = MAP_FAILED;
  // The truncated file is empty, and touching a mapping beyond the file's end raises SIGBUS, hence
  // the resize first. If it fails, `mapped` keeps MAP_FAILED and the check below covers both
  // calls.
  if (ftruncate(fd, sizeof(CountsFile)) == 0)
    mapped = mmap(nullptr, sizeof(CountsFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (mapped == MAP_FAILED) throw failure(countsFile + ": " + std::strerror(errno));
  counts_ = static_cast<CountsFile*>(mapped);

  std::vector<std::string> arguments = {VETRA_COUNTING_FS_PATH, "--counts", countsFile};
  if (options.foldCase) arguments.push_back("--fold-case");
  if (options.unknownTypes) arguments.push_back("--unknown-types");
  if (!options.vanish.empty()) arguments.insert(arguments.end(), {"--vanish", options.vanish});
  if (!options.deny.empty()) arguments.insert(arguments.end(), {"--deny", options.deny});
  if (options.delayUs)
    arguments.insert(arguments.end(), {"--delay-us", std::to_string(options.delayUs)});
  if (options.everyCore) arguments.push_back("--every-core");
  arguments.insert(arguments.end(), {backing, mountpoint});
  // argv points into the strings of `arguments`, so that vector must be complete by now and stay
  // unchanged until the spawn.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&server_, argv[0], nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    munmap(counts_, sizeof(CountsFile));
    throw failure(std::string("cannot start: ") + std::strerror(spawned));
  }

  const auto until = std::chrono::steady_clock::now() + kStartTime;
  // The resized file reads as zeros, so the flag is 0 until the server sets it.
  while (counts_->ready.load() == 0) {
    int status = 0;
    const bool ended = waitpid(server_, &status, WNOHANG) == server_;
    if (ended || std::chrono::steady_clock::now() >= until) {
      // waitpid has already reaped the process and its pid may be reused, so stop() must not
      // signal it.
      if (ended) server_ = -1;
      stop();
      throw failure(ended ? "ended before it served " + mountpoint
                          : "did not serve " + mountpoint + " in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

Mount::~Mount() { stop(); }

void Mount::stop() {
  if (server_ > 0) {
    kill(server_, SIGTERM);
    // SIGTERM lets the server unmount by itself; SIGKILL follows only after ten seconds.
    if (!reap(server_, kStopTime)) {
      kill(server_, SIGKILL);
      reap(server_, kStopTime);
    }
    server_ = -1;
  }
  // The server unmounts as it ends, and its helper does when it is killed;
  // a lazy unmount here makes sure the folder is free once this returns.
  umount2(mountpoint_.c_str(), MNT_DETACH);
  if (counts_) {
    munmap(counts_, sizeof(CountsFile));
    counts_ = nullptr;
  }
}

Counts Mount::counts() const {
  Counts counts;
  for (std::size_t i = 0; i < kRequestKinds; ++i)
    counts.requests[i] = counts_->requests[i].load(std::memory_order_relaxed);
  return counts;
}

// exchange reads and clears in one step, so no peak recorded between the two is lost.
std::uint64_t Mount::takeMostInFlight() { return counts_->mostWaiting.exchange(0); }

Counts Mount::settledCounts() const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Each open or create is matched by one release: 3 opens and 1 create balance at 4 releases.
  const auto released = [](const Counts& c) {
    return c[Request::open] + c[Request::create] == c[Request::release] &&
           c[Request::opendir] == c[Request::releasedir];
  };
  Counts last = counts();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const Counts now = counts();
    // Balance alone is not enough, since other requests may still arrive, so two equal snapshots
    // about 10 ms apart are needed too. At the time limit the latest counts are returned even if
    // unsettled.
    if ((released(now) && now.requests == last.requests) ||
        std::chrono::steady_clock::now() >= until)
      return now;
    last = now;
  }
}

}  // namespace Vetra::CountingFs
