// A file system that takes no locks: every flock fails, with the error the test picks. This
// program defines flock itself, so the dynamic linker binds the library's calls to it rather
// than to the C library's; with no error picked it hands the call on.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cerrno>

#include "FaultHost.h"

namespace {
int FlockError = 0;
}

extern "C" [[gnu::visibility("default")]] int flock(int Fd, int Operation) {
  if (FlockError != 0) {
    errno = FlockError;
    return -1;
  }
  static const auto Next = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "flock"));
  return Next(Fd, Operation);
}

namespace qelsorbx::faults {
namespace {

// Where locks are not supported the merge goes on without them; only a lock someone else holds
// keeps it from the file.
TEST(LockFallbackTest, OnlyAHeldLockRefusesTheFile) {
  TScratch Scratch;
  const std::string Input = Scratch.Path("in.txt");
  const std::string Output = Scratch.Path("out.txt");
  ASSERT_EQ(ClearVarsRT(), msOk);
  SetVar("name", "Ann");
  WriteFile(Input, "Dear <<name>>,");
  const struct {
    int Error;
    TMergeStatus Status;
  } kCases[] = {{ENOLCK, msOk}, {EOPNOTSUPP, msOk}, {ENOSYS, msOk}, {EWOULDBLOCK, msFileOpen}};
  for (const auto& Case : kCases) {
    SCOPED_TRACE(Case.Error);
    WriteFile(Output, "an older and longer content");
    FlockError = Case.Error;
    const TOutcome Outcome = FileMerge(Input, Output);
    FlockError = 0;
    EXPECT_EQ(Outcome.Status, Case.Status) << Outcome.Message;
    if (Case.Status == msOk) {
      EXPECT_EQ(ReadFile(Output), "Dear Ann,");
    } else {
      EXPECT_EQ(Outcome.Message, "Cannot open file " + Input);
      EXPECT_EQ(ReadFile(Output), "an older and longer content");
    }
  }
}

}  // namespace
}  // namespace qelsorbx::faults
