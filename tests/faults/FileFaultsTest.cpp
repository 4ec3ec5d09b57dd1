// Files a merge cannot have: a device that takes no bytes, places where no file can be created,
// a file another process holds, a FIFO no one reads, and the input itself under another name.
// Each fails with its status and message, leaves the files as they were and keeps no descriptor
// open.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <thread>

#include "FaultHost.h"

namespace qelsorbx::faults {
namespace {

const std::string kTemplate = "Dear <<name>>,";

class FileFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClearVarsRT(), msOk);
    SetVar("name", "Ann");
    WriteFile(InputFile, kTemplate);
  }

  void ExpectFailure(const TOutcome& Outcome, TMergeStatus Status, const std::string& Message) {
    EXPECT_EQ(Outcome.Status, Status);
    EXPECT_EQ(Outcome.Message, Message);
    EXPECT_EQ(ReadFile(InputFile), kTemplate);
    EXPECT_TRUE(Unlocked(InputFile));
    EXPECT_EQ(OpenDescriptors(), Descriptors);
  }

  TScratch Scratch;
  const std::string InputFile = Scratch.Path("in.txt");
  int Descriptors = OpenDescriptors();
};

TEST_F(FileFaultsTest, DeviceThatTakesNoBytesIsAWriteError) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full on this system";
  // The second template's output is written while the merge runs, not only when it ends.
  WriteFile(Scratch.Path("large.txt"), std::string(200000, 'x') + kTemplate);
  for (const std::string& Input : {InputFile, Scratch.Path("large.txt")}) {
    SCOPED_TRACE(Input);
    ExpectFailure(FileMerge(Input, "/dev/full"), msStreamWrite, "Stream write error");
  }
}

TEST_F(FileFaultsTest, OutputUnderARegularFileCannotBeCreated) {
  const std::string Output = InputFile + "/out.txt";
  ExpectFailure(FileMerge(InputFile, Output), msFileCreate, "Cannot create file " + Output);
}

TEST_F(FileFaultsTest, ReadOnlyFolderAndFileRefuseTheOutput) {
  if (geteuid() == 0)
    GTEST_SKIP() << "running as root, whom permission bits do not stop; the output under a "
                    "regular file covers the creation failure";
  const std::string Folder = Scratch.Path("readonly");
  ASSERT_EQ(mkdir(Folder.c_str(), 0555), 0);
  const std::string Created = Folder + "/out.txt";
  ExpectFailure(FileMerge(InputFile, Created), msFileCreate, "Cannot create file " + Created);
  EXPECT_NE(access(Created.c_str(), F_OK), 0);

  const std::string Existing = Scratch.Path("readonly.txt");
  WriteFile(Existing, "keep");
  ASSERT_EQ(chmod(Existing.c_str(), 0444), 0);
  ExpectFailure(FileMerge(InputFile, Existing), msFileOpen, "Cannot open file " + Existing);
  EXPECT_EQ(ReadFile(Existing), "keep");
}

// A child process that holds a file under an exclusive lock until it is let go.
class TLockHolder {
 public:
  explicit TLockHolder(const std::string& File) {
    int Ready[2];
    if (pipe(Ready) != 0 || pipe(FRelease) != 0) return;
    FChild = fork();
    if (FChild == 0) {
      close(Ready[0]);
      close(FRelease[1]);
      const int Fd = open(File.c_str(), O_RDWR);
      const char Held = Fd >= 0 && flock(Fd, LOCK_EX) == 0 ? 'y' : 'n';
      if (write(Ready[1], &Held, 1) != 1) _exit(1);
      char Ignored;
      while (read(FRelease[0], &Ignored, 1) > 0) {
      }
      _exit(0);
    }
    close(Ready[1]);
    close(FRelease[0]);
    char Held = 'n';
    FHeld = read(Ready[0], &Held, 1) == 1 && Held == 'y';
    close(Ready[0]);
  }
  ~TLockHolder() { Release(); }
  TLockHolder(const TLockHolder&) = delete;
  TLockHolder& operator=(const TLockHolder&) = delete;

  bool Held() const { return FHeld; }

  void Release() {
    if (FChild <= 0) return;
    close(FRelease[1]);
    waitpid(FChild, nullptr, 0);
    FChild = -1;
  }

 private:
  pid_t FChild = -1;
  int FRelease[2] = {-1, -1};
  bool FHeld = false;
};

TEST_F(FileFaultsTest, FileHeldByAnotherProcessCannotBeOpened) {
  const std::string Held = Scratch.Path("held.txt");
  const std::string Output = Scratch.Path("out.txt");
  WriteFile(Held, "kept <<name>>");
  {
    TLockHolder Holder(Held);
    ASSERT_TRUE(Holder.Held());
    Descriptors = OpenDescriptors();
    ExpectFailure(FileMerge(InputFile, Held), msFileOpen, "Cannot open file " + Held);
    EXPECT_EQ(ReadFile(Held), "kept <<name>>");
    ExpectFailure(FileMerge(Held, Output), msFileOpen, "Cannot open file " + Held);
    EXPECT_NE(access(Output.c_str(), F_OK), 0);
    Holder.Release();
    EXPECT_EQ(FileMerge(Held, Output).Status, msOk);
    EXPECT_EQ(ReadFile(Output), "kept Ann");
  }
}

// Opening the output never waits for a reader; should it wait, the alarm ends the test.
TEST_F(FileFaultsTest, FifoWithoutReaderCannotBeOpened) {
  const std::string Fifo = Scratch.Path("fifo");
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  alarm(30);
  ExpectFailure(FileMerge(InputFile, Fifo), msFileOpen, "Cannot open file " + Fifo);
  alarm(0);
}

// A FIFO with a reader takes the whole output, also when the reader is slower than the merge
// and the writes must wait for room.
TEST_F(FileFaultsTest, FifoWithReaderTakesTheOutput) {
  const std::string Fifo = Scratch.Path("fifo");
  const std::string Large = Scratch.Path("large.txt");
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  const std::string Plain(256 * 1024, 'x');
  WriteFile(Large, Plain + kTemplate);
  const int Reader = open(Fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(Reader, 0);
  std::atomic<bool> Merged = false;
  std::string Received;
  std::thread Reading([&] {
    char Buffer[4096];
    for (;;) {
      const ssize_t N = read(Reader, Buffer, sizeof Buffer);
      if (N > 0) {
        Received.append(Buffer, static_cast<size_t>(N));
        usleep(100);
      } else if (N == 0 && Merged) {
        break;
      } else {
        pollfd Wait{Reader, POLLIN, 0};
        poll(&Wait, 1, 10);
      }
    }
  });
  alarm(60);
  const TOutcome Outcome = FileMerge(Large, Fifo);
  Merged = true;
  Reading.join();
  alarm(0);
  close(Reader);
  EXPECT_EQ(Outcome.Status, msOk) << Outcome.Message;
  EXPECT_TRUE(Received == Plain + "Dear Ann,") << "received " << Received.size() << " bytes";
}

TEST_F(FileFaultsTest, InputUnderAnotherNameIsNotOverwritten) {
  const std::string Symlink = Scratch.Path("symlink.txt");
  const std::string Hardlink = Scratch.Path("hardlink.txt");
  ASSERT_EQ(symlink(InputFile.c_str(), Symlink.c_str()), 0);
  ASSERT_EQ(link(InputFile.c_str(), Hardlink.c_str()), 0);
  const std::string Dotted = Scratch.Path("./in.txt");
  for (const std::string& Alias : {Symlink, Hardlink, Dotted}) {
    SCOPED_TRACE(Alias);
    ExpectFailure(FileMerge(InputFile, Alias), msFileOpen, "Cannot open file " + Alias);
    ExpectFailure(FileMerge(Alias, InputFile), msFileOpen, "Cannot open file " + InputFile);
  }
}

}  // namespace
}  // namespace qelsorbx::faults
