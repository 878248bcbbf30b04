// The requests that the counting pass-through file system serves, and the
// layout of its counts file: a file outside the mount that the server maps
// and counts into, so that a test or benchmark reads the counts at any
// moment without a signal or a round trip. Shared by the server and its
// clients; the counters are lock-free atomics, safe across processes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Vetra::CountingFs {

// One kind for each request of the kernel that the server answers.
enum class Request : std::size_t {
  lookup,
  forget,
  getattr,
  setattr,
  readlink,
  mkdir,
  unlink,
  rmdir,
  symlink,
  rename,
  open,
  read,
  write,
  flush,
  release,
  fsync,
  opendir,
  readdir,
  releasedir,
  statfs,
  getxattr,
  listxattr,
  access,
  create,
  kinds  // the number of kinds, not a request
};

constexpr std::size_t kRequestKinds = static_cast<std::size_t>(Request::kinds);

constexpr const char* kRequestNames[kRequestKinds] = {
    "lookup",  "forget",  "getattr",    "setattr", "readlink", "mkdir",     "unlink",  "rmdir",
    "symlink", "rename",  "open",       "read",    "write",    "flush",     "release", "fsync",
    "opendir", "readdir", "releasedir", "statfs",  "getxattr", "listxattr", "access",  "create"};

constexpr std::uint64_t kCountsMagic = 0x73746e756f43'7356ULL;

// The counts file, as the server maps it. `ready` turns 1 once the file
// system is mounted and served. With a delay, `waiting` is the number of
// requests that callers wait for in their delay at this moment (not the
// forgets and releases that the kernel sends behind them) and `mostWaiting`
// the most there have been at once: how many requests clients kept in
// flight.
struct CountsFile {
  std::uint64_t magic;
  std::atomic<std::uint64_t> ready;
  std::atomic<std::uint64_t> requests[kRequestKinds];
  std::atomic<std::uint64_t> waiting;
  std::atomic<std::uint64_t> mostWaiting;
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "the counters are shared between processes through a mapping");

}  // namespace Vetra::CountingFs
