// The threads that encode placed pictures: each picture taken once, only
// once it is placed, while the writer never gets further ahead of them
// than its lead allows, and never waits for good.
#include "catalogue/picture_encoders.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace Vetra::Test
