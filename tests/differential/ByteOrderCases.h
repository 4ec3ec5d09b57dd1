// Merge cases aimed at byte order, for the differential test and its runs on the other targets
// (the Windows DLLs, big-endian s390x): the engine loads names and text a word or a vector at a
// time, folds, hashes and masks them so, and a lane taken in the wrong order shows only at some
// offsets. Each case is checked against the plain model like the random ones.
#ifndef QX_TESTS_DIFFERENTIAL_BYTEORDERCASES_H
#define QX_TESTS_DIFFERENTIAL_BYTEORDERCASES_H

#include <string>
#include <utility>
#include <vector>

#include "RandomCases.h"

namespace qelsorbx::model {

// A name of Length bytes of letters and digits, both cases.
inline std::string ByteOrderName(size_t Length) {
  static const std::string kChars = "aB3dE5gH7jK9mN1pQrStUvWxYz";
  std::string Name;
  for (size_t I = 0; I < Length; ++I) Name += kChars[(I * 7 + Length) % kChars.size()];
  return Name;
}

// The same name with the byte at Position made another letter or digit.
inline std::string OtherByteAt(std::string Name, size_t Position) {
  char& C = Name[Position];
  C = C == 'z' ? '0' : C == '9' ? 'a' : C == 'Z' ? 'A' : static_cast<char>(C + 1);
  return Name;
}

// The same name with the letter at Position in the other case (a digit stays).
inline std::string OtherCaseAt(std::string Name, size_t Position) {
  char& C = Name[Position];
  const auto U = static_cast<unsigned char>(C);
  C = static_cast<char>(std::isupper(U) ? std::tolower(U) : std::toupper(U));
  return Name;
}

// For each length from 1 to 40: a table of the name and of each name that differs from it in one
// byte, and a template asking for each of those, for each in one letter's other case (the same
// variable), and for one the table lacks (the host is asked).
inline std::vector<TCase> NameByteOrderCases() {
  std::vector<TCase> Cases;
  for (size_t Length = 1; Length <= 40; ++Length) {
    TCase Case;
    ModelInput& In = Case.Input;
    In.StartDelim = "<<";
    In.EndDelim = ">>";
    const std::string Name = ByteOrderName(Length);
    In.Vars.emplace_back(Name, "=");
    for (size_t P = 0; P < Length; ++P) {
      const std::string Other = OtherByteAt(Name, P);
      In.Vars.emplace_back(Other, std::to_string(P));
      In.Template += "<<" + Other + ">>|<<" + OtherCaseAt(Name, P) + ">>|<<" +
                     OtherCaseAt(Other, P) + ">>|<<" + OtherByteAt(Other, P) + ">>.";
    }
    In.Host = [](const std::string& Asked) -> std::optional<std::string> { return "?" + Asked; };
    Cases.push_back(std::move(Case));
  }
  return Cases;
}

// A field at every offset of three 64-byte blocks (the widest vector step is 32 bytes), with
// names of lengths that put the end delimiter at every offset too, and a second field a few bytes
// after it, so that one block holds both; decoys (the start delimiter less its last byte, which
// a search by the first two bytes takes for a candidate when the delimiter is longer) at one
// place in 8 before them.
inline std::vector<TCase> DelimiterByteOrderCases() {
  const std::vector<std::pair<std::string, std::string>> kDelimiters = {
      {"<<", ">>"}, {"{", "}"}, {"[%", "%]"}, {"$((", "))"}};
  std::vector<TCase> Cases;
  for (const auto& [Start, End] : kDelimiters) {
    const std::string Decoy = Start.size() > 1 ? Start.substr(0, Start.size() - 1) : End;
    for (size_t Offset = 0; Offset < 3 * 64; ++Offset) {
      for (const size_t NameLength : {1, 7, 8, 9}) {
        TCase Case;
        ModelInput& In = Case.Input;
        In.StartDelim = Start;
        In.EndDelim = End;
        const std::string Name = ByteOrderName(NameLength);
        const std::string Second = OtherByteAt(Name, 0);
        In.Vars = {{Name, "<first>"}, {Second, "<second>"}};
        const std::string Fields =
            Start + Name + End + std::string(Offset % 5, '.') + Start + Second + End;
        std::string Text(Offset + Fields.size() + 64, '.');
        for (size_t I = (Offset + 5) % 8; I + Decoy.size() < Offset; I += 8)
          Text.replace(I, Decoy.size(), Decoy);
        Text.replace(Offset, Fields.size(), Fields);
        In.Template = Text;
        In.Host = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
        // The host stream's run starts the template at an odd place in the stream's buffer.
        Case.Prefix = std::string(Offset % 8, ' ');
        Cases.push_back(std::move(Case));
      }
    }
  }
  return Cases;
}

}  // namespace qelsorbx::model

#endif
