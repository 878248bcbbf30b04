#include "catalogue/picture_chunks.h"

#include <sys/mman.h>

#include <algorithm>
#include <utility>

namespace Vetra::DocumentTemplate {

PictureChunks::PictureChunks(size_t chunkBytes) : chunkBytes_(chunkBytes) {}

PictureChunks::~PictureChunks() {
  MutexLock lock(mutex_);
  for (const Chunk& chunk : chunks_) {
    if (chunk.data) munmap(chunk.data, chunk.capacity);
  }
}

PictureChunks::Room PictureChunks::take(size_t size) {
  MutexLock lock(mutex_);
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < size) {
    const size_t capacity =
        (std::max(chunkBytes_, size) + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
    chunks_.reserve(chunks_.size() + 1);
    std::vector<uint32_t> blocks(capacity / kBlockBytes + 1);
    // Huge pages: small pages cost the readers more system time than the
    // reading itself, as each fault takes locks that the other readers wait
    // for; and a block handed back is one whole huge page.
    char* const data = Core::mapHugePages(capacity);
    chunks_.push_back({data, capacity, 0, 0, 0, std::move(blocks)});
  }
  Chunk& chunk = chunks_.back();
  const Room room{chunk.data + chunk.used, chunks_.size() - 1, chunk.used, size};
  if (size > 0) {
    for (size_t block = room.offset / kBlockBytes; block <= (room.offset + size - 1) / kBlockBytes;
         ++block) {
      if (chunk.blocks[block]++ == 0) {
        const size_t bytes = std::min(kBlockBytes, chunk.capacity - block * kBlockBytes);
        chunk.held += bytes;
        held_ += bytes;
      }
    }
  }
  chunk.used += size;
  ++chunk.pending;
  return room;
}

size_t PictureChunks::done(const Room* rooms, size_t count) {
  // The system's calls are made with the mutex held: a block given back
  // after its chunk was unmapped by another thread could name memory mapped
  // anew in between. They are few (one for each huge page), and short.
  MutexLock lock(mutex_);
  const size_t held = held_;
  for (size_t i = 0; i < count; ++i) {
    const Room& room = rooms[i];
    Chunk& chunk = chunks_[room.chunk];
    if (--chunk.pending == 0) {
      munmap(chunk.data, chunk.capacity);  // its blocks go with it
      chunk.data = nullptr;
      held_ -= chunk.held;
      chunk.held = 0;
      continue;
    }
    if (room.size == 0) continue;
    const size_t last = (room.offset + room.size - 1) / kBlockBytes;
    for (size_t block = room.offset / kBlockBytes; block <= last; ++block) {
      if (--chunk.blocks[block] > 0) continue;
      const size_t start = block * kBlockBytes;
      const size_t bytes = std::min(kBlockBytes, chunk.capacity - start);
      madvise(chunk.data + start, bytes, MADV_DONTNEED);
      chunk.held -= bytes;
      held_ -= bytes;
    }
  }
  return held - held_;
}

size_t PictureChunks::heldBytes() {
  MutexLock lock(mutex_);
  return held_;
}

}  // namespace Vetra::DocumentTemplate
