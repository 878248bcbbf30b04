#include "catalogue/providers/folder_prefetch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace Vetra::DocumentTemplate::Providers {
namespace {

// Bytes asked of the system per read of a folder's entries, as the walk asks.
constexpr size_t kReadBytes = 32 * 1024;

// Jobs looked at past the first pending for one in another folder.
constexpr size_t kSpread = 256;

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Whether the mode of the open folder `fd`, as the system holds it (no
// request to the file system), grants this process search in it: only
// then are its sub-folders fetched ahead; else the walk decides.
bool modeAllowsSearch(int fd) {
  struct statx self;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MODE | STATX_UID | STATX_GID,
            &self) != 0)
    return false;
  if (self.stx_uid == geteuid()) return self.stx_mode & S_IXUSR;
  if (self.stx_gid == getegid()) return self.stx_mode & S_IXGRP;
  // Other groups of this process are left to the walk's own check.
  return (self.stx_mode & S_IXOTH) && (self.stx_mode & S_IXGRP);
}

}  // namespace

FolderPrefetch::FolderPrefetch(const Selection* previews, size_t threads)
    : previews_(previews),
      threads_(std::max<size_t>(threads, 1)),
      descriptorLimit_(Core::fstools::descriptorShare(kDescriptors)) {}

// The jobs of a folder fetched, from its listing, as the walk will take
// them: a preview where the listing holds it under its template's stem and
// ".png", and not as a link or an entry of unknown type (the walk then
// opens it whatever else it finds); a folder where the listing names one.
FolderPrefetch::JobNames FolderPrefetch::jobsIn(const std::vector<char>& records) const {
  JobNames jobs;
  std::unordered_map<std::string_view, unsigned char> types;
  if (previews_) {
    for (size_t offset = 0; offset < records.size();) {
      const auto* record = reinterpret_cast<const dirent64*>(records.data() + offset);
      offset += record->d_reclen;
      if (!isDotOrDotDot(record->d_name))
        types.emplace(std::string_view(record->d_name), record->d_type);
    }
  }
  std::string previewName;
  for (size_t offset = 0; offset < records.size();) {
    const auto* record = reinterpret_cast<const dirent64*>(records.data() + offset);
    offset += record->d_reclen;
    const char* name = record->d_name;
    if (isDotOrDotDot(name)) continue;
    const std::string_view view(name);
    if (previews_ && previews_->accepts(view)) {
      const std::string_view stem = stemOf(view);
      previewName.assign(stem.data(), stem.size()).append(".png");
      const auto found = types.find(previewName);
      if (found != types.end() && found->second != DT_LNK && found->second != DT_UNKNOWN)
        jobs.emplace_back(kPreview, found->first);
    }
    if (record->d_type == DT_DIR) jobs.emplace_back(kFolder, view);
  }
  return jobs;
}

FolderPrefetch::~FolderPrefetch() {
  {
    MutexLock lock(mutex_);
    stop_ = true;
  }
  wake_.notifyAll();
  for (std::thread& worker : workers_) worker.join();
  for (auto& [id, job] : jobs_) {
    if (job.result.fd >= 0) close(job.result.fd);
    if (job.result.picture.fd >= 0) close(job.result.picture.fd);
  }
  for (auto& [id, parent] : parents_) {
    if (parent.owned) close(parent.fd);
  }
}

uint32_t FolderPrefetch::schedule(int fd, const std::string& names, size_t count) {
  JobNames jobs;
  jobs.reserve(count);
  for (size_t at = 0; jobs.size() < count && at + 1 < names.size();) {
    const size_t end = names.find('\0', at);
    jobs.emplace_back(names[at], std::string_view(names.data() + at + 1, end - at - 1));
    at = end + 1;
  }
  MutexLock lock(mutex_);
  return scheduleLocked(fd, false, jobs, order_.begin(), nullptr);
}

// The walk schedules the jobs of the folder it is in, which come before
// every job not yet taken, with a duplicate of its descriptor; a thread
// those of a folder it fetched, which come right after that folder, with
// the folder's own descriptor `lent` until the walk takes it: a folder
// fetched ahead costs one descriptor, so that the threads run further
// ahead within the bound, and its jobs are scheduled whatever is left.
uint32_t FolderPrefetch::scheduleLocked(int fd, bool lent, const JobNames& names,
                                        std::list<uint32_t>::iterator before, size_t* parentOut) {
  if (names.empty() || stop_) return kNone;
  int parentFd = fd;
  if (!lent) {
    if (descriptors_ + 1 >= descriptorLimit_) return kNone;
    parentFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (parentFd < 0) return kNone;
    ++descriptors_;
  }
  const size_t parent = nextParent_++;
  parents_.emplace(parent, Parent{parentFd, names.size(), !lent});
  if (parentOut) *parentOut = parent;
  const uint32_t first = nextJob_;
  for (const auto& [kind, name] : names) {
    const uint32_t id = nextJob_++;
    Job& job = jobs_[id];
    job.parent = parent;
    job.kind = kind;
    job.name.assign(name.data(), name.size());
    job.where = order_.insert(before, id);
    ++pending_;
  }
  if (workers_.size() < threads_) {
    try {
      const size_t wanted = std::min(threads_, workers_.size() + names.size());
      while (workers_.size() < wanted) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer threads: the walk takes back what none begins.
    }
  }
  wake_.notifyOne();
  return first;
}

void FolderPrefetch::releaseParent(size_t parent) {
  const auto found = parents_.find(parent);
  if (--found->second.jobsLeft > 0) return;
  if (found->second.owned) {
    close(found->second.fd);
    --descriptors_;
  }
  parents_.erase(found);
}

// The walk takes a fetched folder whose descriptor its jobs still borrow:
// once none uses it, they get a duplicate (in place of the descriptor that
// leaves), or, where none is to be had, are left to the walk.
void FolderPrefetch::keepParent(size_t parent) {
  auto found = parents_.find(parent);
  if (found == parents_.end() || found->second.owned) return;
  while (found != parents_.end() && found->second.running > 0) {
    done_.wait(mutex_);
    found = parents_.find(parent);
  }
  if (found == parents_.end()) return;
  found->second.owned = true;
  found->second.fd = fcntl(found->second.fd, F_DUPFD_CLOEXEC, 0);
  if (found->second.fd >= 0) {
    ++descriptors_;
  } else {
    found->second.owned = false;  // nothing to close: its jobs are the walk's
  }
}

FolderPrefetch::Fetched FolderPrefetch::take(uint32_t id) {
  MutexLock lock(mutex_);
  const auto found = jobs_.find(id);
  if (found == jobs_.end()) return Fetched();
  Job& job = found->second;
  if (job.state == State::Pending) {
    releaseParent(job.parent);
    order_.erase(job.where);
    --pending_;
    jobs_.erase(found);
    wake_.notifyOne();
    return Fetched();
  }
  while (job.state != State::Done) done_.wait(mutex_);
  if (job.result.firstChild != kNone) keepParent(job.children);
  Fetched result = std::move(job.result);
  if (result.fd >= 0 || result.picture.fd >= 0) --descriptors_;
  bytes_ -= result.records.capacity();
  order_.erase(job.where);
  jobs_.erase(id);
  wake_.notifyOne();
  return result;
}

uint32_t FolderPrefetch::firstPending(uint32_t from, uint32_t end) {
  MutexLock lock(mutex_);
  for (; from < end; ++from) {
    const auto found = jobs_.find(from);
    if (found != jobs_.end() && found->second.state == State::Pending) break;
  }
  return from;
}

// With previews, the last descriptors are kept for the jobs that the walk
// takes next, so that folders fetched far ahead never leave the walk to
// wait for the previews of the folder it is in: a job with `ahead` jobs
// before it that the walk has not taken waits while they are short.
bool FolderPrefetch::farBeyondReach(size_t ahead) const {
  return previews_ && ahead >= kNearJobs && descriptors_ + kNearJobs >= descriptorLimit_;
}

void FolderPrefetch::work() {
  MutexLock lock(mutex_);
  for (;;) {
    // The first job pending in the walk's order, while a descriptor and
    // room for its listing are left.
    if (stop_) return;
    if (pending_ == 0 || descriptors_ >= descriptorLimit_ || bytes_ >= kListingBytes) {
      wake_.wait(mutex_);
      continue;
    }
    auto next = order_.begin();
    size_t ahead = 0;  // jobs before it that the walk has not taken
    while (next != order_.end() && (jobs_.at(*next).state != State::Pending ||
                                    parents_.at(jobs_.at(*next).parent).fd < 0)) {
      ++next;
      ++ahead;
    }
    // A share answers the lookups of new names in one folder one after
    // another: a job of a folder where no other runs goes first, if one is
    // pending a little further on.
    if (next != order_.end() && parents_.at(jobs_.at(*next).parent).running > 0) {
      auto other = next;
      size_t otherAhead = ahead;
      for (size_t looked = 0; looked < kSpread && ++other != order_.end(); ++looked) {
        ++otherAhead;
        const Job& candidate = jobs_.at(*other);
        if (candidate.state != State::Pending) continue;
        const Parent& owner = parents_.at(candidate.parent);
        if (owner.fd >= 0 && owner.running == 0) {
          if (!farBeyondReach(otherAhead)) {
            next = other;
            ahead = otherAhead;
          }
          break;
        }
      }
    }
    if (next == order_.end() || farBeyondReach(ahead)) {
      wake_.wait(mutex_);
      continue;
    }
    const uint32_t id = *next;
    Job& job = jobs_.at(id);
    job.state = State::Running;
    --pending_;
    ++descriptors_;
    // One thread is woken for each change that lets a job begin; it wakes
    // the next while jobs are left to begin, rather than all waking at once.
    if (pending_ > 0 && descriptors_ < descriptorLimit_ && bytes_ < kListingBytes)
      wake_.notifyOne();
    Parent& parent = parents_.at(job.parent);
    ++parent.running;
    const int parentFd = parent.fd;
    const char kind = job.kind;
    lock.unlock();
    Fetched result;
    if (kind == kPreview) {
      // The walk's requests for a preview, nothing logged: the walk writes
      // the log lines when it takes the outcome.
      result.picture = Core::fstools::openPicture(parentFd, job.name.c_str(), true);
      result.fetched =
          result.picture.outcome != Core::fstools::PictureOpening::Outcome::NoDescriptor;
      lock.lock();
      --parents_.at(job.parent).running;
      releaseParent(job.parent);
      if (result.picture.fd < 0) --descriptors_;
      job.result = std::move(result);
      job.state = State::Done;
      done_.notifyAll();
      continue;
    }
    // The open needs the parent; the listing is read without it.
    open(parentFd, job.name, result);
    lock.lock();
    --parents_.at(job.parent).running;
    releaseParent(job.parent);
    done_.notifyAll();  // a walk may wait to take the parent
    if (result.fd < 0) --descriptors_;
    lock.unlock();
    // A job begun always ends Done, so that the walk never waits in vain;
    // without memory for its jobs, with none scheduled.
    JobNames jobs;
    if (result.fd >= 0) {
      read(result);
      try {
        if (result.readError == 0 && modeAllowsSearch(result.fd)) jobs = jobsIn(result.records);
      } catch (...) {
        jobs.clear();
      }
    }
    lock.lock();
    bytes_ += result.records.capacity();
    try {
      result.firstChild =
          scheduleLocked(result.fd, true, jobs, std::next(job.where), &job.children);
      if (result.firstChild != kNone) result.children = static_cast<uint32_t>(jobs.size());
    } catch (...) {
      result.firstChild = kNone;
    }
    job.result = std::move(result);
    job.state = State::Done;
    done_.notifyAll();
  }
}

// The requests that the walk makes for a folder it enters: its open
// (relative to its parent, links not followed) and the reads of its
// listing to the end. A process out of descriptors leaves the folder to the
// walk, which keeps room for its own.
void FolderPrefetch::open(int parentFd, const std::string& name, Fetched& result) {
  result.fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  result.openError = result.fd < 0 ? errno : 0;
  result.fetched = result.fd >= 0 || (result.openError != EMFILE && result.openError != ENFILE);
}

void FolderPrefetch::read(Fetched& result) {
  try {
    size_t used = 0;
    for (;;) {
      result.records.resize(used + kReadBytes);
      const ssize_t got = getdents64(result.fd, result.records.data() + used, kReadBytes);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        result.readError = errno;
        break;
      }
      used += static_cast<size_t>(got);
    }
    result.records.resize(used);
    // Held until the walk takes it: only the bytes listed count.
    result.records.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    result.readError = ENOMEM;
  }
}

}  // namespace Vetra::DocumentTemplate::Providers
