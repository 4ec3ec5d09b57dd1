// Writes one benchmark workload, deterministically from a seed: the template in each peer's
// syntax, the variables, and the merged text every engine must produce.
//
//   qx_benchgen PREFIX SIZE SPACING NAMES SEED [random]
//
// SIZE bytes of template; a field every SPACING bytes on average (0: no fields); field names
// drawn uniformly from NAMES variables. The names are var0, var1, ... (item0, ... past 1000) and
// the values short; with "random", as a user's data tends to be, the names are distinct random
// identifiers of 5-14 characters and the values 1-20 random letters and digits. Files written:
//   PREFIX.qx      fields as <<Name>>, each letter of the name in a random case
//   PREFIX.dollar  fields as ${name}                   (envsubst)
//   PREFIX.brace   fields as {{name}}                  (mustache, ctemplate)
//   PREFIX.vars    one name=value per line, names in lower case
//   PREFIX.sed     one s/<<name>>/value/gI per name     (GNU sed)
//   PREFIX.out     the merged text
//   PREFIX.fields  the number of fields
// Plain text holds only letters, spaces, full stops, commas and line breaks, so no peer finds
// markup in it and the outputs agree byte for byte.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// SplitMix64: a fixed, portable sequence for a given seed.
class TRandom {
 public:
  explicit TRandom(uint64_t Seed) : FState(Seed) {}
  uint64_t Next() {
    uint64_t Z = (FState += 0x9E3779B97F4A7C15ull);
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
    return Z ^ (Z >> 31);
  }
  uint64_t Below(uint64_t N) { return N == 0 ? 0 : Next() % N; }

 private:
  uint64_t FState;
};

class TOutput {
 public:
  explicit TOutput(const std::string& Name) : FFile(std::fopen(Name.c_str(), "wb")) {
    if (!FFile) {
      std::perror(Name.c_str());
      std::exit(1);
    }
    FBuffer.reserve(1 << 20);
  }
  ~TOutput() {
    Drain();
    if (std::fclose(FFile) != 0) std::exit(1);
  }
  void Put(const std::string& Text) {
    FBuffer += Text;
    if (FBuffer.size() >= (1 << 20)) Drain();
  }
  void Put(char C) { FBuffer += C; }

 private:
  void Drain() {
    if (std::fwrite(FBuffer.data(), 1, FBuffer.size(), FFile) != FBuffer.size()) std::exit(1);
    FBuffer.clear();
  }
  std::FILE* FFile;
  std::string FBuffer;
};

const char kPlain[] = "abcdefghijklmnopqrstuvwxyz       eeeeettttaaaooiinnsshhrr.,\n";

}  // namespace

int main(int Argc, char** Argv) {
  const bool RandomNames = Argc == 7 && std::string(Argv[6]) == "random";
  if (Argc != 6 && !RandomNames) {
    std::fprintf(stderr, "usage: qx_benchgen PREFIX SIZE SPACING NAMES SEED [random]\n");
    return 2;
  }
  const std::string Prefix = Argv[1];
  const int64_t Size = std::strtoll(Argv[2], nullptr, 10);
  const int64_t Spacing = std::strtoll(Argv[3], nullptr, 10);
  const int64_t NameCount = std::max<int64_t>(1, std::strtoll(Argv[4], nullptr, 10));
  TRandom Random(std::strtoull(Argv[5], nullptr, 10));

  std::vector<std::string> Names;
  std::vector<std::string> Values;
  if (RandomNames) {
    static const char kFirst[] = "abcdefghijklmnopqrstuvwxyz_";
    static const char kRest[] = "abcdefghijklmnopqrstuvwxyz_0123456789";
    static const char kValue[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::unordered_set<std::string> Seen;
    while (static_cast<int64_t>(Names.size()) < NameCount) {
      std::string Name(1, kFirst[Random.Below(sizeof kFirst - 1)]);
      const uint64_t Length = 5 + Random.Below(10);
      while (Name.size() < Length) Name += kRest[Random.Below(sizeof kRest - 1)];
      if (!Seen.insert(Name).second) continue;
      std::string Value;
      const uint64_t ValueLength = 1 + Random.Below(20);
      while (Value.size() < ValueLength) Value += kValue[Random.Below(sizeof kValue - 1)];
      Names.push_back(std::move(Name));
      Values.push_back(std::move(Value));
    }
  } else {
    for (int64_t I = 0; I < NameCount; ++I) {
      Names.push_back((NameCount > 1000 ? "item" : "var") + std::to_string(I));
      Values.push_back("v" + std::to_string(Random.Below(1000000)));
    }
  }
  {
    TOutput Vars(Prefix + ".vars"), Sed(Prefix + ".sed");
    for (size_t I = 0; I < Names.size(); ++I) {
      Vars.Put(Names[I] + "=" + Values[I] + "\n");
      Sed.Put("s/<<" + Names[I] + ">>/" + Values[I] + "/gI\n");
    }
  }

  TOutput Qx(Prefix + ".qx"), Dollar(Prefix + ".dollar"), Brace(Prefix + ".brace"),
      Out(Prefix + ".out");
  int64_t Written = 0;
  int64_t Fields = 0;
  std::string Plain;
  while (Written < Size) {
    // The plain run before the next field: its length varies around the spacing, less the
    // field's own bytes, so fields arrive every Spacing bytes on average.
    const int64_t Gap = Spacing > 0 ? Spacing / 2 + static_cast<int64_t>(Random.Below(
                                                        static_cast<uint64_t>(Spacing) + 1))
                                    : Size;
    const size_t Index = static_cast<size_t>(Random.Below(static_cast<uint64_t>(NameCount)));
    const std::string& Name = Names[Index];
    const auto FieldLength = static_cast<int64_t>(Name.size() + 4);
    const int64_t PlainLength =
        std::min(Size - Written, std::max<int64_t>(1, Gap - FieldLength));
    Plain.clear();
    for (int64_t I = 0; I < PlainLength; ++I) Plain += kPlain[Random.Below(sizeof kPlain - 1)];
    Qx.Put(Plain);
    Dollar.Put(Plain);
    Brace.Put(Plain);
    Out.Put(Plain);
    Written += PlainLength;
    if (Spacing <= 0 || Written + FieldLength > Size) continue;
    std::string Mixed = Name;
    for (char& C : Mixed)
      if (C >= 'a' && C <= 'z' && Random.Below(2) == 1) C = static_cast<char>(C - 'a' + 'A');
    Qx.Put("<<" + Mixed + ">>");
    Dollar.Put("${" + Name + "}");
    Brace.Put("{{" + Name + "}}");
    Out.Put(Values[Index]);
    Written += FieldLength;
    ++Fields;
  }
  TOutput(Prefix + ".fields").Put(std::to_string(Fields) + "\n");
  return 0;
}
