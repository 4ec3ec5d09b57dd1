// One merge of text into memory, as the tests of threads and processes make them.
#ifndef QX_TESTS_THREADS_TEXTMERGE_H
#define QX_TESTS_THREADS_TEXTMERGE_H

#include <string>

#include "qelsorbx.h"

namespace qelsorbx::threads {

inline void QX_CALL KeepResult(TMergeContext Context, const char* Data, int32_t Length) {
  reinterpret_cast<std::string*>(Context)->assign(Data, static_cast<size_t>(Length));
}

// Text merged with "<<" and ">>" into Result.
inline TMergeStatus MergeText(const std::string& Text, std::string& Result,
                              TMergeLookupProc OnLookup = nullptr) {
  return MergeRT(srcText, dstMemory, "<<", 2, ">>", 2, Text.data(),
                 static_cast<int32_t>(Text.size()), nullptr, 0, nullptr, 0, nullptr, nullptr,
                 reinterpret_cast<TMergeContext>(&Result), nullptr, OnLookup, KeepResult);
}

}  // namespace qelsorbx::threads

#endif
