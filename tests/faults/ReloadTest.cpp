// The library loaded and unloaded many times in one process, with merges in between that fill
// its state: every load starts with an empty table, an empty answer slot and no error, every
// unload takes the library out of the process, and nothing is left behind (under the sanitized
// build, LeakSanitizer checks the memory at exit).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "FaultFiles.h"
#include "qelsorbx.h"

namespace qelsorbx::faults {
namespace {

constexpr int kLoads = 100;

struct TLibrary {
  explicit TLibrary(const char* Path) : Handle(dlopen(Path, RTLD_NOW | RTLD_LOCAL)) {
    if (!Handle) return;
    Resolve(ClearVars, "ClearVarsRT");
    Resolve(SetVars, "SetVarsRT");
    Resolve(LookupAnswer, "LookupAnswerRT");
    Resolve(Merge, "MergeRT");
    Resolve(LastError, "LastErrorRT");
  }
  template <class F>
  void Resolve(F& Function, const char* Name) {
    Function = reinterpret_cast<F>(dlsym(Handle, Name));
  }
  bool Complete() const { return Handle && ClearVars && SetVars && LookupAnswer && Merge && LastError; }

  void* Handle;
  decltype(&ClearVarsRT) ClearVars = nullptr;
  decltype(&SetVarsRT) SetVars = nullptr;
  decltype(&LookupAnswerRT) LookupAnswer = nullptr;
  decltype(&MergeRT) Merge = nullptr;
  decltype(&LastErrorRT) LastError = nullptr;
};

void QX_CALL KeepResult(TMergeContext Context, const char* Data, int32_t DataLen) {
  reinterpret_cast<std::string*>(Context)->assign(Data, static_cast<size_t>(DataLen));
}

// Merges Text into memory with no lookup callback: a missing name takes the answer slot.
std::string MergeText(const TLibrary& Library, const std::string& Text) {
  std::string Result = "not called";
  const TMergeStatus Status = Library.Merge(
      srcText, dstMemory, "<<", 2, ">>", 2, Text.data(), static_cast<int32_t>(Text.size()),
      nullptr, 0, nullptr, 0, nullptr, nullptr, reinterpret_cast<TMergeContext>(&Result), nullptr,
      nullptr, KeepResult);
  return Status == msOk ? Result : "failed";
}

TEST(ReloadTest, EveryLoadStartsFreshAndUnloadLeavesNothing) {
  TScratch Scratch;
  const std::string Output = Scratch.Path("out.txt");
  const std::string Missing = Scratch.Path("missing.txt");
  const int Descriptors = OpenDescriptors();
  for (int Load = 0; Load < kLoads; ++Load) {
    SCOPED_TRACE("load " + std::to_string(Load));
    {
      const TLibrary Library(QX_LIBRARY_PATH);
      ASSERT_TRUE(Library.Complete()) << dlerror();

      const char* Message = nullptr;
      int32_t Length = -1;
      EXPECT_EQ(Library.LastError(&Message, &Length), msOk);
      EXPECT_EQ(Length, 0);
      EXPECT_EQ(MergeText(Library, "[<<a>>|<<b>>]"), "[|]");

      // State for the unload to release: many variables, an answer, an error message, and a
      // merge that opened and closed a file.
      for (int I = 0; I < 1000; ++I) {
        const std::string Name = "name" + std::to_string(I);
        const std::string Value(100, static_cast<char>('a' + I % 26));
        ASSERT_EQ(Library.SetVars(Name.data(), static_cast<int32_t>(Name.size()), Value.data(),
                                  static_cast<int32_t>(Value.size())),
                  msOk);
      }
      ASSERT_EQ(Library.SetVars("a", 1, "1", 1), msOk);
      ASSERT_EQ(Library.LookupAnswer("stale", 5), msOk);
      EXPECT_EQ(MergeText(Library, "[<<A>>|<<b>>]"), "[1|stale]");
      EXPECT_EQ(Library.Merge(srcText, dstFile, "<<", 2, ">>", 2, "<<a>>", 5, nullptr, 0,
                              Output.data(), static_cast<int32_t>(Output.size()), nullptr,
                              nullptr, 0, nullptr, nullptr, nullptr),
                msOk);
      EXPECT_EQ(Library.Merge(srcFile, dstMemory, "<<", 2, ">>", 2, nullptr, 0, Missing.data(),
                              static_cast<int32_t>(Missing.size()), nullptr, 0, nullptr, nullptr,
                              0, nullptr, nullptr, nullptr),
                msMissingFile);
      ASSERT_EQ(dlclose(Library.Handle), 0) << dlerror();
    }
    void* Still = dlopen(QX_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_EQ(Still, nullptr) << "the library stayed loaded after dlclose";
    EXPECT_EQ(OpenDescriptors(), Descriptors);
  }
  EXPECT_EQ(ReadFile(Output), "1");
}

}  // namespace
}  // namespace qelsorbx::faults
