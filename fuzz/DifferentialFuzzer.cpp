// The engine, through MergeRT into memory, against the plain model of the test tree: the output
// bytes, the progress values and the names asked must be the same for every case.
#include "FuzzCase.h"
#include "ModelCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  qelsorbx::fuzz::CheckAgainstModel(qelsorbx::fuzz::DecodeCase(Data, Size));
  return 0;
}
