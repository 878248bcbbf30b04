// Whether a file system finds "Report.PNG" when asked for "Report.png".
// Where it may, a folder's listing cannot say whether a preview exists, and
// the walk asks the file system instead. The type of a folder's file system
// tells, where it can: by the magic number that fstatfs reports, or by the
// type that the mount table names.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace Vetra::DocumentTemplate::Providers {

enum class NameMatching {
  Exact,      // names are compared byte for byte
  Folded,     // case is ignored throughout
  PerFolder,  // each folder may fold case (its case-folding flag says so)
  Unknown,    // the type cannot tell (FUSE, network shares): one probe decides
};

// By the magic number that fstatfs reports.
NameMatching matchingOfMagic(unsigned long magic);
// By the type that the mount table names ("vfat", "ext4", "fuse.sshfs").
NameMatching matchingOfType(std::string_view type);
// Whether a file system of the type that the mount table names answers
// each request over a round trip: FUSE and network file systems.
bool answersByRoundTrip(std::string_view type);
// The type of the mount numbered `id` in `table`, the text of a mount table
// as /proc/self/mountinfo gives it; empty when the table does not hold it.
std::string_view mountTypeIn(std::string_view table, uint64_t id);

// The file systems that one walk meets, one a mount: a folder's mount is
// found by its mount id (statx with cached attributes, which costs the file
// system no request, also on a network share), and typed when a folder on
// it first needs to know, once a mount. A mount on a device of its own
// (ext4, XFS on a disk) is typed by fstatfs, which such a file system
// answers itself; a mount without one (FUSE, network shares, tmpfs, btrfs)
// by the mount table, read at most once a walk, since fstatfs would cost a
// FUSE or network file system a request.
class Mounts {
 public:
  struct Mount {
    NameMatching matching;
    int folds = -1;  // the probe's answer for NameMatching::Unknown: -1 not yet
    uint64_t id = 0;
    bool identified = false;  // `id` is the mount id
  };

  // The mount of the open folder `fd`. Where the kernel gives no mount ids
  // (before Linux 5.8) each folder that asks counts as a mount of its own.
  Mount& of(int fd);

  // Whether the file system of the open folder `fd` answers each request
  // over a round trip (FUSE, a network share), where several requests in
  // flight hide the waits. A mount on a device of its own is a disk, which
  // answers from memory what it has read; the others are typed by the
  // mount table.
  bool roundTrips(int fd);

 private:
  NameMatching matchingInTable(uint64_t id, int fd);
  std::string_view typeInTable(uint64_t id);

  std::deque<Mount> mounts_;  // stays in place as it grows
  std::string table_;         // the mount table, once read
  bool tableRead_ = false;
};

}  // namespace Vetra::DocumentTemplate::Providers
