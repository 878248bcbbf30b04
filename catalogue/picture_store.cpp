#include "catalogue/picture_store.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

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

// The unit in which encoded pictures' bytes go back to the system: a huge
// page of the chunks' mappings.
constexpr size_t kBlockBytes = Core::kHugePage;

// Reading threads at most, and open pictures waiting for them at most.
constexpr unsigned kReaders = 8;
constexpr size_t kQueued = 64;

// Opened pictures handed to the readers at once.
constexpr size_t kHandOff = 8;

// How far the writer may get ahead of the encoding threads, in picture bytes.
constexpr size_t kMaxAhead = size_t{16} << 20;

// How far ahead of the writer the encoding threads fault in the answer's
// memory, and in what steps.
constexpr size_t kPopulateAhead = size_t{8} << 20;
constexpr size_t kPopulateStep = Core::kHugePage;

}  // namespace

unsigned PictureStore::coresAvailable() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

PictureStore::PictureStore(size_t chunkBytes, size_t bytesPerThread, size_t readAlone,
                           size_t textBudget)
    : chunkBytes_(chunkBytes),
      bytesPerThread_(std::max<size_t>(1, bytesPerThread)),
      textBudget_(textBudget),
      readAlone_(readAlone) {}

PictureStore::~PictureStore() {
  // A walk that failed leaves reads queued: they are done and thrown away.
  finishReading();
  finishEncoding();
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
    chunk->capacity = (std::max(chunkBytes_, size) + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
    // Huge pages: small pages cost the readers more system time than the
    // reading itself, as each fault takes locks that the other readers wait
    // for; and a block handed back is one whole huge page.
    chunk->data = Core::mapHugePages(chunk->capacity);
    chunk->blocks = std::make_unique<std::atomic<uint32_t>[]>(chunk->capacity / kBlockBytes + 1);
    chunks_.push_back(std::move(chunk));
  }
  Chunk& chunk = *chunks_.back();
  return chunk.data + chunk.used;
}

size_t PictureStore::add(int fd, size_t size) {
  // Checked before any room is made: the bytes of a picture left out are
  // never read, so neither they nor their text ever take memory.
  const size_t text = Core::base64::encodedSize(size);
  if (leftOut_ > 0 || text > textBudget_ - textTaken_) {
    close(fd);
    ++leftOut_;
    return npos;
  }
  textTaken_ += text;
  char* room;
  try {
    room = roomFor(size);
    pictures_.push_back({chunks_.size() - 1, chunks_.back()->used, size, size, npos});
  } catch (...) {
    close(fd);
    throw;
  }
  Chunk& chunk = *chunks_.back();
  if (size > 0) {
    for (size_t block = chunk.used / kBlockBytes; block <= (chunk.used + size - 1) / kBlockBytes;
         ++block)
      chunk.blocks[block].fetch_add(1, std::memory_order_relaxed);
  }
  chunk.used += size;
  chunk.pending.fetch_add(1, std::memory_order_relaxed);
  const size_t id = pictures_.size() - 1;

  if (readSoFar_ < readAlone_) {
    readSoFar_ += size;
    pictures_[id].size = Core::fstools::readOpenFile(fd, room, size);
    close(fd);
    return id;
  }
  if (!reading_) {
    try {
      startReaders();
    } catch (...) {
      close(fd);
      throw;
    }
  }
  if (readers_.empty()) {
    pictures_[id].size = Core::fstools::readOpenFile(fd, room, size);
    close(fd);
    return id;
  }
  batch_.push_back({fd, id, room, size});  // never grows: reserved for a hand-off
  if (batch_.size() == kHandOff) handOver();
  return id;
}

void PictureStore::startReaders() {
  std::lock_guard<std::mutex> lock(readMutex_);
  // Room for all that can be queued, and for all reads that can end between
  // two hand-overs (those queued and those the readers hold), so that no
  // thread grows them while the others wait, and no reader ever allocates.
  batch_.reserve(kHandOff);
  queue_.reserve(kQueued + kHandOff);
  done_.reserve(kQueued + kHandOff + kReaders * kHandOff);
  reading_ = true;
  const unsigned threads = std::min(coresAvailable() - 1, kReaders);
  for (unsigned i = 0; i < threads; ++i) {
    try {
      readers_.emplace_back([this] { readQueued(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

// Queues the opened pictures of the batch for the readers, and wakes one of
// them for the lot: waking a thread costs more than reading a small picture,
// so it is done once for a batch, not once for each picture.
void PictureStore::handOver() {
  if (batch_.empty()) return;
  std::unique_lock<std::mutex> lock(readMutex_);
  roomy_.wait(lock, [this] { return queue_.size() < kQueued; });
  queue_.insert(queue_.end(), batch_.begin(), batch_.end());
  batch_.clear();
  readable_.notify_one();
  takeDone();
}

// Notes the sizes of the pictures read so far (the walk's thread owns
// pictures_); readMutex_ is held.
void PictureStore::takeDone() {
  for (const auto& [id, got] : done_) pictures_[id].size = got;
  done_.clear();
}

// A reading thread: reads queued pictures, a batch at a time, until the end
// is called.
void PictureStore::readQueued() {
  Read reads[kHandOff];
  std::unique_lock<std::mutex> lock(readMutex_);
  for (;;) {
    readable_.wait(lock, [this] { return !queue_.empty() || !reading_; });
    if (queue_.empty()) return;
    const size_t taken = std::min(queue_.size(), kHandOff);
    std::copy(queue_.end() - static_cast<std::ptrdiff_t>(taken), queue_.end(), reads);
    queue_.resize(queue_.size() - taken);
    roomy_.notify_one();
    if (!queue_.empty()) readable_.notify_one();  // more for another reader
    lock.unlock();
    size_t got[kHandOff];
    for (size_t i = 0; i < taken; ++i) {
      got[i] = Core::fstools::readOpenFile(reads[i].fd, reads[i].room, reads[i].size);
      close(reads[i].fd);
    }
    lock.lock();
    for (size_t i = 0; i < taken; ++i) done_.emplace_back(reads[i].id, got[i]);
  }
}

void PictureStore::finishReading() {
  handOver();
  {
    std::lock_guard<std::mutex> lock(readMutex_);
    reading_ = false;
    readable_.notify_all();
  }
  for (std::thread& reader : readers_) reader.join();
  readers_.clear();
  for (const Read& read : queue_) close(read.fd);  // only when no reader could start
  queue_.clear();
  takeDone();
}

size_t PictureStore::encodedSize(size_t id) const {
  return Core::base64::encodedSize(pictures_[id].size);
}

void PictureStore::place(size_t id, size_t offset) {
  pictures_[id].placedAt = offset;
  if (!text_) return;
  if (threads_.empty()) {
    // No thread to share the work: encoded at once, so that its bytes go
    // back to the system as the answer grows, as they do with threads.
    encode(id);
    return;
  }
  placed_.push_back(id);
  placedBytes_ += pictures_[id].size;
  if (placed_.size() % kBatch == 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    publishedCount_ = placed_.size();
    writtenTo_ = offset + encodedSize(id);
    published_.notify_one();  // one batch more: one thread to take it
    // The writer waits while it is far ahead of the threads, so that the
    // room it makes and the bytes not yet encoded stay small together;
    // meanwhile it faults in pages ahead of itself, as the threads do (with
    // one thread of them, the two then share that work).
    while (placedBytes_ - encodedBytes_ > kMaxAhead) {
      const auto [from, to] = nextToPopulate();
      if (to > from) {
        lock.unlock();
        populate(from, to);
        lock.lock();
      } else {
        encoded_.wait(lock);
      }
    }
  }
}

void PictureStore::encode(size_t id) {
  const Picture& picture = pictures_[id];
  Chunk& chunk = *chunks_[picture.chunk];
  char* const bytes = chunk.data + picture.offset;
  Core::base64::encode(bytes, picture.size, text_ + picture.placedAt);
  // A block goes back to the system with its last picture, the chunk with
  // its last: a few calls for many pictures, since each call interrupts
  // every core that runs one of the threads.
  if (picture.reserved > 0) {
    const size_t last = (picture.offset + picture.reserved - 1) / kBlockBytes;
    for (size_t block = picture.offset / kBlockBytes; block <= last; ++block) {
      if (chunk.blocks[block].fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
      const size_t start = block * kBlockBytes;
      madvise(chunk.data + start, std::min(kBlockBytes, chunk.capacity - start), MADV_DONTNEED);
    }
  }
  if (chunk.pending.fetch_sub(1, std::memory_order_acq_rel) == 1) release(chunk);
}

// Where the answer should be faulted in up to now; mutex_ is held.
size_t PictureStore::populateTo() const {
  return placing_ ? std::min(textLength_, writtenTo_ + kPopulateAhead) : 0;
}

// The next part of the answer to fault in ahead of the writer, or none;
// mutex_ is held.
std::pair<size_t, size_t> PictureStore::nextToPopulate() {
  const size_t end = populateTo();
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
void PictureStore::encodePlaced() {
  for (;;) {
    size_t first;
    size_t end;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      published_.wait(lock, [this] {
        return next_ < publishedCount_ || !placing_ || populated_ < populateTo();
      });
      const auto [from, to] = nextToPopulate();
      if (to > from) {
        lock.unlock();
        populate(from, to);
        continue;
      }
      if (next_ >= publishedCount_) return;
      first = next_;
      end = std::min(first + kBatch, publishedCount_);
      next_ = end;
      if (next_ < publishedCount_) published_.notify_one();  // more for another thread
    }
    size_t bytes = 0;
    for (size_t i = first; i < end; ++i) {
      encode(placed_[i]);
      bytes += pictures_[placed_[i]].size;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    encodedBytes_ += bytes;
    encoded_.notify_all();
  }
}

// Faults in bytes [from, to) of the answer text, in whole pages, without
// writing them: the system's call, so that the writer may write them at
// the same time. Where the system has no such call, the writer faults them.
void PictureStore::populate(size_t from, size_t to) {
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

void PictureStore::startEncoding(char* text, size_t length, unsigned threads) {
  text_ = text;
  textLength_ = length;
  placed_.reserve(pictures_.size());
  size_t bytes = 0;
  for (const Picture& picture : pictures_) bytes += picture.size;
  const size_t useful = bytes / bytesPerThread_;
  threads = static_cast<unsigned>(std::min<size_t>(threads > 1 ? threads - 1 : 0, useful));
  placing_ = true;
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { encodePlaced(); });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the others share the work
    }
  }
}

void PictureStore::finishEncoding() {
  if (!text_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    publishedCount_ = placed_.size();
    placing_ = false;
    published_.notify_all();
  }
  encodePlaced();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  text_ = nullptr;
  // Pictures that were never placed give their memory back with the store.
}

}  // namespace Vetra::DocumentTemplate
