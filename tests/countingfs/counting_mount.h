// A counting pass-through mount for a test or a benchmark: starts the
// counting_fs server over a backing folder, waits until it serves, reads its
// request counts, and unmounts and ends it again. For one thread; the
// server ends by itself should the process that owns the mount die.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>

#include "tests/countingfs/counting_fs.h"

namespace Vetra::CountingFs {

struct MountOptions {
  bool foldCase = false;      // names compare without regard to ASCII case
  bool unknownTypes = false;  // folder listings say DT_UNKNOWN for every entry
  std::string vanish;         // entries whose name holds this are listed but gone
  std::string deny;           // files and folders whose name holds this cannot be opened
  unsigned delayUs = 0;       // microseconds that every request waits, as on a network share
  bool everyCore = false;     // the server runs on every core, as a share's on its own machine
};

// Requests served, by kind.
struct Counts {
  std::array<std::uint64_t, kRequestKinds> requests{};

  std::uint64_t operator[](Request kind) const { return requests[static_cast<std::size_t>(kind)]; }
  std::uint64_t total() const;
  // The requests served between `earlier` and these counts.
  Counts since(const Counts& earlier) const;
  // "lookup 12, opendir 3, ...": the kinds that were served, in kind order.
  std::string describe() const;
};

// Whether a mount can be made here: false, with the reason in `why`, when
// /dev/fuse cannot be opened or the unmount helper is missing.
bool mountsAvailable(std::string* why);

class Mount {
 public:
  // Serves `backing` at `mountpoint` (an existing empty folder), counting
  // into `countsFile` (outside the mount). Throws std::runtime_error when
  // the server does not serve within ten seconds.
  Mount(const std::string& backing, const std::string& mountpoint, const std::string& countsFile,
        const MountOptions& options = {});
  // Unmounts and ends the server.
  ~Mount();
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  const std::string& path() const { return mountpoint_; }
  // The requests served since the mount was made, at this moment.
  Counts counts() const;
  // The same once every opened file and folder has been released and the
  // counts have stood still for a moment: the kernel sends the releases of
  // closed files after close has returned. Waits two seconds at the most
  // (for ever open files, say).
  Counts settledCounts() const;
  // With a delay, the most requests that callers waited for at once since
  // the last call (or the mount): how many clients kept in flight.
  std::uint64_t takeMostInFlight();

 private:
  void stop();

  std::string mountpoint_;
  CountsFile* counts_ = nullptr;
  pid_t server_ = -1;
};

}  // namespace Vetra::CountingFs
