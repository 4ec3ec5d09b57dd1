/*
 * Turns a fuzzer's raw bytes into a merge case and plays the host that the library calls back
 * while merging. DecodeCase builds the variables, delimiters, template and host behaviour;
 * LoadTable then hands the variables and the starting answer to the library, so it has to run
 * before the merge. During the merge the callbacks find their TFuzzHost through the context and
 * record progress, names and result in it for the caller to compare. A broken expectation ends the
 * process in Expect.
 */
#include "FuzzCase.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qelsorbx::fuzz {
namespace {

constexpr size_t kHeaderSize = 4;
constexpr size_t kLongDelimiter = 1025;
// Filler that brings the template near the end of the first 64 KiB piece in which host streams
// and files are read and written.
constexpr size_t kFarFiller = 65536 - 512;

// Splits off the bytes up to the next Separator (or the end) and moves Data past it.
std::string Take(const uint8_t*& Data, const uint8_t* End, uint8_t Separator) {
  const uint8_t* Stop = std::find(Data, End, Separator);
  std::string Part(reinterpret_cast<const char*>(Data), static_cast<size_t>(Stop - Data));
  Data = Stop == End ? End : Stop + 1;
  return Part;
}

// Repeats whole copies until the length reaches kLongDelimiter, so a two-byte delimiter becomes
// 1026 bytes. An empty one stays empty, as adding it would never end the loop.
std::string Stretched(const std::string& Delimiter) {
  std::string Long = Delimiter;
  while (!Delimiter.empty() && Long.size() < kLongDelimiter) Long += Delimiter;
  return Long;
}

std::string Expanded(const std::string& Template, const TFuzzCase& Case) {
  std::string Text;
  for (const char C : Template) {
    if (C == '\x01')
      Text += Case.StartDelim;
    else if (C == '\x02')
      Text += Case.EndDelim;
    else
      Text += C;
  }
  return Text;
}

std::string Upper(std::string Name) {
  for (char& C : Name)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return Name;
}

TFuzzHost& HostOf(TMergeContext Context) { return *reinterpret_cast<TFuzzHost*>(Context); }

TFuzzStream& StreamOf(void* Self) { return *static_cast<TFuzzStream*>(Self); }

int32_t QX_CALL ReadStream(void* Self, void* Buffer, int32_t Count) {
  TFuzzStream& Stream = StreamOf(Self);
  int64_t N = Stream.Bytes.Readable(Count);
  // Calls count from zero. The chosen one delivers at most Count - 1 bytes, so it is short even
  // when ShortReadKeep is larger: a Count of 4 with a keep of 9 gives at most 3.
  if (Stream.Reads++ == Stream.ShortReadCall && Count > 0) {
    N = std::min<int64_t>(N, std::min<int64_t>(Stream.ShortReadKeep, Count - 1));
    Stream.ShortReadMade = true;
  }
  return Stream.Bytes.Deliver(Buffer, N);
}

int32_t QX_CALL WriteStream(void* Self, const void* Buffer, int32_t Count) {
  return StreamOf(Self).Bytes.Take(Buffer, Count);
}

int64_t QX_CALL SeekStream(void* Self, int64_t Offset, int32_t Origin) {
  return StreamOf(Self).Bytes.Seek(Offset, Origin);
}

}  // namespace

TFuzzCase DecodeCase(const uint8_t* Data, size_t Size) {
  // Input shorter than the header leaves the missing bytes zero, so every option they would hold
  // is off.
  uint8_t Header[kHeaderSize] = {};
  const size_t HeaderBytes = std::min(Size, kHeaderSize);
  std::memcpy(Header, Data, HeaderBytes);
  const uint8_t* At = Data + HeaderBytes;
  const uint8_t* End = Data + Size;

  TFuzzCase Case;
  const uint8_t Options = Header[0];
  Case.Host = static_cast<THostMode>(Options & kOptionHostMask);
  if (Options & kOptionStaleAnswer) Case.InitialAnswer = "stale";
  Case.ShortReadCall = Header[2];
  Case.ShortReadKeep = Header[3];

  Case.StartDelim = Take(At, End, 0xFF);
  Case.EndDelim = Take(At, End, 0xFF);
  if (Options & kOptionLongDelims) {
    Case.StartDelim = Stretched(Case.StartDelim);
    Case.EndDelim = Stretched(Case.EndDelim);
  }

  const uint8_t* const VarsEnd = std::find(At, End, 0xFF);
  // Entries are separated by 0xFE. A trailing separator adds no entry, but two in a row give one
  // with an empty name.
  while (At < VarsEnd) {
    const std::string Entry = Take(At, VarsEnd, 0xFE);
    const size_t Equals = Entry.find('=');
    std::string Name = Entry.substr(0, Equals);
    std::string Value = Equals == std::string::npos ? std::string() : Entry.substr(Equals + 1);
    Case.Vars.emplace_back(Name, Value);
    // ab=1 also adds AB with the value 1!, so the output shows which of the two was used. A name
    // without a to z is simply listed twice.
    if (Options & kOptionUpperVariants) Case.Vars.emplace_back(Upper(Name), Value + "!");
  }
  At = VarsEnd == End ? End : VarsEnd + 1;

  Case.Template.assign(reinterpret_cast<const char*>(At), static_cast<size_t>(End - At));
  // Expansion follows the stretching above, so the marker bytes 1 and 2 become the final
  // delimiters.
  if (Options & kOptionExpand) Case.Template = Expanded(Case.Template, Case);
  size_t Filler = 0;
  // Up to 1020 bytes in steps of four. Together with kFarFiller's 65024, a header byte of 128
  // makes the text after the filler start exactly at 65536.
  if (Options & kOptionPad) Filler += size_t{Header[1]} * 4;
  if (Options & kOptionFar) Filler += kFarFiller;
  Case.Template.insert(0, Filler, '.');
  return Case;
}

std::optional<std::string> AnswerOf(THostMode Mode, unsigned Call, const std::string& Name) {
  switch (Mode) {
    case hostAnswers: return "(" + Name + ")";
    // Even calls, counted from zero, get an answer and odd ones none.
    case hostAlternates: return Call % 2 == 0 ? std::optional<std::string>("alt") : std::nullopt;
    case hostAnswersEmpty: return std::string();
    case hostSilent: break;
  }
  return std::nullopt;
}

void QX_CALL TFuzzHost::OnProgress(TMergeContext Context, int32_t Percent) {
  HostOf(Context).Progress.push_back(Percent);
}

void QX_CALL TFuzzHost::OnLookup(TMergeContext Context, const char* Name, int32_t NameLen) {
  TFuzzHost& Host = HostOf(Context);
  Expect(Name != nullptr && NameLen >= 0 && Name[NameLen] == '\0',
         "a name handed to the host is null or not zero-terminated");
  Host.Names.emplace_back(Name, static_cast<size_t>(NameLen));
  const std::optional<std::string> Answer = AnswerOf(Host.Mode, Host.Lookups++, Host.Names.back());
  // No answer means no call at all, which is distinct from answering with an empty string.
  if (Answer) LookupAnswerRT(Answer->data(), static_cast<int32_t>(Answer->size()));
}

void QX_CALL TFuzzHost::OnResult(TMergeContext Context, const char* Data, int32_t DataLen) {
  TFuzzHost& Host = HostOf(Context);
  Expect(Data != nullptr && DataLen >= 0 && Data[DataLen] == '\0',
         "the result handed to the host is null or not zero-terminated");
  Host.Result.assign(Data, static_cast<size_t>(DataLen));
  ++Host.Results;
}

// The interface holds this stream's address, so the stream must stay in place until the merge is
// over.
TMergeStream TFuzzStream::Interface() { return {this, ReadStream, WriteStream, SeekStream}; }

void LoadTable(const TFuzzCase& Case) {
  Expect(ClearVarsRT() == msOk, "ClearVarsRT failed");
  for (const auto& [Name, Value] : Case.Vars) SetVar(Name, Value);
  LoadAnswer(Case);
}

// Separate from LoadTable so that several merges can each start from the same answer without
// refilling the table.
void LoadAnswer(const TFuzzCase& Case) {
  Expect(LookupAnswerRT(Case.InitialAnswer.data(),
                        static_cast<int32_t>(Case.InitialAnswer.size())) == msOk,
         "LookupAnswerRT failed");
}

void SetVar(const std::string& Name, const std::string& Value) {
  Expect(SetVarsRT(Name.data(), static_cast<int32_t>(Name.size()), Value.data(),
                   static_cast<int32_t>(Value.size())) == msOk,
         "SetVarsRT failed");
}

void Expect(bool Holds, const char* What) {
  if (Holds) return;
  std::fprintf(stderr, "finding: %s\n", What);
  // Aborting makes the fuzzer report the current input as a crash.
  std::abort();
}

}  // namespace qelsorbx::fuzz
