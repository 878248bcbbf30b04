// counting_fs: a pass-through file system over a backing folder that counts
// every request the kernel sends it, for the tests and benchmarks of the
// listing. It caches nothing in the kernel (entries and attributes time out
// at once, folder listings and file data are never kept), so each system
// call of a client costs the requests it would cost on an uncached network
// share. Written on libfuse's low-level interface because only that one sees
// the kernel's requests one for one (the path interface folds lookups into
// attribute queries and buffers folder listings).
//
//   counting_fs --counts FILE [--fold-case] [--unknown-types] [--vanish TEXT]
//               [--deny TEXT] [--delay-us N] [--every-core] [--report]
//               BACKING MOUNTPOINT
//
// --counts FILE   the counts file (tests/countingfs/counting_fs.h), outside the mount
// --fold-case     names compare without regard to ASCII case, as on vfat or
//                 SMB: a lookup of "Report.png" finds "Report.PNG"
// --unknown-types folder listings give every entry the type DT_UNKNOWN
// --vanish TEXT   entries whose name contains TEXT are listed but gone when
//                 looked up, as if removed right after the listing
// --deny TEXT     files and folders whose name contains TEXT cannot be
//                 opened (EACCES), as if their permissions refused it
// --delay-us N    every request waits N microseconds before it is served,
//                 as a round trip to a network share would (0, none, by
//                 default); the counts stay the same
// --every-core    serves on every core of the machine, not only on those
//                 it was started on: a share's server runs on a machine of
//                 its own, so a client measured on a few cores does not
//                 share them with it
// --report        prints the counts to standard error when it ends
//
// Serves up to kServerThreads requests at once, each on a thread of its
// own, as a network client keeps several requests in flight: the requests
// of a client that walks on several threads wait out their delays side by
// side. Runs in the foreground and ends, unmounting, on SIGTERM, SIGINT or
// SIGHUP, when its parent dies, or when the mount is taken away; the
// auto_unmount helper unmounts even if it is killed outright.
#define FUSE_USE_VERSION 312

#include "tests/countingfs/counting_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sched.h>
#include <signal.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Vetra::CountingFs {
namespace {

// The most requests served at once: more than a walk on every core of a
// large machine keeps in flight, as a network share answers many at once.
constexpr unsigned kServerThreads = 64;

// The longest delay a request may have: a tenth of a second, far above any
// round trip of a share, so that a mistyped option cannot stall the kernel
// for long.
constexpr unsigned long kMaxDelayUs = 100000;

struct Options {
  std::string counts;
  std::string backing;
  std::string mountpoint;
  bool foldCase = false;
  bool unknownTypes = false;
  bool report = false;
  std::string vanish;
  std::string deny;
  unsigned long delayUs = 0;
  bool everyCore = false;
};

// A folder's entries, read whole when the folder is opened.
struct Listing {
  struct Entry {
    std::string name;
    ino_t ino;
    unsigned char type;
  };
  std::vector<Entry> entries;
};

class Server {
 public:
  Server(const Options& options, int backing, CountsFile* counts)
      : options_(options), backing_(backing), counts_(counts) {
    nodes_[FUSE_ROOT_ID] = {".", 1};
  }

  // Counts a request and makes it wait its delay, keeping the count of
  // requests that wait at once. Only requests that a caller waits for are
  // kept in that count: the kernel sends forgets and releases on its own
  // after the call that caused them has returned.
  void count(Request kind) {
    counts_->requests[static_cast<std::size_t>(kind)].fetch_add(1, std::memory_order_relaxed);
    if (options_.delayUs == 0) return;
    const auto delay = std::chrono::microseconds(options_.delayUs);
    if (kind == Request::forget || kind == Request::release || kind == Request::releasedir) {
      std::this_thread::sleep_for(delay);
      return;
    }
    const std::uint64_t waiting = counts_->waiting.fetch_add(1) + 1;
    for (std::uint64_t most = counts_->mostWaiting.load();
         most < waiting && !counts_->mostWaiting.compare_exchange_weak(most, waiting);) {
    }
    std::this_thread::sleep_for(delay);
    counts_->waiting.fetch_sub(1);
  }
  void markReady() { counts_->ready.store(1); }

  const Options& options() const { return options_; }
  int backing() const { return backing_; }

  // The backing path of a known inode, relative to the backing folder;
  // none for an inode the kernel no longer holds. A copy: another thread
  // may rename or forget the inode while the request is served.
  std::optional<std::string> pathOf(fuse_ino_t ino) const {
    const std::lock_guard<std::mutex> lock(nodesLock_);
    const auto it = nodes_.find(ino);
    if (it == nodes_.end()) return std::nullopt;
    return it->second.path;
  }

  static std::string childPath(const std::string& parent, const std::string& name) {
    return parent == "." ? name : parent + "/" + name;
  }

  // Whether --deny refuses to open the entry at `path`.
  bool denied(const std::string& path) const {
    if (options_.deny.empty()) return false;
    const std::size_t slash = path.rfind('/');
    return path.find(options_.deny, slash == std::string::npos ? 0 : slash + 1) !=
           std::string::npos;
  }

  // The name under which `name` lies in the folder `parent`: itself, or
  // with --fold-case the first entry equal to it without regard to case.
  // Returns an errno value; 0 when found.
  int resolve(const std::string& parent, const char* name, std::string& found) const {
    if (!options_.vanish.empty() && std::strstr(name, options_.vanish.c_str())) return ENOENT;
    found = name;
    struct stat status;
    if (fstatat(backing_, childPath(parent, found).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
      return 0;
    const int error = errno;
    if (error != ENOENT || !options_.foldCase) return error;
    const int fd = openat(backing_, parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return ENOENT;
    DIR* dir = fdopendir(fd);
    if (!dir) {
      close(fd);
      return ENOENT;
    }
    int result = ENOENT;
    while (const dirent* entry = readdir(dir)) {
      if (strcasecmp(entry->d_name, name) == 0) {
        found = entry->d_name;
        result = options_.vanish.empty() || !std::strstr(entry->d_name, options_.vanish.c_str())
                     ? 0
                     : ENOENT;
        break;
      }
    }
    closedir(dir);
    return result;
  }

  // Gives the kernel one more reference to the inode of `path`.
  fuse_ino_t remember(const std::string& path) {
    const std::lock_guard<std::mutex> lock(nodesLock_);
    const auto known = byPath_.find(path);
    if (known != byPath_.end()) {
      ++nodes_[known->second].lookups;
      return known->second;
    }
    const fuse_ino_t ino = nextIno_++;
    nodes_[ino] = {path, 1};
    byPath_[path] = ino;
    return ino;
  }

  void forget(fuse_ino_t ino, std::uint64_t lookups) {
    if (ino == FUSE_ROOT_ID) return;
    const std::lock_guard<std::mutex> lock(nodesLock_);
    const auto it = nodes_.find(ino);
    if (it == nodes_.end()) return;
    if (it->second.lookups > lookups) {
      it->second.lookups -= lookups;
      return;
    }
    const auto byPath = byPath_.find(it->second.path);
    if (byPath != byPath_.end() && byPath->second == ino) byPath_.erase(byPath);
    nodes_.erase(it);
  }

  // Moves the inodes at and below `from` to `to`.
  void renamed(const std::string& from, const std::string& to) {
    const std::string below = from + "/";
    const std::lock_guard<std::mutex> lock(nodesLock_);
    for (auto& [ino, node] : nodes_) {
      if (node.path != from && node.path.compare(0, below.size(), below) != 0) continue;
      const auto old = byPath_.find(node.path);
      if (old != byPath_.end() && old->second == ino) byPath_.erase(old);
      node.path = to + node.path.substr(from.size());
      byPath_[node.path] = ino;
    }
  }

  // A buffer of at least `size` bytes, the serving thread's own.
  static std::vector<char>& buffer(std::size_t size) {
    thread_local std::vector<char> buffer;
    if (buffer.size() < size) buffer.resize(size);
    return buffer;
  }

 private:
  struct Node {
    std::string path;
    std::uint64_t lookups;
  };

  Options options_;
  int backing_;
  CountsFile* counts_;
  mutable std::mutex nodesLock_;  // guards the three below
  std::unordered_map<fuse_ino_t, Node> nodes_;
  std::unordered_map<std::string, fuse_ino_t> byPath_;
  fuse_ino_t nextIno_ = FUSE_ROOT_ID + 1;
};

Server& server(fuse_req_t req) { return *static_cast<Server*>(fuse_req_userdata(req)); }

// Counts the request and finds its inode's path; answers ESTALE itself when
// the inode is unknown.
std::optional<std::string> begin(fuse_req_t req, Request kind, fuse_ino_t ino) {
  Server& s = server(req);
  s.count(kind);
  std::optional<std::string> path = s.pathOf(ino);
  if (!path) fuse_reply_err(req, ESTALE);
  return path;
}

int statAt(const Server& s, const std::string& path, struct stat& status) {
  return fstatat(s.backing(), path.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// Answers with the entry at `path`, nothing cached.
void replyEntry(fuse_req_t req, const std::string& path) {
  Server& s = server(req);
  fuse_entry_param entry;
  std::memset(&entry, 0, sizeof entry);
  if (const int error = statAt(s, path, entry.attr)) {
    fuse_reply_err(req, error);
    return;
  }
  entry.ino = s.remember(path);
  entry.attr_timeout = 0;
  entry.entry_timeout = 0;
  if (fuse_reply_entry(req, &entry) != 0) s.forget(entry.ino, 1);
}

void replyAttributes(fuse_req_t req, const std::string& path) {
  struct stat status;
  if (const int error = statAt(server(req), path, status)) {
    fuse_reply_err(req, error);
    return;
  }
  fuse_reply_attr(req, &status, 0);
}

void replyResult(fuse_req_t req, int result) { fuse_reply_err(req, result == 0 ? 0 : errno); }

// Every answer uses the backing folder's own answers; what cannot be
// allocated is answered with ENOMEM, so nothing is thrown into libfuse.
template <typename F>
void guarded(fuse_req_t req, F&& serve) {
  try {
    serve();
  } catch (...) {
    fuse_reply_err(req, ENOMEM);
  }
}

void opInit(void* data, fuse_conn_info* conn) {
  conn->want &= ~FUSE_CAP_READDIRPLUS;
  static_cast<Server*>(data)->markReady();
}

void opLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  guarded(req, [&] {
    const std::optional<std::string> folder = begin(req, Request::lookup, parent);
    if (!folder) return;
    std::string found;
    if (const int error = server(req).resolve(*folder, name, found)) {
      fuse_reply_err(req, error);
      return;
    }
    replyEntry(req, Server::childPath(*folder, found));
  });
}

void opForget(fuse_req_t req, fuse_ino_t ino, std::uint64_t lookups) {
  server(req).count(Request::forget);
  server(req).forget(ino, lookups);
  fuse_reply_none(req);
}

void opForgetMulti(fuse_req_t req, std::size_t count, fuse_forget_data* forgets) {
  server(req).count(Request::forget);
  for (std::size_t i = 0; i < count; ++i) server(req).forget(forgets[i].ino, forgets[i].nlookup);
  fuse_reply_none(req);
}

void opGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info* file) {
  guarded(req, [&] {
    const std::optional<std::string> path = begin(req, Request::getattr, ino);
    if (!path) return;
    struct stat status;
    if (file && fstat(static_cast<int>(file->fh), &status) == 0) {
      fuse_reply_attr(req, &status, 0);
      return;
    }
    replyAttributes(req, *path);
  });
}

void opSetattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int toSet, fuse_file_info* file) {
  guarded(req, [&] {
    const std::optional<std::string> path = begin(req, Request::setattr, ino);
    if (!path) return;
    const int backing = server(req).backing();
    const char* name = path->c_str();
    int result = 0;
    if (toSet & FUSE_SET_ATTR_MODE) result = fchmodat(backing, name, attr->st_mode & 07777, 0);
    if (result == 0 && (toSet & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID))) {
      result = fchownat(backing, name, toSet & FUSE_SET_ATTR_UID ? attr->st_uid : -1,
                        toSet & FUSE_SET_ATTR_GID ? attr->st_gid : -1, AT_SYMLINK_NOFOLLOW);
    }
    if (result == 0 && (toSet & FUSE_SET_ATTR_SIZE)) {
      if (file) {
        result = ftruncate(static_cast<int>(file->fh), attr->st_size);
      } else {
        const int fd = openat(backing, name, O_WRONLY | O_CLOEXEC);
        result = fd < 0 ? -1 : ftruncate(fd, attr->st_size);
        if (fd >= 0) close(fd);
      }
    }
    if (result == 0 && (toSet & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME))) {
      timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
      if (toSet & FUSE_SET_ATTR_ATIME_NOW)
        times[0].tv_nsec = UTIME_NOW;
      else if (toSet & FUSE_SET_ATTR_ATIME)
        times[0] = attr->st_atim;
      if (toSet & FUSE_SET_ATTR_MTIME_NOW)
        times[1].tv_nsec = UTIME_NOW;
      else if (toSet & FUSE_SET_ATTR_MTIME)
        times[1] = attr->st_mtim;
      result = utimensat(backing, name, times, AT_SYMLINK_NOFOLLOW);
    }
    if (result != 0) {
      fuse_reply_err(req, errno);
      return;
    }
    replyAttributes(req, *path);
  });
}

void opReadlink(fuse_req_t req, fuse_ino_t ino) {
  guarded(req, [&] {
    const std::optional<std::string> path = begin(req, Request::readlink, ino);
    if (!path) return;
    char target[PATH_MAX + 1];
    const ssize_t size = readlinkat(server(req).backing(), path->c_str(), target, PATH_MAX);
    if (size < 0) {
      fuse_reply_err(req, errno);
      return;
    }
    target[size] = '\0';
    fuse_reply_readlink(req, target);
  });
}

void opMkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  guarded(req, [&] {
    const std::optional<std::string> folder = begin(req, Request::mkdir, parent);
    if (!folder) return;
    const std::string path = Server::childPath(*folder, name);
    if (mkdirat(server(req).backing(), path.c_str(), mode) != 0) {
      fuse_reply_err(req, errno);
      return;
    }
    replyEntry(req, path);
  });
}

void removeEntry(fuse_req_t req, Request kind, fuse_ino_t parent, const char* name, int flags) {
  guarded(req, [&] {
    const std::optional<std::string> folder = begin(req, kind, parent);
    if (!folder) return;
    const std::string path = Server::childPath(*folder, name);
    replyResult(req, unlinkat(server(req).backing(), path.c_str(), flags));
  });
}

void opUnlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  removeEntry(req, Request::unlink, parent, name, 0);
}

void opRmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  removeEntry(req, Request::rmdir, parent, name, AT_REMOVEDIR);
}

void opSymlink(fuse_req_t req, const char* target, fuse_ino_t parent, const char* name) {
  guarded(req, [&] {
    const std::optional<std::string> folder = begin(req, Request::symlink, parent);
    if (!folder) return;
    const std::string path = Server::childPath(*folder, name);
    if (symlinkat(target, server(req).backing(), path.c_str()) != 0) {
      fuse_reply_err(req, errno);
      return;
    }
    replyEntry(req, path);
  });
}

void opRename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent,
              const char* newName, unsigned int flags) {
  guarded(req, [&] {
    Server& s = server(req);
    const std::optional<std::string> from = begin(req, Request::rename, parent);
    if (!from) return;
    const std::optional<std::string> to = s.pathOf(newParent);
    if (!to) {
      fuse_reply_err(req, ESTALE);
      return;
    }
    if (flags != 0) {
      fuse_reply_err(req, EINVAL);
      return;
    }
    const std::string oldPath = Server::childPath(*from, name);
    const std::string newPath = Server::childPath(*to, newName);
    if (renameat(s.backing(), oldPath.c_str(), s.backing(), newPath.c_str()) != 0) {
      fuse_reply_err(req, errno);
      return;
    }
    s.renamed(oldPath, newPath);
    fuse_reply_err(req, 0);
  });
}

// Every read and write of an open file goes to the server, and nothing of
// its data stays in the page cache between opens.
void uncached(fuse_file_info* file) {
  file->direct_io = 1;
  file->keep_cache = 0;
}

void opOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* file) {
  guarded(req, [&] {
    const std::optional<std::string> path = begin(req, Request::open, ino);
    if (!path) return;
    if (server(req).denied(*path)) {
      fuse_reply_err(req, EACCES);
      return;
    }
    const int flags = file->flags & ~(O_CREAT | O_EXCL | O_NOCTTY);
    const int fd = openat(server(req).backing(), path->c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
      fuse_reply_err(req, errno);
      return;
    }
    file->fh = static_cast<std::uint64_t>(fd);
    uncached(file);
    if (fuse_reply_open(req, file) != 0) close(fd);
  });
}

void opCreate(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
              fuse_file_info* file) {
  guarded(req, [&] {
    Server& s = server(req);
    const std::optional<std::string> folder = begin(req, Request::create, parent);
    if (!folder) return;
    const std::string path = Server::childPath(*folder, name);
    const int fd = openat(s.backing(), path.c_str(), file->flags | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) {
      fuse_reply_err(req, errno);
      return;
    }
    fuse_entry_param entry;
    std::memset(&entry, 0, sizeof entry);
    if (fstat(fd, &entry.attr) != 0) {
      const int error = errno;
      close(fd);
      fuse_reply_err(req, error);
      return;
    }
    entry.ino = s.remember(path);
    file->fh = static_cast<std::uint64_t>(fd);
    uncached(file);
    if (fuse_reply_create(req, &entry, file) != 0) {
      close(fd);
      s.forget(entry.ino, 1);
    }
  });
}

void opRead(fuse_req_t req, fuse_ino_t, std::size_t size, off_t offset, fuse_file_info* file) {
  guarded(req, [&] {
    Server& s = server(req);
    s.count(Request::read);
    std::vector<char>& buffer = s.buffer(size);
    const ssize_t got = pread(static_cast<int>(file->fh), buffer.data(), size, offset);
    if (got < 0) {
      fuse_reply_err(req, errno);
      return;
    }
    fuse_reply_buf(req, buffer.data(), static_cast<std::size_t>(got));
  });
}

void opWrite(fuse_req_t req, fuse_ino_t, const char* data, std::size_t size, off_t offset,
             fuse_file_info* file) {
  server(req).count(Request::write);
  const ssize_t put = pwrite(static_cast<int>(file->fh), data, size, offset);
  if (put < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_write(req, static_cast<std::size_t>(put));
}

void opFlush(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
  server(req).count(Request::flush);
  fuse_reply_err(req, 0);
}

void opRelease(fuse_req_t req, fuse_ino_t, fuse_file_info* file) {
  server(req).count(Request::release);
  close(static_cast<int>(file->fh));
  fuse_reply_err(req, 0);
}

void opFsync(fuse_req_t req, fuse_ino_t, int dataOnly, fuse_file_info* file) {
  server(req).count(Request::fsync);
  const int fd = static_cast<int>(file->fh);
  replyResult(req, dataOnly ? fdatasync(fd) : fsync(fd));
}

void opOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* file) {
  guarded(req, [&] {
    const std::optional<std::string> path = begin(req, Request::opendir, ino);
    if (!path) return;
    if (server(req).denied(*path)) {
      fuse_reply_err(req, EACCES);
      return;
    }
    const int fd = openat(server(req).backing(), path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      fuse_reply_err(req, errno);
      return;
    }
    DIR* dir = fdopendir(fd);
    if (!dir) {
      const int error = errno;
      close(fd);
      fuse_reply_err(req, error);
      return;
    }
    auto listing = std::make_unique<Listing>();
    try {
      while (const dirent* entry = readdir(dir))
        listing->entries.push_back({entry->d_name, entry->d_ino, entry->d_type});
    } catch (...) {
      closedir(dir);
      throw;
    }
    closedir(dir);
    file->fh = reinterpret_cast<std::uint64_t>(listing.get());
    file->cache_readdir = 0;
    file->keep_cache = 0;
    if (fuse_reply_open(req, file) == 0) listing.release();
  });
}

void opReaddir(fuse_req_t req, fuse_ino_t, std::size_t size, off_t offset, fuse_file_info* file) {
  guarded(req, [&] {
    Server& s = server(req);
    s.count(Request::readdir);
    const Listing& listing = *reinterpret_cast<const Listing*>(file->fh);
    std::vector<char>& buffer = s.buffer(size);
    std::size_t used = 0;
    for (std::size_t i = static_cast<std::size_t>(offset); i < listing.entries.size(); ++i) {
      const Listing::Entry& entry = listing.entries[i];
      struct stat status;
      std::memset(&status, 0, sizeof status);
      status.st_ino = entry.ino;
      status.st_mode = s.options().unknownTypes ? 0 : DTTOIF(entry.type);
      const std::size_t need =
          fuse_add_direntry(req, buffer.data() + used, size - used, entry.name.c_str(), &status,
                            static_cast<off_t>(i + 1));
      if (need > size - used) break;
      used += need;
    }
    fuse_reply_buf(req, buffer.data(), used);
  });
}

void opReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* file) {
  server(req).count(Request::releasedir);
  delete reinterpret_cast<Listing*>(file->fh);
  fuse_reply_err(req, 0);
}

void opStatfs(fuse_req_t req, fuse_ino_t) {
  server(req).count(Request::statfs);
  struct statvfs status;
  if (fstatvfs(server(req).backing(), &status) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_statfs(req, &status);
}

// No extended attributes: answered once with ENOSYS, after which the kernel
// stops asking.
void opGetxattr(fuse_req_t req, fuse_ino_t, const char*, std::size_t) {
  server(req).count(Request::getxattr);
  fuse_reply_err(req, ENOSYS);
}

void opListxattr(fuse_req_t req, fuse_ino_t, std::size_t) {
  server(req).count(Request::listxattr);
  fuse_reply_err(req, ENOSYS);
}

void opAccess(fuse_req_t req, fuse_ino_t ino, int mask) {
  guarded(req, [&] {
    const std::optional<std::string> path = begin(req, Request::access, ino);
    if (!path) return;
    replyResult(req, faccessat(server(req).backing(), path->c_str(), mask, 0));
  });
}

int usage() {
  std::fprintf(stderr,
               "usage: counting_fs --counts FILE [--fold-case] [--unknown-types] "
               "[--vanish TEXT] [--deny TEXT] [--delay-us N] [--every-core] [--report] "
               "BACKING MOUNTPOINT\n"
               "  --delay-us N  every request waits N microseconds (at most %lu) before it\n"
               "                is served, as on a network share\n",
               kMaxDelayUs);
  return 2;
}

// Maps the counts file (made by the client, or here when it is missing) and
// starts every counter at 0.
CountsFile* mapCounts(const std::string& file) {
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  void* mapped = MAP_FAILED;
  if (ftruncate(fd, sizeof(CountsFile)) == 0)
    mapped = mmap(nullptr, sizeof(CountsFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (mapped == MAP_FAILED) return nullptr;
  auto* counts = static_cast<CountsFile*>(mapped);
  counts->ready.store(0);
  for (auto& requests : counts->requests) requests.store(0);
  counts->waiting.store(0);
  counts->mostWaiting.store(0);
  counts->magic = kCountsMagic;
  return counts;
}

int serve(const Options& options) {
  if (options.everyCore) {
    // The serving threads take this from the first; cores not online or
    // not allowed are left out by the system.
    cpu_set_t every;
    CPU_ZERO(&every);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &every);
    sched_setaffinity(0, sizeof every, &every);
  }
  const int backing = open(options.backing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (backing < 0) {
    std::fprintf(stderr, "counting_fs: cannot open %s: %s\n", options.backing.c_str(),
                 std::strerror(errno));
    return 1;
  }
  CountsFile* counts = mapCounts(options.counts);
  if (!counts) {
    std::fprintf(stderr, "counting_fs: cannot map %s: %s\n", options.counts.c_str(),
                 std::strerror(errno));
    return 1;
  }
  Server state(options, backing, counts);

  fuse_lowlevel_ops ops;
  std::memset(&ops, 0, sizeof ops);
  ops.init = opInit;
  ops.lookup = opLookup;
  ops.forget = opForget;
  ops.forget_multi = opForgetMulti;
  ops.getattr = opGetattr;
  ops.setattr = opSetattr;
  ops.readlink = opReadlink;
  ops.mkdir = opMkdir;
  ops.unlink = opUnlink;
  ops.rmdir = opRmdir;
  ops.symlink = opSymlink;
  ops.rename = opRename;
  ops.open = opOpen;
  ops.read = opRead;
  ops.write = opWrite;
  ops.flush = opFlush;
  ops.release = opRelease;
  ops.fsync = opFsync;
  ops.opendir = opOpendir;
  ops.readdir = opReaddir;
  ops.releasedir = opReleasedir;
  ops.statfs = opStatfs;
  ops.getxattr = opGetxattr;
  ops.listxattr = opListxattr;
  ops.access = opAccess;
  ops.create = opCreate;

  const char* arguments[] = {"counting_fs", "-o",
                             "fsname=countingfs,subtype=countingfs,auto_unmount", nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(arguments));
  fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, &state);
  if (!session) {
    fuse_opt_free_args(&args);
    return 1;
  }
  int result = 1;
  if (fuse_set_signal_handlers(session) == 0) {
    // Delays of a fraction of a millisecond as asked, not the 50 us later
    // that a thread's default timer slack lets them end; the serving
    // threads take this slack from this one.
    prctl(PR_SET_TIMERSLACK, 1UL);
    fuse_loop_config* loop = fuse_loop_cfg_create();
    if (loop && fuse_session_mount(session, options.mountpoint.c_str()) == 0) {
      // Threads stay once started: a thread made for each request would
      // add its start to every round trip.
      fuse_loop_cfg_set_max_threads(loop, kServerThreads);
      fuse_loop_cfg_set_idle_threads(loop, kServerThreads);
      result = fuse_session_loop_mt(session, loop) == 0 ? 0 : 1;
      fuse_session_unmount(session);
    }
    if (loop) fuse_loop_cfg_destroy(loop);
    fuse_remove_signal_handlers(session);
  }
  fuse_session_destroy(session);
  fuse_opt_free_args(&args);
  if (options.report) {
    for (std::size_t i = 0; i < kRequestKinds; ++i) {
      const std::uint64_t served = counts->requests[i].load();
      if (served) std::fprintf(stderr, "%s %llu\n", kRequestNames[i], (unsigned long long)served);
    }
  }
  return result;
}

int run(int argc, char** argv) {
  Options options;
  std::vector<std::string> places;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--fold-case") {
      options.foldCase = true;
    } else if (argument == "--unknown-types") {
      options.unknownTypes = true;
    } else if (argument == "--report") {
      options.report = true;
    } else if (argument == "--counts" && i + 1 < argc) {
      options.counts = argv[++i];
    } else if (argument == "--vanish" && i + 1 < argc) {
      options.vanish = argv[++i];
    } else if (argument == "--deny" && i + 1 < argc) {
      options.deny = argv[++i];
    } else if (argument == "--delay-us" && i + 1 < argc) {
      char* end = nullptr;
      const char* value = argv[++i];
      errno = 0;
      options.delayUs = std::strtoul(value, &end, 10);
      if (*value < '0' || *value > '9' || *end || errno || options.delayUs > kMaxDelayUs)
        return usage();
    } else if (argument == "--every-core") {
      options.everyCore = true;
    } else if (argument.rfind("--", 0) == 0) {
      return usage();
    } else {
      places.push_back(argument);
    }
  }
  if (places.size() != 2 || options.counts.empty()) return usage();
  options.backing = places[0];
  options.mountpoint = places[1];

  // Ends with the process that started it, so that no test leaves it behind.
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 1;
  return serve(options);
}

}  // namespace
}  // namespace Vetra::CountingFs

int main(int argc, char** argv) {
  try {
    return Vetra::CountingFs::run(argc, argv);
  } catch (...) {
    std::fprintf(stderr, "counting_fs: out of memory\n");
    return 1;
  }
}
