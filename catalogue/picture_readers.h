// Threads that read open pictures into their rooms while the walk goes on.
// One thread (the walk's) adds reads and takes what was read; the reading
// threads take the reads a batch at a time. Waking a thread costs more than
// reading a small picture, so reads are handed over eight at a time, and
// at most 64 wait at once (fewer where the process may open few
// descriptors), which bounds the descriptors held open.
#pragma once

#include <cstddef>
#include <thread>
#include <utility>
#include <vector>

#include "VetraCore/FileDescriptor.h"
#include "catalogue/mutex.h"

namespace Vetra::DocumentTemplate {

class PictureReaders {
 public:
  // Reads handed over at once, and reads waiting at most.
  static constexpr size_t kHandOff = 8;
  static constexpr size_t kQueued = 64;

  // Up to `size` bytes of the open file `fd` to read into `room`, as
  // picture `id`.
  struct Read {
    Core::FileDescriptor fd;
    size_t id;
    char* room;
    size_t size;
  };

  // Starts up to `threads` reading threads, fewer where the system gives no
  // more, each taking up to `takeAtOnce` (at most kHandOff) queued reads at
  // a time. Throws std::bad_alloc.
  explicit PictureReaders(unsigned threads, size_t takeAtOnce = kHandOff);
  // Reads what is still queued, and ends the threads.
  ~PictureReaders();
  PictureReaders(const PictureReaders&) = delete;
  PictureReaders& operator=(const PictureReaders&) = delete;

  // How many threads read; with none, nothing may be added.
  size_t threads() const { return threads_.size(); }

  // Takes `read`, to be read on a thread and its descriptor closed. Waits
  // while the readers have their most reads to do. Calls `got(id, bytes read)`, on
  // this thread, for reads done meanwhile.
  template <typename Got>
  void add(Read read, Got&& got) EXCLUDES(mutex_) {
    batch_.push_back(std::move(read));  // reserved for a hand-off: never grows
    if (batch_.size() == kHandOff) {
      handOver();
      report(got);
    }
  }
  // Hands over every read, waits until all are read and ends the threads;
  // calls `got(id, bytes read)` for each read not yet reported.
  template <typename Got>
  void finish(Got&& got) EXCLUDES(mutex_) {
    finish();
    report(got);
  }

 private:
  void handOver() EXCLUDES(mutex_);
  void finish() EXCLUDES(mutex_);
  void readQueued() EXCLUDES(mutex_);
  // Moves the reads done to reported_.
  void takeDone() EXCLUDES(mutex_);
  template <typename Got>
  void report(Got& got) {
    takeDone();
    for (const auto& [id, bytes] : reported_) got(id, bytes);
    reported_.clear();
  }

  size_t takeAtOnce_;
  size_t queued_ = kQueued;  // reads waiting at most
  std::vector<Read> batch_;  // the adding thread's: opened, not yet queued
  Mutex mutex_;
  CondVar readable_;  // a read is queued, or the end has come
  CondVar roomy_;     // the queue has room again
  std::vector<Read> queue_ GUARDED_BY(mutex_);
  std::vector<std::pair<size_t, size_t>> done_ GUARDED_BY(mutex_);  // (id, bytes read)
  bool reading_ GUARDED_BY(mutex_) = true;
  std::vector<std::pair<size_t, size_t>> reported_;  // the adding thread's
  std::vector<std::thread> threads_;
};

}  // namespace Vetra::DocumentTemplate
