// A thread's record of its last call when memory for it runs out. This program refuses every
// nothrow allocation on demand, the library's among them, since it defines that operator.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "qelsorbx.h"

namespace {
bool GRefuse = false;
}  // namespace

void* operator new(std::size_t Size, const std::nothrow_t&) noexcept {
  if (GRefuse) return nullptr;
  try {
    return ::operator new(Size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

// The failure finds no room for its record and reports that; the success after it has taken
// effect and is reported as a success, with LastErrorRT agreeing.
TEST(NoRoomTest, ASuccessAfterAFailureWithNoRoomForItsRecordIsASuccess) {
  GRefuse = true;
  const TMergeStatus Failed = SetVarsRT(nullptr, 3, "v", 1);
  const TMergeStatus Succeeded = SetVarsRT("a", 1, "b", 1);
  const char* Message = nullptr;
  const TMergeStatus Last = LastErrorRT(&Message, nullptr);
  GRefuse = false;
  EXPECT_EQ(Failed, msOutOfMemory);
  EXPECT_EQ(Succeeded, msOk);
  EXPECT_EQ(Last, msOk);
  EXPECT_STREQ(Message, "");

  std::string Merged;
  const auto Result = [](TMergeContext Context, const char* Data, int32_t DataLen) {
    reinterpret_cast<std::string*>(Context)->assign(Data, DataLen);
  };
  ASSERT_EQ(MergeRT(srcText, dstMemory, "<<", 2, ">>", 2, "<<a>>", 5, nullptr, 0, nullptr, 0,
                    nullptr, nullptr, reinterpret_cast<TMergeContext>(&Merged), nullptr, nullptr,
                    Result),
            msOk);
  EXPECT_EQ(Merged, "b");
}

}  // namespace
