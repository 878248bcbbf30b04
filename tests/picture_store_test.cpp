// The picture store: bytes read from descriptors, encoded on threads into
// the places that a writer makes for them while it writes, in any order and
// across many chunks.
#include "catalogue/picture_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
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
  for (const unsigned threads : {4u, 1u}) {
    SCOPED_TRACE("threads: " + std::to_string(threads));
    std::mt19937 random(5);
    std::vector<std::string> bytes(300);
    // Small chunks and a low bar for threads, so that many of both are used;
    // the first pictures are read at once, the others on reading threads.
    PictureStore store(64 * 1024, 1024, 50 * 1000);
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

}  // namespace
}  // namespace Vetra::Test
