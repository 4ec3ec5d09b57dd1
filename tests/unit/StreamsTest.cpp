#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "platform/Errors.h"
#include "streams/BufferedStream.h"
#include "streams/MemoryStream.h"

namespace qelsorbx {
namespace {

// A raw stream over a string that can be told to fail, and records every call.
class ScriptedRaw final : public TRawStream {
 public:
  explicit ScriptedRaw(std::string Content, std::vector<std::string>* Log)
      : FContent(std::move(Content)), FLog(Log) {}
  int64_t FailReadsAfter = -1;  // bytes; -1: never
  int64_t WriteLimit = -1;      // bytes taken in all; -1: no limit
  std::string Written;

  int64_t Read(void* Buffer, int32_t Count) override {
    FLog->push_back("read " + std::to_string(Count));
    int64_t N = std::min<int64_t>(Count, static_cast<int64_t>(FContent.size()) - FPos);
    if (FailReadsAfter >= 0) N = std::min(N, FailReadsAfter - FPos);
    std::copy_n(FContent.data() + FPos, N, static_cast<char*>(Buffer));
    FPos += N;
    return N;
  }
  int64_t Write(const void* Buffer, int32_t Count) override {
    FLog->push_back("write " + std::to_string(Count));
    int64_t N = Count;
    if (WriteLimit >= 0) N = std::min<int64_t>(N, WriteLimit - static_cast<int64_t>(Written.size()));
    Written.append(static_cast<const char*>(Buffer), static_cast<size_t>(N));
    return N;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    FLog->push_back("seek " + std::to_string(Offset) + " " + std::to_string(int(Origin)));
    if (Origin == TSeekOrigin::Current) Offset += FPos;
    if (Origin == TSeekOrigin::End) Offset += static_cast<int64_t>(FContent.size());
    return FPos = Offset;
  }

 private:
  std::string FContent;
  std::vector<std::string>* FLog;
  int64_t FPos = 0;
};

TFailure FailureOf(const std::function<void()>& Body) {
  try {
    Body();
  } catch (const Exception& Failure) {
    return Failure.Failure();
  }
  ADD_FAILURE() << "no failure";
  return TFailure::Aborted;
}

TEST(MemoryStreamTest, RefusesToGrowPastItsLimitAndKeepsContent) {
  TMemoryStream Stream(std::string_view{}, 10);
  Stream.Reserve(int64_t{1} << 62);  // room beyond the limit is not taken, nor is the limit moved
  Stream.WriteBuffer("12345678", 8);
  EXPECT_EQ(FailureOf([&] { Stream.WriteBuffer("abc", 3); }), TFailure::OutOfMemory);
  EXPECT_EQ(Stream.Content(), "12345678");
  Stream.WriteBuffer("ab", 2);
  EXPECT_EQ(Stream.Content(), "12345678ab");
}

// A position before the data, or at or past its end, holds nothing to read.
TEST(MemoryStreamTest, ReadsNothingOutsideItsData) {
  TMemoryStream Stream("abc");
  for (const int64_t Position : {int64_t{-1}, int64_t{3}, int64_t{7}}) {
    Stream.SetPosition(Position);
    const char* Data = nullptr;
    EXPECT_EQ(Stream.ReadView(Data, 2), 0) << Position;
    EXPECT_EQ(FailureOf([&] { char Byte; Stream.ReadBuffer(&Byte, 1); }), TFailure::StreamRead);
  }
}

// Outputs that grow from the heap's room into mappings of their own and on, written plainly and
// padded, in line and out of it, some past their end; one after another, so that later ones take the memory that
// earlier ones released. Each holds what a string written the same way holds, and two outputs
// alive at once never share their bytes.
TEST(MemoryStreamTest, GrowingOutputsHoldWhatWasWritten) {
  std::mt19937 Random(7);
  for (const size_t Largest : {size_t{3000}, size_t{3} << 20, size_t{9} << 20, size_t{1} << 20}) {
    TMemoryStream Outputs[2];
    std::string Models[2];
    Outputs[1].Reserve(static_cast<int64_t>(Largest / 2));
    for (size_t Turn = 0; Models[0].size() < Largest; ++Turn) {
      const size_t Which = Turn % 2;
      TMemoryStream& Output = Outputs[Which];
      std::string& Model = Models[Which];
      const size_t Length = std::uniform_int_distribution<size_t>(0, 40)(Random) == 0
                                ? std::uniform_int_distribution<size_t>(0, 300000)(Random)
                                : std::uniform_int_distribution<size_t>(0, 20)(Random);
      // Followed by the slack a padded write may read.
      const std::string Piece(Length + kCopySlack, static_cast<char>('a' + Turn % 26));
      if (Turn % 97 == 0) {  // past the end: zero bytes between
        Model.resize(Model.size() + 5, '\0');
        Output.SetPosition(static_cast<int64_t>(Model.size()));
      }
      if (Turn % 3 == 0)
        Output.WritePadded(Piece.data(), static_cast<int64_t>(Length));
      else
        Output.WriteBuffer(Piece.data(), static_cast<int64_t>(Length));
      Model.append(Piece, 0, Length);
    }
    for (size_t Which = 0; Which < 2; ++Which) {
      ASSERT_EQ(Outputs[Which].Content(), Models[Which]) << Largest << " " << Which;
      EXPECT_EQ(Outputs[Which].Content().data()[Models[Which].size()], '\0');
    }
  }
}

TEST(BufferedReaderTest, ReadsInLargePiecesAndLeavesRawAtItsPosition) {
  std::vector<std::string> Log;
  auto Raw = std::make_unique<ScriptedRaw>(std::string(100000, 'x'), &Log);
  ScriptedRaw& RawRef = *Raw;
  {
    TBufferedReader Reader(std::move(Raw));
    char Buffer[10];
    for (int I = 0; I < 1000; ++I) Reader.ReadBuffer(Buffer, 10);
    Reader.SetPosition(5);
    Reader.ReadBuffer(Buffer, 10);
    Reader.SetPosition(70000);
    Reader.ReadBuffer(Buffer, 10);
    Reader.Flush();
    EXPECT_EQ(RawRef.Seek(0, TSeekOrigin::Current), 70010);
  }
  EXPECT_EQ(Log, (std::vector<std::string>{"seek 0 1", "seek 0 2", "seek 0 0", "read 65536",
                                           "seek 70000 0", "read 30000", "seek 70010 0",
                                           "seek 0 1"}));
}

TEST(BufferedReaderTest, ShortReadBeforeTheEndIsAFailure) {
  std::vector<std::string> Log;
  auto Raw = std::make_unique<ScriptedRaw>(std::string(5000, 'x'), &Log);
  Raw->FailReadsAfter = 4000;
  TBufferedReader Reader(std::move(Raw));
  std::string Buffer(4500, '\0');
  EXPECT_EQ(FailureOf([&] { Reader.ReadBuffer(Buffer.data(), 10); }), TFailure::StreamRead);
}

TEST(BufferedWriterTest, DeliversOnFlushAndDropsWhatFailed) {
  std::vector<std::string> Log;
  auto Raw = std::make_unique<ScriptedRaw>("", &Log);
  ScriptedRaw& RawRef = *Raw;
  Raw->WriteLimit = 70000;
  TBufferedWriter Writer(std::move(Raw));
  const std::string Piece(40000, 'w');
  Writer.WriteBuffer(Piece.data(), 40000);
  EXPECT_TRUE(Log.empty());
  Writer.WriteBuffer(Piece.data(), 40000);
  // The buffer is topped up before it goes: pieces are whole buffers, the last one aside.
  EXPECT_EQ(Log, std::vector<std::string>{"write 65536"});
  EXPECT_EQ(FailureOf([&] { Writer.Flush(); }), TFailure::StreamWrite);
  Writer.Flush();
  EXPECT_EQ(RawRef.Written.size(), 70000u);
}

// Runs of every length a fixed-width copy takes, and a few past it, written one after another
// from a source followed by just the slack the writes may read, across the buffer's end and the
// memory stream's growth: the outputs hold what plain writes would have.
TEST(PaddedWriteTest, WritesWhatPlainWritesWouldAcrossTheRoomsEnd) {
  std::mt19937 Random(7);
  std::vector<size_t> Runs;
  size_t Total = 0;
  while (Total < 3 * kStreamBufferSize) {
    Runs.push_back(Random() % (kMostBlockCopy + 6));
    Total += Runs.back();
  }
  const std::unique_ptr<char[]> Source(new char[Total + kCopySlack]);
  for (size_t I = 0; I < Total + kCopySlack; ++I) Source[I] = static_cast<char>(Random());
  const std::string_view Expected(Source.get(), Total);
  const auto WriteRuns = [&](auto& Output) {
    size_t At = 0;
    for (const size_t Run : Runs) {
      Output.WritePadded(Source.get() + At, static_cast<int64_t>(Run));
      At += Run;
    }
  };

  std::vector<std::string> Log;
  auto Raw = std::make_unique<ScriptedRaw>("", &Log);
  ScriptedRaw& RawRef = *Raw;
  TBufferedWriter Writer(std::move(Raw));
  WriteRuns(Writer);
  Writer.Flush();
  EXPECT_EQ(RawRef.Written, Expected);

  TMemoryStream Memory;
  WriteRuns(Memory);
  EXPECT_EQ(Memory.Content(), Expected);
  EXPECT_EQ(Memory.Content().data()[Total], '\0');
}

}  // namespace
}  // namespace qelsorbx
