// The pictures of one listing answer, read while the folders are walked and
// encoded later straight into their place in the answer text, on several
// threads: no picture's Base64 text exists twice. Its parts: the memory the
// bytes wait in (PictureChunks), the threads that read them
// (PictureReaders) and those that encode them (PictureEncoders). One store
// serves one request on one thread; its reading threads end in
// finishReading, its encoding threads in finishEncoding.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "catalogue/picture_chunks.h"
#include "vetra/listing_format.h"

namespace Vetra::DocumentTemplate {

class PictureEncoders;
class PictureReaders;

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

  // Reading threads where every read waits for a round trip.
  static constexpr unsigned kRoundTripReaders = 16;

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
  // For pictures whose every request is a round trip (a network share):
  // from the first picture on, reading threads as many as the reads worth
  // keeping in flight, whatever the cores, for they wait rather than
  // compute. Called before the first add.
  void readOverRoundTrips() { roundTrips_ = true; }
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
  // of the `length` bytes of `text` ahead of the last picture placed, as
  // far as the bytes still waiting leave room for within `length`. `text`
  // must not move, nor the bytes where a placed picture goes be written,
  // until finishEncoding.
  void startEncoding(char* text, size_t length, unsigned threads);
  // Encodes the pictures placed and not yet encoded, and ends the threads.
  void finishEncoding();

  // The cores that this process may run on: how many threads are useful.
  static unsigned coresAvailable();

 private:
  struct Picture {
    PictureChunks::Room room;
    size_t size;      // read
    size_t placedAt;  // in the answer text
  };

  size_t encode(const size_t* ids, size_t count);

  const size_t bytesPerThread_;
  const size_t textBudget_;
  const size_t readAlone_;
  size_t textTaken_ = 0;  // Base64 text of the pictures added
  size_t leftOut_ = 0;
  size_t readSoFar_ = 0;  // on the calling thread
  bool roundTrips_ = false;
  PictureChunks chunks_;
  std::vector<Picture> pictures_;
  std::unique_ptr<PictureReaders> readers_;  // from the first picture past readAlone_ on
  char* text_ = nullptr;
  std::unique_ptr<PictureEncoders> encoders_;  // from startEncoding to finishEncoding
};

}  // namespace Vetra::DocumentTemplate
