// Templates for the micro-benchmarks, made the same way on every run.
#ifndef QELSORBX_BENCH_BENCHTEXT_H
#define QELSORBX_BENCH_BENCHTEXT_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qxbench {

// Size bytes of lower-case text and spaces, without '<' or '>'.
inline std::string PlainText(size_t Size, uint32_t Seed = 1) {
  std::mt19937 Random(Seed);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz    ";
  std::string Text(Size, ' ');
  for (char& C : Text) C = kLetters[Random() % (sizeof kLetters - 1)];
  return Text;
}

// About Size bytes with a <<name>> field every Spacing bytes on average (none if 0), names
// drawn from Names and written in mixed case.
inline std::string FieldText(size_t Size, size_t Spacing, const std::vector<std::string>& Names,
                             uint32_t Seed = 2) {
  if (Spacing == 0) return PlainText(Size, Seed);
  std::mt19937 Random(Seed);
  const std::string Plain = PlainText(Spacing * 2, Seed + 1);
  std::string Text;
  Text.reserve(Size + Spacing);
  while (Text.size() < Size) {
    std::string Name = Names[Random() % Names.size()];
    for (char& C : Name)
      if (C >= 'a' && C <= 'z' && Random() % 2) C = static_cast<char>(C - 'a' + 'A');
    const size_t Field = Name.size() + 4;
    const size_t Gap = Spacing > Field ? Spacing - Field : 1;
    Text.append(Plain, Random() % Spacing, Gap);
    Text += "<<" + Name + ">>";
  }
  return Text;
}

inline std::vector<std::string> VarNames(size_t Count) {
  std::vector<std::string> Names;
  for (size_t I = 0; I < Count; ++I) Names.push_back("var" + std::to_string(I));
  return Names;
}

}  // namespace qxbench

#endif
