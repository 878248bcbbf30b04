#include "catalogue/picture_readers.h"

#include <algorithm>
#include <system_error>

#include "core/fstools.h"

namespace Vetra::DocumentTemplate {

PictureReaders::PictureReaders(unsigned threads, size_t takeAtOnce)
    : takeAtOnce_(std::clamp<size_t>(takeAtOnce, 1, kHandOff)) {
  // The descriptors held at once are those queued, those the readers hold
  // and the batch being filled; where the process may open few, the readers
  // take fewer at once, and fewer are queued.
  const size_t share = Core::fstools::descriptorShare(kQueued + kHandOff + threads * takeAtOnce_);
  if (threads > 0 && threads * takeAtOnce_ + 2 * kHandOff > share)
    takeAtOnce_ = std::max<size_t>(1, share > 2 * kHandOff ? (share - 2 * kHandOff) / threads : 1);
  const size_t held = threads * takeAtOnce_ + kHandOff;
  queued_ = share >= held + kHandOff ? std::min(kQueued, share - held) : kHandOff;
  // Room for all that can be queued, and for all reads that can end between
  // two hand-overs (those queued and those the readers hold), so that no
  // thread grows them while the others wait, and no reader ever allocates.
  const size_t ending = kQueued + kHandOff + threads * kHandOff;
  batch_.reserve(kHandOff);
  reported_.reserve(ending);
  {
    MutexLock lock(mutex_);
    queue_.reserve(kQueued + kHandOff);
    done_.reserve(ending);
  }
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { readQueued(); });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the others share the work
    }
  }
}

PictureReaders::~PictureReaders() { finish(); }

// Queues the batch, and wakes one reader for the lot.
void PictureReaders::handOver() {
  if (batch_.empty()) return;
  MutexLock lock(mutex_);
  while (queue_.size() >= queued_) roomy_.wait(mutex_);
  for (Read& read : batch_) queue_.push_back(std::move(read));
  batch_.clear();
  readable_.notifyOne();
}

void PictureReaders::takeDone() {
  MutexLock lock(mutex_);
  std::swap(done_, reported_);  // both reserved alike: neither ever grows
}

// A reading thread: reads queued pictures, a batch at a time, until the end
// has come and none is left.
void PictureReaders::readQueued() {
  Read reads[kHandOff];
  size_t got[kHandOff];
  MutexLock lock(mutex_);
  for (;;) {
    while (queue_.empty() && reading_) readable_.wait(mutex_);
    if (queue_.empty()) return;
    const size_t taken = std::min(queue_.size(), takeAtOnce_);
    for (size_t i = 0; i < taken; ++i) reads[i] = std::move(queue_[queue_.size() - taken + i]);
    queue_.resize(queue_.size() - taken);
    roomy_.notifyOne();
    if (!queue_.empty()) readable_.notifyOne();  // more for another reader
    lock.unlock();
    for (size_t i = 0; i < taken; ++i) {
      got[i] = Core::fstools::readOpenFile(reads[i].fd.get(), reads[i].room, reads[i].size);
      reads[i].fd.close();
    }
    lock.lock();
    for (size_t i = 0; i < taken; ++i) done_.emplace_back(reads[i].id, got[i]);
  }
}

void PictureReaders::finish() {
  handOver();
  {
    MutexLock lock(mutex_);
    reading_ = false;
    readable_.notifyAll();
  }
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

}  // namespace Vetra::DocumentTemplate
