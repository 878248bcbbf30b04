// Memory for the multi-megabyte buffers of the Base64 and file helpers and
// of a listing: advice for buffers already allocated, huge-page mappings,
// and an allocator on them for containers. Header-only, so that every user
// of core/base64.cpp has it. Safe on any thread.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

namespace Vetra::Core {

// The size of a huge page, and the unit of the mappings below.
constexpr size_t kHugePage = size_t{2} << 20;

// Asks the system to back the `size` bytes at `data`, allocated but not yet
// touched, with huge pages when the buffer is large enough for that to pay:
// filling a fresh 100 MB buffer then costs a few dozen page faults instead
// of one for every 4 KiB, which otherwise takes longer than the Base64 work
// itself. It pays from four huge pages on: a listing answer of 15 MB was
// written 5% faster with them. Only advice: smaller buffers, other
// systems, and a system that declines change nothing.
inline void adviseHugePages(void* data, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (size < 4 * kHugePage) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

// `size` bytes (a multiple of kHugePage) of fresh memory that begin at a
// multiple of kHugePage, backed by huge pages where the system has them:
// each huge page is one page fault instead of 512, and a part handed back
// (munmap, MADV_DONTNEED) in whole huge pages never splits one. Mapped, not
// taken from the heap, so that it is fresh whatever the heap has been
// through. Throws std::bad_alloc; freed with munmap(data, size).
inline char* mapHugePages(size_t size) {
  void* data =
      mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t aligned = (begin + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  if (aligned > begin) munmap(data, aligned - begin);
  const uintptr_t end = aligned + size;
  const uintptr_t mapEnd = begin + size + kHugePage;
  if (mapEnd > end) munmap(reinterpret_cast<void*>(end), mapEnd - end);
#if defined(MADV_HUGEPAGE)
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<char*>(aligned);
}

// An allocator for containers that may grow to megabytes within one request
// (a folder's listing of a hundred thousand entries): from kHugePage on,
// each buffer is a mapping of mapHugePages, so that growing it, which copies
// everything into fresh memory, takes a few page faults instead of one for
// every 4 KiB. Smaller buffers come from the usual heap. Stateless: any two
// compare equal.
template <typename T>
struct LargeBufferAllocator {
  using value_type = T;

  LargeBufferAllocator() = default;
  template <typename U>
  LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}

  T* allocate(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = count * sizeof(T);
    if (bytes < kHugePage) return static_cast<T*>(::operator new(bytes));
    return reinterpret_cast<T*>(mapHugePages(rounded(bytes)));
  }

  void deallocate(T* data, size_t count) noexcept {
    const size_t bytes = count * sizeof(T);
    if (bytes < kHugePage) {
      ::operator delete(data);
    } else {
      munmap(data, rounded(bytes));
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

 private:
  static size_t rounded(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }
};

}  // namespace Vetra::Core
