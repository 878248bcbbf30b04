// The threads that encode placed pictures: each picture taken once, only
// once it is placed, while the writer never gets further ahead of them
// than its lead allows, and never waits for good.
#include "catalogue/picture_encoders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace Vetra::Test {
namespace {

using DocumentTemplate::PictureEncoders;

// Runs `work` on a thread of its own; a work that does not end within a
// minute is a writer or a thread waiting for good, which fails the test
// (the process ends: the thread cannot be stopped).
template <typename Work>
void endsWithinAMinute(Work work) {
  std::packaged_task<void()> task(work);
  std::future<void> done = task.get_future();
  std::thread thread(std::move(task));
  if (done.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    ADD_FAILURE() << "the writer or a thread waited for good";
    _exit(1);
  }
  thread.join();
  done.get();
}

// Many small pictures and a small lead, so that the threads take batches
// and note them encoded all the time, and the writer waits often; a hook
// widens the moment in which a thread has seen which pictures to take and
// not yet noted them taken. Taken twice, taken before placed, an encoded
// count lost (the writer then waits for good) or the lead overrun shows.
TEST(PictureEncoders, ThreadsEncodeEachPlacedPictureOnceWhileTheWriterKeepsWithinItsLead) {
  PictureEncoders::whileTaking = [] { std::this_thread::yield(); };
  for (const unsigned threads : {8u, 0u}) {
    SCOPED_TRACE("threads: " + std::to_string(threads));
    constexpr size_t kPictures = 30000;
    constexpr size_t kLargest = 200;
    constexpr size_t kLead = 2000;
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
    });
    size_t wrong = 0;
    for (size_t id = 0; id < kPictures; ++id) wrong += encoded[id] != 1;
    EXPECT_EQ(wrong, 0u) << "pictures not encoded exactly once";
    EXPECT_EQ(early, 0u) << "pictures encoded before they were placed";
    EXPECT_EQ(overrun, 0u) << "places beyond the writer's lead";
    EXPECT_EQ(notAtOnce, 0u) << "without threads, pictures not encoded as placed";
  }
  PictureEncoders::whileTaking = nullptr;
}

}  // namespace
}  // namespace Vetra::Test
