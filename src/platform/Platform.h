// The seam between the library and the operating system. Each system has one implementation
// file per concern under its own folder; nothing above this header knows which one is built.
#ifndef QELSORBX_PLATFORM_PLATFORM_H
#define QELSORBX_PLATFORM_PLATFORM_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qelsorbx::platform {

// Memory for a table that is read at random, aligned to a cache line and filled with zero
// bytes. A large one is placed where the system can back it with large pages, so that a lookup
// in it does not also miss the processor's cache of page addresses, and its pages are the
// system's fresh zero pages, taken when first touched. Raises std::bad_alloc.
void* AllocateTable(size_t Bytes);
// Releases what AllocateTable(Bytes) returned.
void FreeTable(void* Table, size_t Bytes) noexcept;

// Memory for a run of bytes written from its start on: Bytes of it at Data, not filled, the
// first Prepared of them ready to be written without a fault a page.
struct TBufferMemory {
  char* Data = nullptr;
  size_t Bytes = 0;
  size_t Prepared = 0;
};
// At least Bytes. A large buffer is one a merge released before, kept for the next, or the
// system's fresh pages, which cost nothing until they are prepared or written. Raises
// std::bad_alloc.
TBufferMemory AllocateBuffer(size_t Bytes);
// Grows Buffer to at least Bytes, its first Used bytes kept, moved by the system's page tables
// where it can rather than copied. Raises std::bad_alloc, leaving Buffer as it was.
void GrowBuffer(TBufferMemory& Buffer, size_t Used, size_t Bytes);
// Prepares Buffer's pages up to Bytes (at most its size) in one call where the system can,
// instead of one fault a page as they are first written. The pages are only a hint: where the
// system cannot, they fault as before.
void PrepareBuffer(TBufferMemory& Buffer, size_t Bytes) noexcept;
// Releases Buffer, or keeps it for the next AllocateBuffer; Buffer is left empty.
void FreeBuffer(TBufferMemory& Buffer) noexcept;

// Case-insensitive name equality under the user's default locale, reduced to a key: two names
// are equal exactly when their keys are.
class TNameComparer {
 public:
  virtual ~TNameComparer() = default;
  virtual std::string Key(std::string_view Name) const = 0;
  bool Same(std::string_view A, std::string_view B) const { return Key(A) == Key(B); }
  // For a comparer whose key is the name with each byte mapped through one table: that table,
  // so that a lookup can hash and compare a name without building its key. Null otherwise.
  virtual const std::array<unsigned char, 256>* FoldTable() const { return nullptr; }
  // True if a name whose bytes are all below 0x80 has the key of its ASCII lower case, so that
  // names that differ only in the case of such letters need one key between them.
  virtual bool KeysLowerAscii() const { return false; }
};

// The comparer of the locale the process environment names. REQUIRES: called at module set-up.
std::unique_ptr<TNameComparer> UserLocaleComparer();

// A comparer that folds each byte through a fixed table: the form the locale comparison takes
// on systems whose case mapping works byte by byte.
class TByteFoldComparer final : public TNameComparer {
 public:
  explicit TByteFoldComparer(const std::array<unsigned char, 256>& Fold) : FFold(Fold) {}
  std::string Key(std::string_view Name) const override;
  const std::array<unsigned char, 256>* FoldTable() const override { return &FFold; }

 private:
  std::array<unsigned char, 256> FFold;
};

}  // namespace qelsorbx::platform

#endif
