// What the host's code may do from inside a merge, as the header promises it: table changes hold
// for the fields not yet looked up, an answer given outside OnLookup waits in the slot, LastErrorRT
// tells the calls that have returned, the pointers handed over stay valid whatever the host calls
// meanwhile, and the last request to stop gives the message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FaultHost.h"

namespace qelsorbx::faults {
namespace {

class CallbackContractTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ClearVarsRT(), msOk); }

  TOutcome MergeText(const std::string& Text, TFaultHost& Host) {
    TMergeArgs Args;
    Args.Text = Text;
    return Merge(Args, Host);
  }
};

// Progress is reported before each search for a field; the lookup's own field takes the answer.
TEST_F(CallbackContractTest, TableChangesHoldForTheFieldsNotYetLookedUp) {
  struct TCase {
    TCallback In;
    size_t Call;
    const char* Want;
  };
  // "<<a>>,<<a>>,<<a>>": progress calls 0, 1, 2 come before the fields, 3 after them; the
  // lookup is asked only while "a" is missing.
  const TCase Cases[] = {
      {TCallback::Progress, 0, "new,new,new"},
      {TCallback::Progress, 1, "?,new,new"},
      {TCallback::Progress, 2, "?,?,new"},
      {TCallback::Lookup, 0, "?,new,new"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Want);
    ASSERT_EQ(ClearVarsRT(), msOk);
    TFaultHost Host;
    size_t Calls[3] = {};
    Host.Then = [&](TCallback Callback) {
      if (Callback == Case.In && Calls[static_cast<int>(Callback)]++ == Case.Call) SetVar("A", "new");
    };
    ASSERT_EQ(MergeText("<<a>>,<<a>>,<<a>>", Host).Status, msOk);
    EXPECT_EQ(Host.Result, Case.Want);
  }

  // A clear from the lookup: the next fields are asked again.
  SetVar("a", "1");
  TFaultHost Host;
  Host.Then = [&](TCallback Callback) {
    if (Callback == TCallback::Lookup) {
      ASSERT_EQ(ClearVarsRT(), msOk);
    }
  };
  ASSERT_EQ(MergeText("<<a>><<b>><<a>>", Host).Status, msOk);
  EXPECT_EQ(Host.Result, "1??");
  EXPECT_EQ(Host.Names, (std::vector<std::string>{"b", "a"}));
}

TEST_F(CallbackContractTest, AnAnswerGivenOutsideTheLookupWaitsInTheSlot) {
  TFaultHost Host;
  Host.Answer = nullptr;
  Host.Then = [&](TCallback Callback) {
    if (Callback == TCallback::Progress && Host.Progress.size() == 2) LookupAnswerRT("P", 1);
  };
  ASSERT_EQ(LookupAnswerRT("old", 3), msOk);
  ASSERT_EQ(MergeText("<<x>>|<<y>>", Host).Status, msOk);
  EXPECT_EQ(Host.Result, "old|P");
}

// Inside the merge, LastErrorRT tells this thread's calls that have returned: the one before
// MergeRT, then the host's own calls.
TEST_F(CallbackContractTest, LastErrorRTTellsTheCallsThatHaveReturned) {
  ASSERT_EQ(SetVarsRT(nullptr, 5, nullptr, 0), msBadArgument);
  std::vector<std::pair<TMergeStatus, std::string>> Seen;
  const auto Look = [&] {
    const char* Message = nullptr;
    int32_t Length = 0;
    const TMergeStatus Status = LastErrorRT(&Message, &Length);
    Seen.emplace_back(Status, std::string(Message, static_cast<size_t>(Length)));
  };
  TFaultHost Host;
  Host.Then = [&](TCallback Callback) {
    if (Callback != TCallback::Progress || Host.Progress.size() > 1) return;
    Look();
    ASSERT_EQ(ClearVarsRT(), msOk);
    Look();
  };
  ASSERT_EQ(MergeText("<<x>>", Host).Status, msOk);
  ASSERT_EQ(Seen.size(), 2u);
  EXPECT_EQ(Seen[0].first, msBadArgument);
  EXPECT_EQ(Seen[0].second, "Invalid argument: Name is null but its length is 5");
  EXPECT_EQ(Seen[1].first, msOk);
  EXPECT_EQ(Seen[1].second, "");
}

// The host's calls that change the most: the table grown, then cleared, a long answer, a merge of
// its own.
void BusyHost() {
  for (int I = 0; I < 2000; ++I) SetVar(std::to_string(I) + "v", std::string(40, 'v'));
  ASSERT_EQ(ClearVarsRT(), msOk);
  const std::string Long(100000, 'L');
  ASSERT_EQ(LookupAnswerRT(Long.data(), static_cast<int32_t>(Long.size())), msOk);
  TFaultHost Inner;
  TMergeArgs Args;
  Args.Text = "inner <<name>> text";
  ASSERT_EQ(Merge(Args, Inner).Status, msOk);
}

// Whether Data still holds its Length bytes, and a zero byte after them if Terminated, after the
// host's busy calls.
bool Kept(const char* Data, int32_t Length, bool Terminated = true) {
  const std::string Before(Data, static_cast<size_t>(Length));
  BusyHost();
  return Before == std::string(Data, static_cast<size_t>(Length)) &&
         (!Terminated || Data[Length] == '\0');
}

// Name, Data and a Write's Buffer stay as they were handed over, whatever the host calls
// meanwhile; a value of 100,000 bytes goes to the output stream in one Write from the merge's
// own copy, not from the table the Write then clears.
TEST_F(CallbackContractTest, PointersHandedOverOutliveTheCallsTheHostMakes) {
  struct TRaw {
    static void QX_CALL Lookup(TMergeContext Context, const char* Name, int32_t NameLen) {
      reinterpret_cast<TRaw*>(Context)->NameKept = Kept(Name, NameLen);
      LookupAnswerRT("!", 1);
    }
    static void QX_CALL Result(TMergeContext Context, const char* Data, int32_t DataLen) {
      auto& Self = *reinterpret_cast<TRaw*>(Context);
      Self.Merged.assign(Data, static_cast<size_t>(DataLen));
      Self.DataKept = Kept(Data, DataLen);
    }
    static int32_t QX_CALL Write(void* Self, const void* Buffer, int32_t Count) {
      auto& Raw = *static_cast<TRaw*>(Self);
      Raw.BufferKept = Raw.BufferKept && Kept(static_cast<const char*>(Buffer), Count, false);
      Raw.Written.append(static_cast<const char*>(Buffer), static_cast<size_t>(Count));
      return Count;
    }
    bool NameKept = false, DataKept = false, BufferKept = true;
    std::string Merged, Written;
  };
  const std::string Text = "head <<" + std::string(300, 'n') + ">> tail";
  TRaw Raw;
  ASSERT_EQ(MergeRT(srcText, dstMemory, "<<", 2, ">>", 2, Text.data(),
                    static_cast<int32_t>(Text.size()), nullptr, 0, nullptr, 0, nullptr, nullptr,
                    reinterpret_cast<TMergeContext>(&Raw), nullptr, TRaw::Lookup, TRaw::Result),
            msOk);
  EXPECT_TRUE(Raw.NameKept);
  EXPECT_TRUE(Raw.DataKept);
  EXPECT_EQ(Raw.Merged, "head ! tail");

  const std::string Value(100000, 'x');
  SetVar("big", Value);
  TMergeStream Out{&Raw, nullptr, TRaw::Write, nullptr};
  ASSERT_EQ(MergeRT(srcText, dstStream, "<<", 2, ">>", 2, "<<big>>", 7, nullptr, 0, nullptr, 0,
                    nullptr, &Out, 0, nullptr, nullptr, nullptr),
            msOk);
  EXPECT_TRUE(Raw.BufferKept);
  EXPECT_EQ(Raw.Written, Value);
}

// Of several requests to stop made before the host's code returns, the last gives the message.
TEST_F(CallbackContractTest, TheLastRequestToStopGivesTheMessage) {
  TFaultHost Host;
  Host.Then = [](TCallback Callback) {
    if (Callback != TCallback::Progress) return;
    AbortMergeRT("first", 5);
    AbortMergeRT("second", 6);
  };
  const TOutcome Outcome = MergeText("<<x>>", Host);
  EXPECT_EQ(Outcome.Status, msAborted);
  EXPECT_EQ(Outcome.Message, "second");
  EXPECT_EQ(Host.Progress.size(), 1u);
}

}  // namespace
}  // namespace qelsorbx::faults
