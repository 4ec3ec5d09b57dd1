// An owned array in table memory, for elements whose all-zero bytes are their empty state.
#ifndef QELSORBX_PLATFORM_TABLEMEMORY_H
#define QELSORBX_PLATFORM_TABLEMEMORY_H

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/Platform.h"

namespace qelsorbx::platform {

// Table memory comes zero-filled, and pages of it not yet touched cost nothing: the array is
// not filled again, so growing a large table faults in only the pages its elements reach.
template <class T>
class TTableMemory {
  static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= 64,
                "table memory is zero-filled and aligned to a cache line");

 public:
  TTableMemory() = default;
  // Count elements of all-zero bytes. Raises std::bad_alloc.
  explicit TTableMemory(size_t Count) : FCount(Count) {
    if (Count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    FData = static_cast<T*>(AllocateTable(Count * sizeof(T)));
  }
  TTableMemory(const TTableMemory&) = delete;
  TTableMemory& operator=(const TTableMemory&) = delete;
  ~TTableMemory() { clear(); }

  void swap(TTableMemory& Other) noexcept {
    std::swap(FData, Other.FData);
    std::swap(FCount, Other.FCount);
  }
  void clear() noexcept {
    if (FData) FreeTable(FData, FCount * sizeof(T));
    FData = nullptr;
    FCount = 0;
  }

  size_t size() const { return FCount; }
  bool empty() const { return FCount == 0; }
  T* data() { return FData; }
  const T* data() const { return FData; }
  T& operator[](size_t I) { return FData[I]; }
  const T& operator[](size_t I) const { return FData[I]; }

 private:
  T* FData = nullptr;
  size_t FCount = 0;
};

}  // namespace qelsorbx::platform

#endif
