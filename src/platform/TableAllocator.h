// An allocator for standard containers that holds their elements in table memory.
#ifndef QELSORBX_PLATFORM_TABLEALLOCATOR_H
#define QELSORBX_PLATFORM_TABLEALLOCATOR_H

#include <cstddef>

#include "platform/Platform.h"

namespace qelsorbx::platform {

// Turns a container's element counts into byte counts for AllocateTable and FreeTable, keeping no
// state.
template <class T>
struct TTableAllocator {
  using value_type = T;
  static_assert(alignof(T) <= 64, "table memory is aligned to a cache line");

  TTableAllocator() = default;
  template <class U>
  TTableAllocator(const TTableAllocator<U>&) noexcept {}

  T* allocate(size_t Count) { return static_cast<T*>(AllocateTable(Count * sizeof(T))); }
  // Count must equal the one given to allocate, since FreeTable picks heap or system release by
  // byte size alone.
  void deallocate(T* Table, size_t Count) noexcept { FreeTable(Table, Count * sizeof(T)); }

  // Equal allocators let a container take over another's storage when move-assigned.
  friend bool operator==(const TTableAllocator&, const TTableAllocator&) { return true; }
};

}  // namespace qelsorbx::platform

#endif
