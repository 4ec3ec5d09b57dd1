#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/Platform.h"

namespace qelsorbx::platform {
namespace {

// A large page on the systems that have them (x86-64, and arm64 with 4 KiB pages). Elsewhere
// the table is merely aligned to more than it needs.
constexpr size_t kLargePage = 2 * 1024 * 1024;
constexpr std::align_val_t kCacheLine{64};

size_t MappedLength(size_t Bytes) { return (Bytes + kLargePage - 1) / kLargePage * kLargePage; }

}  // namespace

void* AllocateTable(size_t Bytes) {
  if (Bytes < kLargePage) return std::memset(::operator new(Bytes, kCacheLine), 0, Bytes);
  if (Bytes > SIZE_MAX - 2 * kLargePage) throw std::bad_alloc();
  const size_t Length = MappedLength(Bytes);
  // Mapped one large page longer, then trimmed at both ends to large-page boundaries: the
  // kernel backs only aligned stretches with large pages.
  void* const Mapped = mmap(nullptr, Length + kLargePage, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Mapped == MAP_FAILED) throw std::bad_alloc();
  const auto Start = reinterpret_cast<uintptr_t>(Mapped);
  const uintptr_t Aligned = (Start + kLargePage - 1) & ~static_cast<uintptr_t>(kLargePage - 1);
  const uintptr_t End = Start + Length + kLargePage;
  if (Aligned > Start) munmap(Mapped, Aligned - Start);
  if (End > Aligned + Length)
    munmap(reinterpret_cast<void*>(Aligned + Length), End - (Aligned + Length));
#ifdef MADV_HUGEPAGE
  // Only a hint: where large pages are switched off the table works the same.
  madvise(reinterpret_cast<void*>(Aligned), Length, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(Aligned);
}

void FreeTable(void* Table, size_t Bytes) noexcept {
  if (Bytes < kLargePage) return ::operator delete(Table, kCacheLine);
  munmap(Table, MappedLength(Bytes));
}

}  // namespace qelsorbx::platform
