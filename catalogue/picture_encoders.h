// Threads that encode a listing's pictures into their places in the answer
// while one writer (the thread that writes the answer) makes room for them.
// The writer places pictures in its own order and publishes them eight at a
// time; the threads take them a batch at a time, and fault in the answer's
// pages ahead of the writer, as far as the pictures' memory given back
// leaves room for. The writer waits while the picture bytes it placed and
// that are not yet encoded exceed a bound, so that the answer and the bytes
// still waiting together stay about the answer's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "catalogue/mutex.h"

namespace Vetra::DocumentTemplate {

class PictureEncoders {
 public:
  // Pictures published, and taken by a thread, at a time: few enough that
  // the threads move through the pictures' memory together, so that it is
  // given back early.
  static constexpr size_t kBatch = 8;
  // How far the writer may get ahead of the threads, in picture bytes.
  static constexpr size_t kMaxAhead = size_t{16} << 20;
  // How far ahead of the writer the threads fault in the text at least.
  static constexpr size_t kPopulateAhead = size_t{8} << 20;

  // Encodes the `count` pictures `ids` (in the order placed) into their
  // places and gives their bytes back; returns the bytes of memory given
  // back to the system. Called on any of the threads, and on the writer's,
  // for different pictures at once.
  using Encode = std::function<size_t(const size_t* ids, size_t count)>;

  // Starts up to `threads` threads (fewer where the system gives no more)
  // for at most `pictures` pictures, which fault in the `length` bytes of
  // `text` ahead of the writer: a little ahead of it, and further as long
  // as the text faulted in and the memory the pictures' bytes take
  // (`held` at the start, less what `encode` gives back) stay within
  // `length`. With none, each picture is encoded on the writer's thread as
  // it is placed. Throws std::bad_alloc.
  PictureEncoders(char* text, size_t length, unsigned threads, size_t pictures, Encode encode,
                  size_t maxAhead = kMaxAhead, size_t held = SIZE_MAX);
  // Encodes what is placed and not yet encoded, and ends the threads.
  ~PictureEncoders();
  PictureEncoders(const PictureEncoders&) = delete;
  PictureEncoders& operator=(const PictureEncoders&) = delete;

  // Notes that picture `id`, of `bytes` bytes, has its room, which ends at
  // `end` of the text. The writer's thread only; at most `pictures` times.
  void place(size_t id, size_t bytes, size_t end) EXCLUDES(mutex_);
  // Encodes, on this thread too, every picture placed and not yet encoded,
  // and ends the threads. The writer's thread only.
  void finish() EXCLUDES(mutex_);
  // The picture bytes noted encoded so far: after finish, those of every
  // picture placed.
  size_t bytesEncoded() EXCLUDES(mutex_);

  // For tests: called by a thread with the mutex held, between reading and
  // writing what it takes or what it encoded, to widen the moment in which
  // another thread must not come in. Null in the product.
  static inline void (*whileLocked)() = nullptr;

 private:
  void encodePublished() EXCLUDES(mutex_);
  size_t populateTo(bool further) const REQUIRES(mutex_);
  std::pair<size_t, size_t> nextToPopulate(bool further) REQUIRES(mutex_);
  void populate(size_t from, size_t to) const;

  char* const text_;
  const size_t length_;
  const Encode encode_;
  const size_t maxAhead_;
  // The ids in the order placed, and their sizes: the writer appends to it without the
  // mutex (reserved in full, they never move); the threads read only the
  // first publishedCount_, which the writer publishes under the mutex.
  std::vector<size_t> placed_;
  std::vector<size_t> sizes_;  // of each picture placed, alike
  size_t placedBytes_ = 0;     // the writer's
  Mutex mutex_;
  CondVar published_;  // more to take or to fault in, or the end
  CondVar encoded_;    // encodedBytes_ grew
  size_t publishedCount_ GUARDED_BY(mutex_) = 0;
  size_t publishedBytes_ GUARDED_BY(mutex_) = 0;
  size_t next_ GUARDED_BY(mutex_) = 0;  // the next published picture to take
  size_t encodedBytes_ GUARDED_BY(mutex_) = 0;
  bool placing_ GUARDED_BY(mutex_) = true;
  size_t writtenTo_ GUARDED_BY(mutex_) = 0;  // the end of the last picture published
  size_t populated_ GUARDED_BY(mutex_) = 0;  // the text's bytes faulted in from its start
  // How far the text may be faulted in while the pictures' memory and the
  // text stay within the text's length: grows by the memory given back.
  size_t room_ GUARDED_BY(mutex_);
  std::vector<std::thread> threads_;
  bool finished_ = false;
};

}  // namespace Vetra::DocumentTemplate
