// What lookups by name found, kept by the names' exact bytes: for a comparer whose keys are
// costly to make (a system call each), since equal bytes have equal keys.
#ifndef QELSORBX_VARS_LOOKUPCACHE_H
#define QELSORBX_VARS_LOOKUPCACHE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qelsorbx {

// Open addressing over a hash of the bytes, the bytes themselves in one string. Bounded: when
// it would hold more than kMostNames names or kMostBytes bytes, it forgets them all and starts
// again. Not thread-safe.
class TLookupCache {
 public:
  static constexpr size_t kMostNames = size_t{1} << 18;
  static constexpr size_t kMostBytes = size_t{16} << 20;

  // True if Name, whose hash is Hash, was added since the last Clear, and, had it not been
  // found, since the last ForgetMisses; Found is then what was added with it.
  bool Find(std::string_view Name, uint32_t Hash, uint32_t& Found) const {
    if (FSlots.empty()) return false;
    const size_t Mask = FSlots.size() - 1;
    for (size_t I = Hash & Mask;; I = (I + 1) & Mask) {
      const TCached& Slot = FSlots[I];
      if (!Slot.Used) return false;
      // A miss of an earlier generation is forgotten: a later entry may follow it.
      if (Slot.Hash == Hash && Slot.Length == Name.size() &&
          (Slot.Value != 0 || Slot.Generation == FGeneration) &&
          std::string_view(FBytes).substr(Slot.Offset, Slot.Length) == Name) {
        Found = Slot.Value;
        return true;
      }
    }
  }

  // Keeps Value for Name, which Find does not know. Out of memory it keeps nothing.
  void Add(std::string_view Name, uint32_t Hash, uint32_t Value) noexcept;

  // Forgets everything and releases the memory held.
  void Clear() noexcept {
    std::vector<TCached>().swap(FSlots);
    std::string().swap(FBytes);
    FCount = 0;
    FMisses = 0;
  }
  // Forgets what was not found (Value 0), which may be found now, and keeps what was. The misses
  // forgotten keep their room until the cache starts again; a Clear comes at the latest after
  // kMostNames entries, long before the generations could wrap.
  void ForgetMisses() noexcept {
    if (FMisses == 0) return;
    ++FGeneration;
    FMisses = 0;
  }

 private:
  struct TCached {
    uint32_t Hash = 0;
    uint32_t Value = 0;
    size_t Offset = 0;
    uint32_t Length = 0;
    uint32_t Generation = 0;  // of a miss: it counts only in its own
    bool Used = false;
  };

  std::vector<TCached> FSlots;  // a power of two in size, at most half full
  std::string FBytes;
  size_t FCount = 0;
  size_t FMisses = 0;  // of the current generation
  uint32_t FGeneration = 0;
};

}  // namespace qelsorbx

#endif
