#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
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

// From this size on a buffer is a mapping of its own: it grows by moving page tables, its pages
// are prepared in bulk, and a released one is kept for the next merge. Below it the heap serves,
// whose freed blocks the next merge takes again without fresh pages.
constexpr size_t kMappedBuffer = 1024 * 1024;
// A released buffer of a text up to this size is kept, at most two of them (a merge's copy of
// its text and its output), so that the next merge of a like size takes no fresh pages and
// releases none. Larger ones go back to the system at once.
constexpr size_t kMostKeptText = 64 * 1024 * 1024;

// A kept buffer's own first bytes say what it is.
struct TKeptBuffer {
  size_t Bytes;
  size_t Prepared;
};
std::atomic<char*> GKept[2];

size_t PageSize() {
  static const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return Page;
}

size_t BufferLength(size_t Bytes) {
  if (Bytes > SIZE_MAX - PageSize()) throw std::bad_alloc();
  return (Bytes + PageSize() - 1) & ~(PageSize() - 1);
}

// Into an empty place among the kept, or back to the system.
void Keep(const TBufferMemory& Buffer) noexcept {
  const TKeptBuffer Kept{Buffer.Bytes, Buffer.Prepared};
  std::memcpy(Buffer.Data, &Kept, sizeof Kept);
  for (std::atomic<char*>& Place : GKept) {
    char* Empty = nullptr;
    if (Place.compare_exchange_strong(Empty, Buffer.Data)) return;
  }
  munmap(Buffer.Data, Buffer.Bytes);
}

// A kept buffer of at least Bytes, taken from among the kept; an empty one if none is.
TBufferMemory TakeKept(size_t Bytes) noexcept {
  for (std::atomic<char*>& Place : GKept) {
    char* const Data = Place.exchange(nullptr);
    if (!Data) continue;
    TKeptBuffer Kept;
    std::memcpy(&Kept, Data, sizeof Kept);
    const TBufferMemory Buffer{Data, Kept.Bytes, Kept.Prepared};
    if (Kept.Bytes >= Bytes) return Buffer;
    Keep(Buffer);
  }
  return {};
}

// The kept buffers go back to the system when the library leaves the process.
struct TKeptRelease {
  ~TKeptRelease() {
    for (std::atomic<char*>& Place : GKept) {
      if (char* const Data = Place.exchange(nullptr)) {
        TKeptBuffer Kept;
        std::memcpy(&Kept, Data, sizeof Kept);
        munmap(Data, Kept.Bytes);
      }
    }
  }
} GKeptRelease;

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

TBufferMemory AllocateBuffer(size_t Bytes) {
  if (Bytes < kMappedBuffer) return {static_cast<char*>(::operator new(Bytes)), Bytes, Bytes};
  const size_t Length = BufferLength(Bytes);
  if (const TBufferMemory Kept = TakeKept(Length); Kept.Data) return Kept;
  void* const Mapped =
      mmap(nullptr, Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Mapped == MAP_FAILED) throw std::bad_alloc();
  return {static_cast<char*>(Mapped), Length, 0};
}

void GrowBuffer(TBufferMemory& Buffer, size_t Used, size_t Bytes) {
#ifdef MREMAP_MAYMOVE
  if (Buffer.Bytes >= kMappedBuffer) {
    const size_t Length = BufferLength(Bytes);
    void* const Moved = mremap(Buffer.Data, Buffer.Bytes, Length, MREMAP_MAYMOVE);
    if (Moved == MAP_FAILED) throw std::bad_alloc();
    Buffer.Data = static_cast<char*>(Moved);
    Buffer.Bytes = Length;
    return;
  }
#endif
  TBufferMemory Grown = AllocateBuffer(Bytes);
  if (Used) std::memcpy(Grown.Data, Buffer.Data, Used);
  FreeBuffer(Buffer);
  Buffer = Grown;
}

void PrepareBuffer(TBufferMemory& Buffer, size_t Bytes) noexcept {
  if (Bytes > Buffer.Bytes) Bytes = Buffer.Bytes;
  if (Bytes <= Buffer.Prepared) return;
#ifdef MADV_POPULATE_WRITE
  // A mapped buffer starts on a page, and so does what it has prepared, but for its end.
  const size_t From = Buffer.Prepared & ~(PageSize() - 1);
  // Kernels before 5.14 refuse the advice; their pages fault as they are written.
  madvise(Buffer.Data + From, Bytes - From, MADV_POPULATE_WRITE);
#endif
  Buffer.Prepared = Bytes;
}

void FreeBuffer(TBufferMemory& Buffer) noexcept {
  if (!Buffer.Data) return;
  if (Buffer.Bytes < kMappedBuffer)
    ::operator delete(Buffer.Data);
  else if (Buffer.Bytes <= kMostKeptText + PageSize())  // a page for the zero byte and slack
    Keep(Buffer);
  else
    munmap(Buffer.Data, Buffer.Bytes);
  Buffer = {};
}

}  // namespace qelsorbx::platform
