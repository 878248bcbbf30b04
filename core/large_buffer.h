// Memory advice for the multi-megabyte buffers of the Base64 and file
// helpers. Header-only, so that every user of core/base64.cpp has it.
// Safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Vetra::Core {

// Asks the system to back the `size` bytes at `data`, allocated but not yet
// touched, with huge pages when the buffer is large enough for that to pay:
// filling a fresh 100 MB buffer then costs a few dozen page faults instead
// of one for every 4 KiB, which otherwise takes longer than the Base64 work
// itself. It pays from four huge pages on: a listing answer of 15 MB was
// written 5% faster with them. Only advice: smaller buffers, other
// systems, and a system that declines change nothing.
inline void adviseHugePages(void* data, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (size < 4 * kHugePage) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace Vetra::Core

namespace Vetra::Core {

// An allocator for containers that may grow to megabytes within one request
// (a folder's listing of a hundred thousand entries): from 2 MiB on, each
// buffer begins at a huge-page boundary and is advised as above, so that
// growing it, which copies everything into fresh memory, takes a few page
// faults instead of one for every 4 KiB. Smaller buffers come from the usual
// heap. Stateless: any two compare equal.
template <typename T>
struct LargeBufferAllocator {
  using value_type = T;

  LargeBufferAllocator() = default;
  template <typename U>
  LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}

  static constexpr size_t kHugePage = size_t{2} << 20;

  T* allocate(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = count * sizeof(T);
    if (bytes < kHugePage) return static_cast<T*>(::operator new(bytes));
    const size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void* data = std::aligned_alloc(kHugePage, rounded);
    if (!data) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(data, rounded, MADV_HUGEPAGE);
#endif
    return static_cast<T*>(data);
  }

  void deallocate(T* data, size_t count) noexcept {
    if (count * sizeof(T) < kHugePage) {
      ::operator delete(data);
    } else {
      std::free(data);
    }
  }

  template <typename U>
  bool operator==(const LargeBufferAllocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const LargeBufferAllocator<U>&) const noexcept {
    return false;
  }
};

}  // namespace Vetra::Core
