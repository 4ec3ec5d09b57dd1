#include <new>

#include "platform/Platform.h"

namespace qelsorbx::platform {
namespace {

constexpr std::align_val_t kCacheLine{64};

}  // namespace

// Large pages on Windows need a privilege that a library cannot count on: every table takes
// ordinary memory.
void* AllocateTable(size_t Bytes) { return ::operator new(Bytes, kCacheLine); }

void FreeTable(void* Table, size_t) noexcept { ::operator delete(Table, kCacheLine); }

}  // namespace qelsorbx::platform
