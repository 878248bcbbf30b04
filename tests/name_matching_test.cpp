// Which file systems compare names without regard to case, by the magic
// number that fstatfs reports and by the type the mount table names: the
// two must agree for every file system that both name, and the mount
// table's lines must give each mount's type.
#include "catalogue/providers/name_matching.h"

#include <gtest/gtest.h>
#include <linux/magic.h>

#include <string>

namespace Vetra::Test {
namespace {

using DocumentTemplate::Providers::matchingOfMagic;
using DocumentTemplate::Providers::matchingOfType;
using DocumentTemplate::Providers::mountTypeIn;
using DocumentTemplate::Providers::NameMatching;

// PerFolder where the running kernel can fold case on that file system,
// else Exact: either is right, as long as magic and type agree.
constexpr NameMatching kPerFolderIfSupported = static_cast<NameMatching>(-1);

TEST(NameMatching, FileSystemsByMagicNumberAndByMountType) {
  const struct {
    unsigned long magic;
    const char* type;  // null: the mount table names it otherwise
    NameMatching expected;
  } cases[] = {
      {MSDOS_SUPER_MAGIC, "vfat", NameMatching::Folded},
      {MSDOS_SUPER_MAGIC, "msdos", NameMatching::Folded},
      {0x2011BAB0, "exfat", NameMatching::Folded},
      {0x5346544e, "ntfs", NameMatching::Folded},
      {0x7366746e, "ntfs3", NameMatching::Folded},
      {SMB_SUPER_MAGIC, "smbfs", NameMatching::Folded},
      {0xFF534D42, "cifs", NameMatching::Folded},
      {0xFE534D42, "smb3", NameMatching::Folded},
      {0x4244, "hfs", NameMatching::Folded},
      {0x482b, "hfsplus", NameMatching::Folded},
      {ISOFS_SUPER_MAGIC, "iso9660", NameMatching::Folded},
      {0x786f4256, "vboxsf", NameMatching::Folded},
      {EXT4_SUPER_MAGIC, "ext4", kPerFolderIfSupported},
      {EXT4_SUPER_MAGIC, "ext3", kPerFolderIfSupported},
      {EXT4_SUPER_MAGIC, "ext2", kPerFolderIfSupported},
      {F2FS_SUPER_MAGIC, "f2fs", kPerFolderIfSupported},
      {TMPFS_MAGIC, "tmpfs", kPerFolderIfSupported},
      {XFS_SUPER_MAGIC, "xfs", NameMatching::Exact},
      {BTRFS_SUPER_MAGIC, "btrfs", NameMatching::Exact},
      {RAMFS_MAGIC, "ramfs", NameMatching::Exact},
      {OVERLAYFS_SUPER_MAGIC, "overlay", NameMatching::Exact},
      {SQUASHFS_MAGIC, "squashfs", NameMatching::Exact},
      {REISERFS_SUPER_MAGIC, "reiserfs", NameMatching::Exact},
      {0x2fc12fc1, "zfs", NameMatching::Exact},
      {0xE0F5E1E2, "erofs", NameMatching::Exact},
      // FUSE and network file systems: the type cannot tell.
      {0x65735546, "fuse", NameMatching::Unknown},
      {0x65735546, "fuseblk", NameMatching::Unknown},
      {0x65735546, "fuse.sshfs", NameMatching::Unknown},
      {NFS_SUPER_MAGIC, "nfs", NameMatching::Unknown},
      {NFS_SUPER_MAGIC, "nfs4", NameMatching::Unknown},
      {0x0, "", NameMatching::Unknown},
      {0x12345678, "madeupfs", NameMatching::Unknown},
      // A type name is matched whole, in its case.
      {0x12345678, "VFAT", NameMatching::Unknown},
      {0x12345678, "vfat2", NameMatching::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const NameMatching byMagic = matchingOfMagic(c.magic);
    const NameMatching byType = matchingOfType(c.type);
    if (c.expected == kPerFolderIfSupported) {
      EXPECT_TRUE(byMagic == NameMatching::PerFolder || byMagic == NameMatching::Exact);
      EXPECT_EQ(byType, byMagic);
    } else {
      EXPECT_EQ(byMagic, c.expected);
      EXPECT_EQ(byType, c.expected);
    }
  }
}

TEST(NameMatching, MountTypeByMountIdInTheMountTable) {
  const std::string table =
      "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "35 21 0:30 / /dev/shm rw,nosuid,nodev shared:3 - tmpfs tmpfs rw\n"
      "350 21 0:55 / /mnt/with\\040space rw master:7 shared:9 - fuse.sshfs host:/ rw\n"
      "36 21 0:31 / /no/optional/fields rw - cifs //server/share rw\n"
      "37 21 0:32 / /broken rw no separator\n"
      "40 21 0:33 / /last rw - nfs4 server:/ rw";
  const struct {
    uint64_t id;
    const char* type;
  } cases[] = {
      {21, "ext4"}, {35, "tmpfs"}, {350, "fuse.sshfs"},
      {36, "cifs"}, {40, "nfs4"},  {37, ""},
      {3, ""},      {5, ""},       {0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mountTypeIn(table, c.id), c.type) << c.id;
  EXPECT_EQ(mountTypeIn("", 21), "");
}

}  // namespace
}  // namespace Vetra::Test
