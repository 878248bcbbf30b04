#include "catalogue/picture_store.h"

#include <sys/mman.h>

#include <algorithm>
#include <functional>
#include <new>
#include <system_error>
#include <thread>

#include "core/base64.h"
#include "core/fstools.h"
#include "core/large_buffer.h"

namespace Vetra::DocumentTemplate {
namespace {

// Pictures that one thread takes at a time: few enough that the threads
// move through the chunks together, so that each is released early.
constexpr size_t kBatch = 8;

// Below this many bytes of Base64 text, starting threads costs more than
// encoding on the calling thread alone.
constexpr size_t kBytesPerThread = size_t{4} << 20;

}  // namespace

size_t PictureStore::KeyHash::operator()(const Key& key) const {
  return std::hash<const void*>()(key.node) ^ (key.index * 0x9E3779B97F4A7C15ULL);
}

PictureStore::PictureStore(size_t chunkBytes) : chunkBytes_(chunkBytes) {}

PictureStore::~PictureStore() {
  for (auto& chunk : chunks_) release(*chunk);
}

void PictureStore::release(Chunk& chunk) {
  if (chunk.data) munmap(chunk.data, chunk.capacity);
  chunk.data = nullptr;
}

// Room for `size` bytes at the end of the last chunk, or in a new one.
char* PictureStore::roomFor(size_t size) {
  if (chunks_.empty() || chunks_.back()->capacity - chunks_.back()->used < size) {
    auto chunk = std::make_unique<Chunk>();
    chunk->capacity = std::max(chunkBytes_, size);
    void* data =
        mmap(nullptr, chunk->capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    chunk->data = static_cast<char*>(data);
    Core::adviseHugePages(chunk->data, chunk->capacity);
    chunks_.push_back(std::move(chunk));
  }
  Chunk& chunk = *chunks_.back();
  return chunk.data + chunk.used;
}

void PictureStore::add(const TemplateUnitList& node, size_t index, int fd, size_t size) {
  char* room = roomFor(size);
  Chunk& chunk = *chunks_.back();
  const size_t got = Core::fstools::readOpenFile(fd, room, size);
  pictures_.push_back({chunks_.size() - 1, chunk.used, got, npos});
  chunk.used += got;
  chunk.pending.fetch_add(1, std::memory_order_relaxed);
  ids_.emplace(Key{&node, index}, pictures_.size() - 1);
}

size_t PictureStore::find(const TemplateUnitList& node, size_t index) const {
  const auto it = ids_.find(Key{&node, index});
  return it == ids_.end() ? npos : it->second;
}

size_t PictureStore::encodedSize(size_t id) const {
  return Core::base64::encodedSize(pictures_[id].size);
}

void PictureStore::place(size_t id, size_t offset) { pictures_[id].placedAt = offset; }

void PictureStore::encode(size_t id, char* text) {
  const Picture& picture = pictures_[id];
  Chunk& chunk = *chunks_[picture.chunk];
  if (picture.placedAt != npos)
    Core::base64::encode(chunk.data + picture.offset, picture.size, text + picture.placedAt);
  // The last picture of a chunk gives its memory back.
  if (chunk.pending.fetch_sub(1, std::memory_order_acq_rel) == 1) release(chunk);
}

void PictureStore::encodeInto(char* text, unsigned threads) {
  size_t bytes = 0;
  for (const Picture& picture : pictures_) bytes += picture.size;
  const size_t useful = std::max<size_t>(1, bytes / kBytesPerThread);
  threads = static_cast<unsigned>(std::min<size_t>(std::max(1u, threads), useful));

  std::atomic<size_t> next{0};
  const auto work = [this, text, &next] {
    for (;;) {
      const size_t first = next.fetch_add(kBatch, std::memory_order_relaxed);
      if (first >= pictures_.size()) return;
      const size_t end = std::min(first + kBatch, pictures_.size());
      for (size_t id = first; id < end; ++id) encode(id, text);
    }
  };
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the others share the work
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace Vetra::DocumentTemplate
