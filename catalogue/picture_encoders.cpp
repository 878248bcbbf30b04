#include "catalogue/picture_encoders.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "core/large_buffer.h"

namespace Vetra::DocumentTemplate {
namespace {

// The steps in which the threads fault in the answer's memory.
constexpr size_t kPopulateStep = Core::kHugePage;

}  // namespace

PictureEncoders::PictureEncoders(char* text, size_t length, unsigned threads, size_t pictures,
                                 Encode encode, size_t maxAhead, size_t held)
    : text_(text),
      length_(length),
      encode_(std::move(encode)),
      maxAhead_(maxAhead),
      room_(held < length ? length - held : 0) {
  placed_.reserve(pictures);
  sizes_.reserve(pictures);
  // Every thread is made before any begins: a thread's stack is mapped
  // with the process's memory map held for writing, which waits for every
  // page being faulted in ahead (each can take milliseconds with fresh
  // memory) and holds up every fault meanwhile.
  MutexLock lock(mutex_);
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { encodePublished(); });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the others share the work
    }
  }
}

PictureEncoders::~PictureEncoders() { finish(); }

void PictureEncoders::place(size_t id, size_t bytes, size_t end) {
  if (threads_.empty()) {
    // No thread to share the work: encoded at once, so that its bytes go
    // back to the system as the answer grows, as they do with threads.
    (void)encode_(&id, 1);
    MutexLock lock(mutex_);
    encodedBytes_ += bytes;
    return;
  }
  placed_.push_back(id);
  sizes_.push_back(bytes);
  placedBytes_ += bytes;
  if (placed_.size() % kBatch != 0) return;
  MutexLock lock(mutex_);
  publishedCount_ = placed_.size();
  publishedBytes_ = placedBytes_;
  writtenTo_ = end;
  published_.notifyOne();  // one batch more: one thread to take it
  // The writer waits while it is far ahead of the threads; meanwhile it
  // faults in pages ahead of itself, as the threads do (with one thread of
  // them, the two then share that work).
  while (publishedBytes_ - encodedBytes_ > maxAhead_) {
    const auto [from, to] = nextToPopulate(false);
    if (to > from) {
      lock.unlock();
      populate(from, to);
      lock.lock();
    } else {
      encoded_.wait(mutex_);
    }
  }
}

// Where the answer should be faulted in up to now: a little ahead of the
// writer, and, on the threads, as far as the memory the pictures still
// wait in leaves room for within the answer's length. So the part of the
// answer that is larger than the pictures' bytes is faulted in at the
// start, on every thread at once, and the rest as the pictures' memory is
// given back.
size_t PictureEncoders::populateTo(bool further) const {
  if (!placing_) return 0;
  size_t to = writtenTo_ + kPopulateAhead;
  if (further) to = std::max(to, room_);
  return std::min(length_, to);
}

// The next part of the answer to fault in ahead of the writer, or none.
std::pair<size_t, size_t> PictureEncoders::nextToPopulate(bool further) {
  const size_t end = populateTo(further);
  if (populated_ >= end) return {0, 0};
  const size_t from = populated_;
  populated_ = std::min(end, (from / kPopulateStep + 1) * kPopulateStep);
  return {from, populated_};
}

// Takes published pictures until none is left and no more will come; and,
// first, the parts of the answer just ahead of the writer, whose pages it
// faults in. Fresh memory can cost far more at its first touch than its
// zeroing (a virtual machine's host backing it anew): on the writer, which
// touches every page of the answer first, that made the listing several
// times slower than its reading and encoding; on the threads together it
// costs a fraction of it.
void PictureEncoders::encodePublished() {
  for (;;) {
    size_t first;
    size_t end;
    {
      MutexLock lock(mutex_);
      while (next_ >= publishedCount_ && placing_ && populated_ >= populateTo(true))
        published_.wait(mutex_);
      const auto [from, to] = nextToPopulate(true);
      if (to > from) {
        lock.unlock();
        populate(from, to);
        continue;
      }
      if (next_ >= publishedCount_) return;
      first = next_;
      end = std::min(first + kBatch, publishedCount_);
      if (whileLocked) whileLocked();
      next_ = end;
      if (next_ < publishedCount_) published_.notifyOne();  // more for another thread
    }
    const size_t givenBack = encode_(placed_.data() + first, end - first);
    size_t bytes = 0;
    for (size_t i = first; i < end; ++i) bytes += sizes_[i];
    size_t from;
    size_t to;
    {
      MutexLock lock(mutex_);
      const size_t encoded = encodedBytes_ + bytes;
      if (whileLocked) whileLocked();
      encodedBytes_ = encoded;
      encoded_.notifyAll();
      room_ += givenBack;
      // The pages this thread just gave back are the ones the system hands
      // it first, already backed: it faults in as much right away, before
      // a thread on another core takes fresh pages for it.
      from = populated_;
      to = std::min(populateTo(true), from + givenBack);
      populated_ = std::max(from, to);
    }
    if (to > from) populate(from, to);
  }
}

// Faults in bytes [from, to) of the answer text, in whole pages, without
// writing them: the system's call, so that the writer may write them at
// the same time. Where the system has no such call, the writer faults them.
void PictureEncoders::populate(size_t from, size_t to) const {
#if defined(MADV_POPULATE_WRITE)
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(text_ + from) & ~(page - 1);
  madvise(reinterpret_cast<void*>(begin), reinterpret_cast<uintptr_t>(text_ + to) - begin,
          MADV_POPULATE_WRITE);
#else
  (void)from;
  (void)to;
#endif
}

size_t PictureEncoders::bytesEncoded() {
  MutexLock lock(mutex_);
  return encodedBytes_;
}

void PictureEncoders::finish() {
  if (finished_) return;
  finished_ = true;
  {
    MutexLock lock(mutex_);
    publishedCount_ = placed_.size();
    placing_ = false;
    published_.notifyAll();
  }
  encodePublished();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

}  // namespace Vetra::DocumentTemplate
