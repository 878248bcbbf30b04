#include "catalogue/providers/name_matching.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Vetra::DocumentTemplate::Providers {
namespace {

// Whether the running kernel can fold case on file systems of `type` (a
// name below /sys/fs), asked once per process.
bool kernelFoldsCase(const char* type) {
  const std::string feature = std::string("/sys/fs/") + type + "/features/casefold";
  return access(feature.c_str(), F_OK) == 0;
}

NameMatching perFolderIfSupported(std::string_view type) {
  static const bool ext4 = kernelFoldsCase("ext4");
  static const bool f2fs = kernelFoldsCase("f2fs");
  static const bool tmpfs = kernelFoldsCase("tmpfs");
  const bool supported = type == "ext4"    ? ext4
                         : type == "f2fs"  ? f2fs
                         : type == "tmpfs" ? tmpfs
                                           : false;
  return supported ? NameMatching::PerFolder : NameMatching::Exact;
}

// The mount table is small; a table beyond this is read no further.
constexpr size_t kMaxTableBytes = size_t{4} << 20;

bool readTable(std::string& table) {
  const int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  table.resize(64 * 1024);
  size_t used = 0;
  for (;;) {
    if (used == table.size()) {
      if (table.size() >= kMaxTableBytes) break;
      table.resize(table.size() * 2);
    }
    const ssize_t got = read(fd, &table[used], table.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<size_t>(got);
  }
  close(fd);
  table.resize(used);
  return used > 0;
}

// The mount id of the open folder `fd` and the major number of its device,
// from the attributes the system holds: no request to the file system.
bool mountOf(int fd, uint64_t& id, unsigned& major) {
  struct statx info;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &info) != 0 ||
      !(info.stx_mask & STATX_MNT_ID))
    return false;
  id = info.stx_mnt_id;
  major = info.stx_dev_major;
  return true;
}

NameMatching matchingOfFstatfs(int fd) {
  struct statfs info;
  return fstatfs(fd, &info) == 0 ? matchingOfMagic(static_cast<unsigned long>(info.f_type))
                                 : NameMatching::Unknown;
}

}  // namespace

NameMatching matchingOfMagic(unsigned long magic) {
  switch (magic) {
    case MSDOS_SUPER_MAGIC:
    case 0x2011BAB0:  // exFAT
    case 0x5346544e:  // NTFS
    case 0x7366746e:  // NTFS (ntfs3)
    case SMB_SUPER_MAGIC:
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2 and later
    case 0x4244:      // HFS
    case 0x482b:      // HFS+
    case ISOFS_SUPER_MAGIC:
    case 0x786f4256:  // VirtualBox shared folders
      return NameMatching::Folded;
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
      return perFolderIfSupported("ext4");
    case F2FS_SUPER_MAGIC:
      return perFolderIfSupported("f2fs");
    case TMPFS_MAGIC:
      return perFolderIfSupported("tmpfs");
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case SQUASHFS_MAGIC:
    case REISERFS_SUPER_MAGIC:
    case 0x2fc12fc1:  // ZFS
    case 0xE0F5E1E2:  // EROFS
      return NameMatching::Exact;
    default:
      return NameMatching::Unknown;
  }
}

NameMatching matchingOfType(std::string_view type) {
  // The same file systems as by their magic numbers, by the names the
  // kernel gives them.
  static constexpr struct {
    std::string_view type;
    NameMatching matching;
  } kTypes[] = {
      {"vfat", NameMatching::Folded},    {"msdos", NameMatching::Folded},
      {"exfat", NameMatching::Folded},   {"ntfs", NameMatching::Folded},
      {"ntfs3", NameMatching::Folded},   {"smbfs", NameMatching::Folded},
      {"cifs", NameMatching::Folded},    {"smb3", NameMatching::Folded},
      {"hfs", NameMatching::Folded},     {"hfsplus", NameMatching::Folded},
      {"iso9660", NameMatching::Folded}, {"vboxsf", NameMatching::Folded},
      {"xfs", NameMatching::Exact},      {"btrfs", NameMatching::Exact},
      {"ramfs", NameMatching::Exact},    {"overlay", NameMatching::Exact},
      {"squashfs", NameMatching::Exact}, {"reiserfs", NameMatching::Exact},
      {"zfs", NameMatching::Exact},      {"erofs", NameMatching::Exact},
  };
  if (type == "ext4" || type == "ext3" || type == "ext2") return perFolderIfSupported("ext4");
  if (type == "f2fs" || type == "tmpfs") return perFolderIfSupported(type);
  for (const auto& known : kTypes) {
    if (known.type == type) return known.matching;
  }
  return NameMatching::Unknown;
}

bool answersByRoundTrip(std::string_view type) {
  static constexpr std::string_view kNetwork[] = {
      "nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "ceph", "afs", "virtiofs", "lustre", "beegfs",
  };
  if (type == "fuse" || type.substr(0, 5) == "fuse.") return true;
  for (const std::string_view network : kNetwork) {
    if (type == network) return true;
  }
  return false;
}

std::string_view mountTypeIn(std::string_view table, uint64_t id) {
  // One mount a line: its id first, the optional fields ended by "-", then
  // the type; no field holds a space (the kernel escapes them).
  const std::string wanted = std::to_string(id);
  while (!table.empty()) {
    const size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
    const size_t space = line.find(' ');
    if (space == std::string_view::npos || line.substr(0, space) != wanted) continue;
    const size_t separator = line.find(" - ");
    if (separator == std::string_view::npos) return {};
    std::string_view type = line.substr(separator + 3);
    return type.substr(0, type.find(' '));
  }
  return {};
}

Mounts::Mount& Mounts::of(int fd) {
  uint64_t id = 0;
  unsigned major = 0;
  const bool identified = mountOf(fd, id, major);
  if (identified) {
    for (Mount& mount : mounts_) {
      if (mount.identified && mount.id == id) return mount;
    }
  }
  // A device number of major 0 is an anonymous one: no disk of its own.
  const NameMatching matching =
      identified && major == 0 ? matchingInTable(id, fd) : matchingOfFstatfs(fd);
  return mounts_.push_back({matching, -1, id, identified}), mounts_.back();
}

std::string_view Mounts::typeInTable(uint64_t id) {
  if (!tableRead_) {
    tableRead_ = true;
    if (!readTable(table_)) table_.clear();
  }
  return mountTypeIn(table_, id);
}

NameMatching Mounts::matchingInTable(uint64_t id, int fd) {
  const std::string_view type = typeInTable(id);
  return type.empty() ? matchingOfFstatfs(fd) : matchingOfType(type);
}

bool Mounts::roundTrips(int fd) {
  uint64_t id = 0;
  unsigned major = 0;
  return mountOf(fd, id, major) && major == 0 && answersByRoundTrip(typeInTable(id));
}

}  // namespace Vetra::DocumentTemplate::Providers
