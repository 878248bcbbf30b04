// Containers on LargeBufferAllocator: they grow from the heap into mappings
// on huge-page boundaries and back, keeping every element, and free each
// buffer the way it was taken (ASan tells a mismatch).
#include "core/large_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Vetra::Test {
namespace {

using Core::LargeBufferAllocator;

TEST(LargeBuffer, ContainersGrowAcrossTheHugePageSizeAndKeepTheirContent) {
  constexpr uintptr_t kHugePage = Core::kHugePage;
  std::vector<uint64_t, LargeBufferAllocator<uint64_t>> numbers;
  for (uint64_t i = 0; i < 1'000'000; ++i) numbers.push_back(i * 7);  // 8 MB
  EXPECT_EQ(reinterpret_cast<uintptr_t>(numbers.data()) % kHugePage, 0u);
  for (uint64_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], i * 7);
  numbers.resize(10);
  numbers.shrink_to_fit();  // back to the heap
  EXPECT_EQ(numbers.back(), 63u);

  std::basic_string<char, std::char_traits<char>, LargeBufferAllocator<char>> text;
  for (int i = 0; i < 300'000; ++i) text += "0123456789";
  EXPECT_EQ(text.size(), 3'000'000u);
  EXPECT_EQ(text.compare(2'999'990, 10, "0123456789"), 0);
}

}  // namespace
}  // namespace Vetra::Test
