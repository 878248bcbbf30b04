// The memory that the bytes of a listing's pictures wait in until they are
// encoded: large anonymous mappings on huge pages, cut into rooms one after
// another. Each huge page goes back to the system as soon as the last
// picture in it is done, and each mapping with its last, so that the bytes
// still waiting shrink as the answer grows. Safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "catalogue/mutex.h"
#include "core/large_buffer.h"

namespace Vetra::DocumentTemplate {

class PictureChunks {
 public:
  // The unit in which done pictures' bytes go back to the system: a huge
  // page of the mappings.
  static constexpr size_t kBlockBytes = Core::kHugePage;

  // Where one picture's bytes wait: `size` bytes at `offset` of chunk
  // `chunk`, which begin at `bytes`.
  struct Room {
    char* bytes;
    size_t chunk;
    size_t offset;
    size_t size;
  };

  // Mappings of `chunkBytes` each (rounded up to whole huge pages), or of
  // one picture where it is larger.
  explicit PictureChunks(size_t chunkBytes);
  // Gives back every mapping, also those of pictures never done.
  ~PictureChunks();
  PictureChunks(const PictureChunks&) = delete;
  PictureChunks& operator=(const PictureChunks&) = delete;

  // Room for a picture of `size` bytes, at the end of the last mapping or
  // in a new one; the picture counts as not done until `done`. Throws
  // std::bad_alloc when no memory can be mapped.
  Room take(size_t size) EXCLUDES(mutex_);
  // Notes that the `count` pictures of `rooms` are done with: their bytes
  // are not read again. Each huge page whose last picture is among them
  // goes back to the system (madvise), and each mapping whose last picture
  // is among them is unmapped. A few calls for many pictures, since each
  // call interrupts every core that runs one of the threads: done in
  // batches, each room once. Returns the bytes given back.
  size_t done(const Room* rooms, size_t count) EXCLUDES(mutex_);
  // The memory the pictures not yet done take: each huge page with one of
  // them in it, whole.
  size_t heldBytes() EXCLUDES(mutex_);

 private:
  struct Chunk {
    char* data;  // nullptr once unmapped
    size_t capacity;
    size_t used;
    size_t pending;                // pictures not yet done
    size_t held;                   // bytes of its huge pages not yet given back
    std::vector<uint32_t> blocks;  // for each huge page, its pictures not yet done
  };

  const size_t chunkBytes_;
  Mutex mutex_;
  std::vector<Chunk> chunks_ GUARDED_BY(mutex_);
  size_t held_ GUARDED_BY(mutex_) = 0;  // of all chunks
};

}  // namespace Vetra::DocumentTemplate
