// The threads that read open pictures: each picture read into its room
// once, reported once with the bytes it held, and its descriptor closed,
// while the adding thread goes on and takes the reports.
#include "catalogue/picture_readers.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/watchdog.h"

namespace Vetra::Test {
namespace {

using DocumentTemplate::PictureReaders;

size_t openDescriptors() {
  size_t count = 0;
  for (boost::filesystem::directory_iterator it("/proc/self/fd"), end; it != end; ++it) ++count;
  return count;
}

// Small pictures, so that the threads spend their time on the queue and the
// reports rather than on reading: a queue or a report touched by two threads
// at once loses a read, reads one twice or reports it twice. Some files end
// before the size asked for.
TEST(PictureReaders, ThreadsReadEachPictureOnceIntoItsRoomReportItOnceAndCloseIt) {
  for (const unsigned threads : {8u, 1u}) {
    SCOPED_TRACE("threads: " + std::to_string(threads));
    std::mt19937 random(25);
    std::vector<std::string> bytes(6000);
    std::vector<size_t> offsets{0};
    for (std::string& picture : bytes) {
      picture.resize(random() % 300);
      for (char& c : picture) c = static_cast<char>(random());
      offsets.push_back(offsets.back() + picture.size() + 10);
    }
    std::string rooms(offsets.back(), '\0');
    std::vector<size_t> reported(bytes.size(), 0);
    std::vector<size_t> got(bytes.size(), 0);
    const auto note = [&](size_t id, size_t read) {
      ++reported[id];
      got[id] = read;
    };
    const size_t descriptors = openDescriptors();
    endsWithinAMinute([&] {
      PictureReaders readers(threads);
      EXPECT_EQ(readers.threads(), threads);
      for (size_t id = 0; id < bytes.size(); ++id) {
        const size_t asked = bytes[id].size() + (id % 5 == 0 ? 10 : 0);
        readers.add(
            {Core::FileDescriptor(memoryFileWith(bytes[id])), id, &rooms[offsets[id]], asked},
            note);
      }
      readers.finish(note);
    });
    EXPECT_EQ(openDescriptors(), descriptors);
    size_t wrong = 0;
    for (size_t id = 0; id < bytes.size(); ++id) {
      if (reported[id] != 1 || got[id] != bytes[id].size() ||
          rooms.compare(offsets[id], bytes[id].size(), bytes[id]) != 0) {
        if (++wrong <= 5)
          ADD_FAILURE() << "picture " << id << ": reported " << reported[id] << " times, "
                        << got[id] << " bytes of " << bytes[id].size();
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

}  // namespace
}  // namespace Vetra::Test
