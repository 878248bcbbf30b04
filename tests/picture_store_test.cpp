// The picture store: bytes read from descriptors, encoded on threads into
// the places that a writer makes for them while it writes, in any order and
// across many chunks.
#include "catalogue/picture_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base64.h"
#include "tests/support/test_support.h"

namespace Vetra::Test {
namespace {

using DocumentTemplate::PictureStore;

// With one thread, the writer's own, each picture is encoded as soon as it
// is placed, so that its bytes go back to the system while the answer
// grows, as they do with threads of its own.
TEST(PictureStore, ThreadsReadAndEncodeEachPictureIntoItsPlaceWhileTheWriterGoesOn) {
  for (const auto& [threads, roundTrips] : {std::pair{4u, false}, {1u, false}, {4u, true}}) {
    SCOPED_TRACE("threads: " + std::to_string(threads) + (roundTrips ? ", round trips" : ""));
    std::mt19937 random(5);
    std::vector<std::string> bytes(300);
    // Small chunks and a low bar for threads, so that many of both are used;
    // the first pictures are read at once, the others on reading threads
    // (all of them over round trips).
    PictureStore store(64 * 1024, 1024, 50 * 1000);
    if (roundTrips) store.readOverRoundTrips();
    for (size_t i = 0; i < bytes.size(); ++i) {
      bytes[i].resize(random() % 20000);
      for (char& c : bytes[i]) c = static_cast<char>(random());
      const int fd = memoryFileWith(bytes[i]);
      // Two pictures end early: their files are shorter than their status said.
      ASSERT_EQ(store.add(fd, bytes[i].size() + (i == 7 || i == 250 ? 100 : 0)), i);
    }
    store.finishReading();

    // The writer places the pictures in an order of its own, between text of
    // its own, in a text reserved in full.
    std::vector<size_t> order(bytes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    size_t size = 0;
    for (const std::string& b : bytes) size += Core::base64::encodedSize(b.size()) + 2;
    std::string text;
    text.reserve(size);
    std::string expected;
    store.startEncoding(text.data(), size, threads);
    for (const size_t i : order) {
      const size_t id = i;
      const std::string encoded = Core::base64::encode(bytes[i]);
      ASSERT_EQ(store.encodedSize(id), encoded.size());
      text += '<';
      const size_t offset = text.size();
      text.resize(offset + store.encodedSize(id));
      store.place(id, offset);
      if (threads == 1) {
        ASSERT_TRUE(text.compare(offset, encoded.size(), encoded) == 0)
            << "picture " << i << " not encoded when placed";
      }
      text += '>';
      expected += '<' + encoded + '>';
    }
    store.finishEncoding();
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected);
  }
}

// Over round trips the adding thread never waits for a picture's bytes,
// even for the first: a picture whose bytes come only later is added at
// once.
TEST(PictureStore, OverRoundTripsTheFirstPictureIsReadOnAThread) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  std::mutex mutex;
  std::condition_variable changed;
  bool added = false;
  bool writtenFirst = false;
  std::thread writer([&] {
    std::unique_lock<std::mutex> lock(mutex);
    // Written at once when the picture is added; a store that reads it on
    // the adding thread would wait here until the deadline.
    writtenFirst = !changed.wait_for(lock, std::chrono::seconds(5), [&] { return added; });
    lock.unlock();
    EXPECT_EQ(write(ends[1], "late", 4), 4);
    close(ends[1]);
  });
  PictureStore store;
  store.readOverRoundTrips();
  EXPECT_EQ(store.add(ends[0], 4), 0u);
  {
    const std::lock_guard<std::mutex> lock(mutex);
    added = true;
  }
  changed.notify_one();
  store.finishReading();
  writer.join();
  EXPECT_FALSE(writtenFirst);
  std::string text(store.encodedSize(0), '\0');
  store.startEncoding(text.data(), text.size(), 1);
  store.place(0, 0);
  store.finishEncoding();
  EXPECT_EQ(text, Core::base64::encode(std::string("late")));
}

}  // namespace
}  // namespace Vetra::Test
