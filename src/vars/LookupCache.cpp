/*
 * Appends each name's bytes to one string and records their offset, hash and value in the slot
 * where Find's probing will reach them.
 */
#include "vars/LookupCache.h"

#include <algorithm>
#include <new>

namespace qelsorbx {

void TLookupCache::Add(std::string_view Name, uint32_t Hash, uint32_t Value) noexcept {
  if (Name.size() > kMostBytes) return;
  if (FCount + 1 > kMostNames || FBytes.size() + Name.size() > kMostBytes) Clear();
  try {
    // With 1024 slots the 513th entry gives 1026 and doubles them; the probe below ends only at a
    // free slot.
    if (2 * (FCount + 1) > FSlots.size()) {
      std::vector<TCached> Grown(std::max<size_t>(1024, 2 * FSlots.size()));
      const size_t Mask = Grown.size() - 1;
      for (const TCached& Slot : FSlots) {
        if (!Slot.Used) continue;
        size_t I = Slot.Hash & Mask;
        while (Grown[I].Used) I = (I + 1) & Mask;
        Grown[I] = Slot;
      }
      FSlots.swap(Grown);
    }
    const size_t Offset = FBytes.size();
    // The last step that can throw: slot and counts change after it, so a failure leaves them as
    // they were.
    FBytes.append(Name);
    const size_t Mask = FSlots.size() - 1;
    size_t I = Hash & Mask;
    while (FSlots[I].Used) I = (I + 1) & Mask;
    FSlots[I] = {Hash, Value, Offset, static_cast<uint32_t>(Name.size()), FGeneration, true};
    ++FCount;
    if (Value == 0) ++FMisses;
  } catch (const std::bad_alloc&) {
    // A lookup not kept costs only its key again.
  }
}

}  // namespace qelsorbx
