#include <windows.h>

#include <cstring>
#include <new>

#include "platform/Platform.h"

namespace qelsorbx::platform {
namespace {

constexpr std::align_val_t kCacheLine{64};
// From this size on a table is reserved from the system, whose pages come zero-filled and are
// committed only when first touched; below it the heap serves.
constexpr size_t kSystemPages = 1024 * 1024;

}  // namespace

// Large pages on Windows need a privilege that a library cannot count on: every table takes
// ordinary pages.
void* AllocateTable(size_t Bytes) {
  if (Bytes < kSystemPages) return std::memset(::operator new(Bytes, kCacheLine), 0, Bytes);
  void* const Table = VirtualAlloc(nullptr, Bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!Table) throw std::bad_alloc();
  return Table;
}

void FreeTable(void* Table, size_t Bytes) noexcept {
  if (Bytes < kSystemPages) return ::operator delete(Table, kCacheLine);
  VirtualFree(Table, 0, MEM_RELEASE);
}

// The heap serves every buffer: its large blocks are the system's pages, committed when first
// touched, and Windows has no call that prepares private pages in bulk.
TBufferMemory AllocateBuffer(size_t Bytes) {
  return {static_cast<char*>(::operator new(Bytes)), Bytes, Bytes};
}

void GrowBuffer(TBufferMemory& Buffer, size_t Used, size_t Bytes) {
  TBufferMemory Grown = AllocateBuffer(Bytes);
  if (Used) std::memcpy(Grown.Data, Buffer.Data, Used);
  FreeBuffer(Buffer);
  Buffer = Grown;
}

// Every buffer is prepared as a whole.
void PrepareBuffer(TBufferMemory&, size_t) noexcept {}

void FreeBuffer(TBufferMemory& Buffer) noexcept {
  ::operator delete(Buffer.Data);
  Buffer = {};
}

}  // namespace qelsorbx::platform
