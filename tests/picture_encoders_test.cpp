// The threads that encode placed pictures: each picture taken once, only
// once it is placed, while the writer never gets further ahead of them
// than its lead allows, and never waits for good; and the text's pages
// they fault in ahead of the writer, within the memory line.
#include "catalogue/picture_encoders.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/watchdog.h"

namespace Vetra::Test {
namespace {

using DocumentTemplate::PictureEncoders;

// Many small pictures and a small lead, so that the threads take batches
// and note them encoded all the time, and the writer waits often; a hook
// widens the moments in which a thread has read and not yet written what it
// takes or what it encoded. Taken twice, taken before placed, an encoded
// count lost or the lead overrun shows, as does a wait that never ends.
TEST(PictureEncoders, ThreadsEncodeEachPlacedPictureOnceWhileTheWriterKeepsWithinItsLead) {
  // A thread's moments alternate: taking a batch (short, so that the threads
  // leave it close together) and noting it encoded (long, so that they would
  // overlap in it).
  PictureEncoders::whileLocked = [] {
    thread_local unsigned moment = 0;
    if (moment++ % 2 == 0) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  };
  for (const unsigned threads : {8u, 0u}) {
    SCOPED_TRACE("threads: " + std::to_string(threads));
    constexpr size_t kPictures = 30000;
    constexpr size_t kLargest = 200;
    constexpr size_t kLead = 8000;
    std::mt19937 random(21);
    std::vector<size_t> sizes(kPictures);
    for (size_t& size : sizes) size = 1 + random() % kLargest;
    const auto placed = std::make_unique<std::atomic<bool>[]>(kPictures);
    const auto encoded = std::make_unique<std::atomic<unsigned>[]>(kPictures);
    std::atomic<size_t> encodedBytes{0};
    std::atomic<size_t> early{0};
    const auto encode = [&](const size_t* ids, size_t count) {
      for (size_t i = 0; i < count; ++i) {
        if (!placed[ids[i]]) ++early;
        ++encoded[ids[i]];
        encodedBytes += sizes[ids[i]];
      }
      return size_t{0};
    };
    std::string text(4 << 20, ' ');
    size_t overrun = 0;
    size_t notAtOnce = 0;
    endsWithinAMinute([&] {
      PictureEncoders encoders(text.data(), text.size(), threads, kPictures, encode, kLead);
      size_t placedBytes = 0;
      for (size_t id = 0; id < kPictures; ++id) {
        placed[id] = true;
        placedBytes += sizes[id];
        encoders.place(id, sizes[id], id * 100 % text.size());
        if (placedBytes - encodedBytes > kLead + PictureEncoders::kBatch * kLargest) ++overrun;
        if (threads == 0 && encoded[id] != 1) ++notAtOnce;
      }
      encoders.finish();
      EXPECT_EQ(encoders.bytesEncoded(), placedBytes) << "encoded bytes not counted";
    });
    size_t wrong = 0;
    for (size_t id = 0; id < kPictures; ++id) wrong += encoded[id] != 1;
    EXPECT_EQ(wrong, 0u) << "pictures not encoded exactly once";
    EXPECT_EQ(early, 0u) << "pictures encoded before they were placed";
    EXPECT_EQ(overrun, 0u) << "places beyond the writer's lead";
    EXPECT_EQ(notAtOnce, 0u) << "without threads, pictures not encoded as placed";
  }
  PictureEncoders::whileLocked = nullptr;
}

// The bytes of `length` at `text` that are backed by memory.
size_t residentBytes(const char* text, size_t length) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident(length / page);
  if (mincore(const_cast<char*>(text), length, resident.data()) != 0) return length;
  size_t bytes = 0;
  for (const unsigned char flags : resident) bytes += (flags & 1) * page;
  return bytes;
}

// Before anything is placed, the threads fault in the part of the text that
// the memory the pictures wait in leaves room for; from then on never more
// than that room, or a little ahead of the writer where that is further,
// so that the text and the pictures' memory never take more than the text
// alone will.
TEST(PictureEncoders, ThreadsFaultInTheTextAheadOnlyAsFarAsThePicturesMemoryLeavesRoom) {
  constexpr size_t kLength = size_t{64} << 20;
  constexpr size_t kPictures = 2000;
  constexpr size_t kPictureBytes = 24 << 10;  // waiting: 47 MiB at first
  constexpr size_t kRoom = kLength / kPictures;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Small pages, so that the pages faulted in show to the byte.
  void* const mapping =
      mmap(nullptr, kLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  char* const text = static_cast<char*>(mapping);
  madvise(text, kLength, MADV_NOHUGEPAGE);
#if defined(MADV_POPULATE_WRITE)
  const bool populates = madvise(text, page, MADV_POPULATE_WRITE) == 0;
#else
  const bool populates = false;
#endif
  madvise(text, page, MADV_DONTNEED);
  if (!populates) {
    munmap(text, kLength);
    GTEST_SKIP() << "the system faults in no pages ahead";
  }

  std::atomic<size_t> waiting{kPictures * kPictureBytes};
  const auto encode = [&](const size_t*, size_t count) {
    waiting -= count * kPictureBytes;
    return count * kPictureBytes;
  };
  size_t overrun = 0;
  endsWithinAMinute([&] {
    PictureEncoders encoders(text, kLength, 4, kPictures, encode, PictureEncoders::kMaxAhead,
                             waiting);
    while (residentBytes(text, kLength) < kLength - waiting)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (size_t id = 0; id < kPictures; ++id) {
      encoders.place(id, kPictureBytes, (id + 1) * kRoom);
      // Read before the bound, which only grows.
      const size_t resident = residentBytes(text, kLength);
      const size_t bound =
          std::max((id + 1) * kRoom + PictureEncoders::kPopulateAhead, kLength - waiting);
      if (resident > bound + page) ++overrun;
    }
    encoders.finish();
  });
  munmap(text, kLength);
  EXPECT_EQ(overrun, 0u) << "pages faulted in beyond the room the pictures' memory leaves";
}

}  // namespace
}  // namespace Vetra::Test
