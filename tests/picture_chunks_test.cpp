// The memory that pictures' bytes wait in: threads that are done with
// pictures at the same time give back each huge page only after its last
// picture, and each mapping with its last picture.
#include "catalogue/picture_chunks.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace Vetra::Test {
namespace {

using DocumentTemplate::PictureChunks;

// The byte that picture `id` holds at `i`: never 0, so that a page given
// back too early (read as zeros) shows.
char patternByte(size_t id, size_t i) { return static_cast<char>(1 + (id * 31 + i) % 255); }

// Many small pictures (many to a huge page, so that threads count down the
// same pages at once), a few empty ones and a few larger than a chunk; the
// threads, each taking batches of rooms in a shuffled order, first check
// that their pictures are intact. A count lost between two threads leaves a
// page or a chunk kept to the end, or gives one back too early, and shows
// in the memory counted as held.
TEST(PictureChunks, ThreadsDoneAtOnceGiveBackEachPageAfterItsLastPictureAndEachChunkWithIt) {
  constexpr size_t kChunkBytes = 2 * PictureChunks::kBlockBytes;
  constexpr unsigned kThreads = 8;
  std::mt19937 random(21);
  PictureChunks chunks(kChunkBytes);
  std::vector<PictureChunks::Room> rooms;
  for (size_t id = 0; id < 24000; ++id) {
    size_t size = random() % 1500;
    if (id % 1000 == 7) size = 0;
    if (id % 8000 == 100) size = kChunkBytes + 12345;
    rooms.push_back(chunks.take(size));
    for (size_t i = 0; i < size; ++i) rooms.back().bytes[i] = patternByte(id, i);
  }
  std::set<char*> mappings;
  std::set<std::pair<char*, size_t>> pages;  // each huge page with a picture in it
  for (const auto& room : rooms) {
    mappings.insert(room.bytes - room.offset);
    if (room.size == 0) continue;
    const size_t last = (room.offset + room.size - 1) / PictureChunks::kBlockBytes;
    for (size_t page = room.offset / PictureChunks::kBlockBytes; page <= last; ++page)
      pages.emplace(room.bytes - room.offset, page);
  }
  ASSERT_GT(mappings.size(), 5u);
  const size_t held = pages.size() * PictureChunks::kBlockBytes;
  EXPECT_EQ(chunks.heldBytes(), held);

  std::vector<size_t> order(rooms.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  std::atomic<size_t> next{0};
  std::atomic<size_t> damaged{0};
  std::atomic<size_t> givenBack{0};
  std::atomic<unsigned> ready{0};
  const auto work = [&] {
    ++ready;
    while (ready < kThreads) std::this_thread::yield();  // all start together
    PictureChunks::Room batch[8];
    for (size_t first; (first = next.fetch_add(8)) < order.size();) {
      const size_t count = std::min<size_t>(8, order.size() - first);
      for (size_t k = 0; k < count; ++k) {
        const size_t id = order[first + k];
        batch[k] = rooms[id];
        for (size_t i = 0; i < rooms[id].size; ++i) {
          if (rooms[id].bytes[i] != patternByte(id, i)) {
            ++damaged;
            break;
          }
        }
      }
      givenBack += chunks.done(batch, count);
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < kThreads; ++i) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(damaged, 0u) << "pictures whose page was given back before they were done";
  // An unmapped page is unknown to mincore.
  size_t mapped = 0;
  for (char* mapping : mappings) {
    unsigned char resident;
    if (mincore(mapping, 4096, &resident) == 0 || errno != ENOMEM) ++mapped;
  }
  EXPECT_EQ(mapped, 0u) << "chunks still mapped with all their pictures done";
  EXPECT_EQ(chunks.heldBytes(), 0u) << "memory counted as held with all its pictures done";
  EXPECT_EQ(givenBack, held) << "memory given back not counted once";
}

}  // namespace
}  // namespace Vetra::Test
