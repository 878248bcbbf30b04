// FolderPrefetch: folders opened and listed, and previews opened, on a few
// threads ahead of the walk, so that on a file system where every request
// is a round trip (a network share, FUSE) several of them are in flight at
// once. The walk still takes each folder and each preview in its own order
// and handles them on its own thread, where it writes the log lines: a
// folder fetched here is one that the walk opens next anyway (a sub-folder
// that its listing names as a folder), a preview one that it opens anyway
// (listed beside its template under its exact name, not as a link), with
// the same requests it would make (the lookup and open of the folder, the
// reads of its listing; the open of the preview, and the status query where
// the open fails); the walk takes the open descriptor, the listing's records
// or the preview's outcome as if it had made them. A job that no thread has
// begun is taken back, and the walk makes its requests itself. The
// descriptors held here (the folders and previews fetched and not yet
// taken, and a duplicate of each folder whose jobs wait) and the bytes of
// the listings are bounded, whatever the depth. The threads start with the
// first job scheduled and end with the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalogue/mutex.h"
#include "catalogue/providers/folder_reader.h"
#include "core/fstools.h"

namespace Vetra::DocumentTemplate::Providers {

// Folders opened and listed at once on threads of their own: how many
// requests of a listing are in flight on a network share. Chosen by
// measurement on a pass-through file system that waits 0.5 ms in every
// request, with a daemon that serves several at once (10,000 templates in
// 1,101 folders): 4 in flight list them in 0.73 s, 8 in 0.39 s, 16 in
// 0.23 s (find takes 6.5 s, fdfind 0.4 s); more would hold more
// descriptors for little.
constexpr size_t kFoldersInFlight = 16;

class FolderPrefetch {
 public:
  static constexpr uint32_t kNone = static_cast<uint32_t>(-1);
  // Descriptors (no more than a quarter of what the process may open) and
  // listing bytes held here at most. A chain of single folders is fetched
  // one level after another, so only many chains fetched at once hide the
  // round trips, and with images each folder fetched holds its previews
  // too: on the stand-in share (0.5 ms a request, chains 25 deep, 2,500
  // folders, 5,000 previews) 128 held ahead list it in 2.1 s without images
  // and 5.7 s with them, 256 in 0.54 s and 2.2 s, 512 in 0.45 s and 1.3 s
  // (fdfind takes 2.8 to 7 s).
  static constexpr size_t kDescriptors = 512;
  static constexpr size_t kListingBytes = size_t{16} << 20;
  // Of those descriptors, with previews, the last ones are for the next
  // jobs the walk takes.
  static constexpr size_t kNearJobs = kFoldersInFlight;

  // What a job is, as the first character of its name in `schedule`.
  static constexpr char kFolder = 'd';   // a sub-folder to open and list
  static constexpr char kPreview = 'p';  // a preview to open

  // A job done by a thread, as the walk takes it.
  struct Fetched {
    bool fetched = false;         // false: not done; the walk makes the requests itself
    int fd = -1;                  // a folder, open, now the taker's; -1 when the open failed
    int openError = 0;            // errno of a failed open
    int readError = 0;            // errno of a failed read of the listing (fd open)
    std::vector<char> records;    // its listing, as getdents64 gave it
    uint32_t firstChild = kNone;  // its jobs, scheduled here
    uint32_t children = 0;        // how many
    Core::fstools::PictureOpening picture;  // a preview's
  };

  // With `previews` (the request's selection), the previews in each folder
  // fetched are opened ahead too.
  explicit FolderPrefetch(const Selection* previews, size_t threads = kFoldersInFlight);
  ~FolderPrefetch();
  FolderPrefetch(const FolderPrefetch&) = delete;
  FolderPrefetch& operator=(const FolderPrefetch&) = delete;

  // Schedules the jobs `names` (each its kind and its name, ended by a NUL;
  // `count` of them) of the folder open as `fd`, in the walk's order, with
  // consecutive job ids; returns the first, or kNone when there is none or
  // no descriptor is left to spare for them. The walk takes them in the
  // same order: in listing order, at each entry first the preview of a
  // template, then a folder.
  uint32_t schedule(int fd, const std::string& names, size_t count);

  // Job `id`: waits while a thread does it; one that no thread has begun
  // is taken back (`fetched` false).
  Fetched take(uint32_t id);

  // The first of the jobs [from, end) that no thread has begun, or `end`:
  // the walk needs the folder's descriptor for those alone.
  uint32_t firstPending(uint32_t from, uint32_t end);

 private:
  enum class State : unsigned char { Pending, Running, Done, Cancelled };
  // The folder whose jobs wait. A folder fetched here lends its own
  // descriptor to its jobs (`owned` false) until the walk takes it; then,
  // while jobs are left, a duplicate of its own (`owned`), or none (-1: the
  // jobs left are the walk's).
  struct Parent {
    int fd;
    size_t jobsLeft;
    bool owned;
    size_t running = 0;  // jobs begun and using `fd`
  };
  struct Job {
    size_t parent;  // in parents_
    std::string name;
    char kind = kFolder;
    State state = State::Pending;
    Fetched result;
    size_t children = 0;                  // in parents_, when result.firstChild is not kNone
    std::list<uint32_t>::iterator where;  // in order_
  };

  using JobNames = std::vector<std::pair<char, std::string_view>>;
  uint32_t scheduleLocked(int fd, bool lent, const JobNames& names,
                          std::list<uint32_t>::iterator before, size_t* parentOut) REQUIRES(mutex_);
  void keepParent(size_t parent) REQUIRES(mutex_);
  void releaseParent(size_t parent) REQUIRES(mutex_);
  bool farBeyondReach(size_t ahead) const REQUIRES(mutex_);
  void work();
  JobNames jobsIn(const std::vector<char>& records) const;
  static void open(int parentFd, const std::string& name, Fetched& result);
  static void read(Fetched& result);

  const Selection* const previews_;
  const size_t threads_;
  const size_t descriptorLimit_;
  Mutex mutex_;
  CondVar wake_;  // a job to start, or the end
  CondVar done_;  // a job fetched
  std::unordered_map<uint32_t, Job> jobs_ GUARDED_BY(mutex_);
  // The jobs not taken, in the order in which the walk takes them (depth
  // first: a folder's sub-folders right after it), so that the threads
  // begin the first one pending.
  std::list<uint32_t> order_ GUARDED_BY(mutex_);
  size_t pending_ GUARDED_BY(mutex_) = 0;
  std::unordered_map<size_t, Parent> parents_ GUARDED_BY(mutex_);
  size_t nextParent_ GUARDED_BY(mutex_) = 0;
  uint32_t nextJob_ GUARDED_BY(mutex_) = 0;
  // held: fetched folders not taken, and parents
  size_t descriptors_ GUARDED_BY(mutex_) = 0;
  size_t bytes_ GUARDED_BY(mutex_) = 0;  // of the listings fetched and not taken
  bool stop_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> workers_;
};

}  // namespace Vetra::DocumentTemplate::Providers
