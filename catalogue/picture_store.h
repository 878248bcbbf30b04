// The pictures of one listing answer, read while the folders are walked and
// encoded later straight into their place in the answer text, on several
// threads: no picture's Base64 text exists twice. The bytes wait in large
// anonymous mappings, each returned to the system as soon as its pictures
// are encoded, so that the answer and the bytes not yet encoded together
// stay about the size of the answer. One store serves one request on one
// thread; its reading threads end in finishReading, its encoding threads in
// finishEncoding.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "vetra/listing_format.h"

namespace Vetra::DocumentTemplate {

class PictureStore {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);
  static constexpr size_t kDefaultChunkBytes = size_t{64} << 20;
  // Below this many picture bytes for each, more threads cost more than they
  // save.
  static constexpr size_t kDefaultBytesPerThread = size_t{4} << 20;

  // Pictures are read on the calling thread until this many bytes are read;
  // then reading threads take over.
  static constexpr size_t kDefaultReadAlone = size_t{4} << 20;

  explicit PictureStore(size_t chunkBytes = kDefaultChunkBytes,
                        size_t bytesPerThread = kDefaultBytesPerThread,
                        size_t readAlone = kDefaultReadAlone,
                        size_t textBudget = Listing::kPictureTextBudget);
  ~PictureStore();
  PictureStore(const PictureStore&) = delete;
  PictureStore& operator=(const PictureStore&) = delete;

  // Reads up to `size` bytes of the open file `fd` as a new picture (fewer
  // when the file ends sooner), now or on a reading thread, and closes `fd`
  // (also when it throws); returns the picture's id, which numbers the
  // pictures from 0 in the order added. Once the Base64 text of the pictures
  // added would exceed the text budget, this picture and every later one are
  // left out: `fd` is closed unread and npos returned. Throws std::bad_alloc
  // when no memory is left for the bytes.
  size_t add(int fd, size_t size);
  // How many pictures were left out for the budget.
  size_t leftOut() const { return leftOut_; }
  // Waits for every picture to be read and ends the reading threads; the
  // sizes below are those of the bytes read.
  void finishReading();

  // The length of the Base64 text of picture `id`.
  size_t encodedSize(size_t id) const;
  // Notes that the Base64 text of picture `id` goes to `offset` of the text;
  // while encoding without threads of its own, encodes it there at once.
  void place(size_t id, size_t offset);

  // Starts up to `threads` threads that encode each picture into `text` at
  // its offset as soon as it is placed, and give its bytes back to the
  // system: the answer grows as the bytes go. They also fault in the pages
  // of the `length` bytes of `text` a little ahead of the last picture
  // placed. `text` must not move, nor the bytes where a placed picture goes
  // be written, until finishEncoding.
  void startEncoding(char* text, size_t length, unsigned threads);
  // Encodes the pictures placed and not yet encoded, and ends the threads.
  void finishEncoding();

  // The cores that this process may run on: how many threads are useful.
  static unsigned coresAvailable();

 private:
  struct Chunk {
    char* data = nullptr;
    size_t capacity = 0;
    size_t used = 0;
    std::atomic<size_t> pending{0};  // pictures in it not yet encoded
    // For each block of kBlockBytes, the pictures in it not yet encoded.
    std::unique_ptr<std::atomic<uint32_t>[]> blocks;
  };
  struct Picture {
    size_t chunk;
    size_t offset;    // in the chunk
    size_t size;      // read
    size_t reserved;  // in the chunk
    size_t placedAt;  // in the answer text
  };

  char* roomFor(size_t size);
  void encode(size_t id);
  void release(Chunk& chunk);
  void encodePlaced();
  size_t populateTo() const;
  std::pair<size_t, size_t> nextToPopulate();
  void populate(size_t from, size_t to);
  void startReaders();
  void handOver();
  void takeDone();
  void readQueued();

  const size_t chunkBytes_;
  const size_t bytesPerThread_;
  const size_t textBudget_;
  size_t textTaken_ = 0;  // Base64 text of the pictures added
  size_t leftOut_ = 0;
  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::vector<Picture> pictures_;

  // Reading on threads: the open pictures not yet read, and what was read.
  struct Read {
    int fd;
    size_t id;
    char* room;
    size_t size;
  };
  const size_t readAlone_;
  size_t readSoFar_ = 0;
  std::mutex readMutex_;
  std::condition_variable readable_;             // a read is queued, or the end
  std::condition_variable roomy_;                // the queue has room again
  std::vector<Read> batch_;                      // opened, not yet queued
  std::vector<Read> queue_;                      // guarded by readMutex_
  std::vector<std::pair<size_t, size_t>> done_;  // (id, bytes), guarded by readMutex_
  bool reading_ = false;                         // guarded by readMutex_
  std::vector<std::thread> readers_;

  // Encoding while the answer is written: the ids in the order placed, the
  // number of them published to the threads, and the next to take.
  char* text_ = nullptr;
  size_t textLength_ = 0;
  std::vector<size_t> placed_;
  std::mutex mutex_;
  std::condition_variable published_;
  size_t publishedCount_ = 0;  // guarded by mutex_
  bool placing_ = false;       // guarded by mutex_
  size_t next_ = 0;            // guarded by mutex_
  std::condition_variable encoded_;
  size_t placedBytes_ = 0;   // guarded by mutex_
  size_t encodedBytes_ = 0;  // guarded by mutex_
  size_t writtenTo_ = 0;     // the end of the last picture published; guarded by mutex_
  size_t populated_ = 0;     // the answer's bytes faulted in from its start; guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace Vetra::DocumentTemplate
