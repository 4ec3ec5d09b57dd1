/*
 * Turns an output pattern such as "out/{id}.txt" into one path for each record. The constructor
 * splits the pattern into literal and field pieces, Bind finds the column of each field in the
 * header, and Expand joins the pieces with a record's values. Bind must run before Expand, since
 * until then each field points at column 0. The folder written before the first field is taken as
 * given, while what follows it is checked so that no value can lead out of that folder.
 */
#include "OutputPattern.h"

#include <algorithm>
#include <cstdio>

#include "Files.h"
#include "ToolError.h"

namespace qxtool {
namespace {

// Folds only A to Z, whatever the locale; other bytes, such as those of accented letters, must
// match exactly.
bool SameLetterCaseAside(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    auto Lower = [](char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; };
    if (Lower(A[I]) != Lower(B[I])) return false;
  }
  return true;
}

}  // namespace

TOutputPattern::TOutputPattern(std::string_view Pattern) {
  const std::string Quoted = "output pattern \"" + Shortened(Pattern) + "\": ";
  std::string Literal;
  for (size_t I = 0; I < Pattern.size(); ++I) {
    const char C = Pattern[I];
    // Tested before the single braces, so "{{id}}" becomes the literal text "{id}" and not a
    // field.
    if ((C == '{' || C == '}') && I + 1 < Pattern.size() && Pattern[I + 1] == C) {
      Literal += C;
      ++I;
    } else if (C == '}') {
      throw TToolError(exUsage, Quoted + "a '}' without its '{' (write \"}}\" for a brace)");
    } else if (C == '{') {
      const auto Close = Pattern.find('}', I);
      if (Close == std::string_view::npos)
        throw TToolError(exUsage, Quoted + "a '{' without its '}'");
      const std::string_view Name = Pattern.substr(I + 1, Close - I - 1);
      if (Name.empty() || Name.find('{') != std::string_view::npos)
        throw TToolError(exUsage, Quoted + "a field needs a column name between its braces");
      // Pushed even when empty, so the first piece is always a literal, which the folder search
      // after the loop relies on.
      FPieces.push_back({std::move(Literal), false, 0});
      Literal.clear();
      FPieces.push_back({std::string(Name), true, 0});
      I = Close;
    } else {
      Literal += C;
    }
  }
  FPieces.push_back({std::move(Literal), false, 0});
  // Only the text before the first field fixes the folder: "out/a/r-{id}.txt" gives FFolder
  // "out/a" and FFolderLength 6, slash included. For "/{id}" the max keeps "/" and not an empty
  // name.
  const std::string& Fixed = FPieces.front().Text;
  const auto Slash = Fixed.rfind('/');
  if (Slash != std::string::npos) FFolderLength = Slash + 1;
  FFolder = Slash == std::string::npos ? std::string(1, '.') : Fixed.substr(0, std::max<size_t>(Slash, 1));
}

void TOutputPattern::Bind(const std::vector<std::string>& Header, const std::string& DataFile) {
  for (TPiece& Piece : FPieces) {
    if (!Piece.Field) continue;
    // Header.size() stands for "not found". An exact match wins, the first one if the header
    // repeats it; otherwise the name must match just one column with case aside. With columns "ID"
    // and "id", {id} takes the second and {Id} is refused.
    size_t Exact = Header.size(), Loose = Header.size(), LooseCount = 0;
    for (size_t I = 0; I < Header.size(); ++I) {
      if (Header[I] == Piece.Text && Exact == Header.size()) Exact = I;
      if (SameLetterCaseAside(Header[I], Piece.Text) && LooseCount++ == 0) Loose = I;
    }
    if (Exact == Header.size() && LooseCount != 1)
      throw TToolError(exUsage, "output pattern names {" + Shortened(Piece.Text) + "}, which is not a column of " +
                                    DataFile);
    Piece.Column = Exact != Header.size() ? Exact : Loose;
  }
}

std::string TOutputPattern::Expand(const std::vector<std::string>& Fields) const {
  std::string Path;
  // The first field of the name part being formed, and whether any field gave it a byte: a part
  // such as ".txt" from "{id}.txt" with an empty id is refused.
  const TPiece* PartField = nullptr;
  bool PartFilled = false;
  // Runs at each slash and at the end of the path. One filled field is enough for a part:
  // "{a}-{b}" with an empty a and b "7" passes as "-7".
  auto EndPart = [&] {
    if (PartField && !PartFilled)
      throw TToolError(exData, "the value of {" + PartField->Text + "} is empty in " + Shortened(Path));
    PartField = nullptr;
    PartFilled = false;
  };
  for (const TPiece& Piece : FPieces) {
    if (!Piece.Field) {
      for (const char C : Piece.Text) {
        if (C == '/') EndPart();
        Path += C;
      }
      continue;
    }
    // at() throws std::out_of_range if the record has fewer fields than the bound column needs.
    const std::string& Value = Fields.at(Piece.Column);
    for (const char C : Value) {
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
      // values would be refused as control characters.
      if (static_cast<unsigned char>(C) < 0x20 || C == 0x7f) {
        char Byte[8];
        std::snprintf(Byte, sizeof Byte, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(C)));
        throw TToolError(exData, "the value of {" + Piece.Text + "} holds the control character " + Byte);
      }
    }
    if (!Value.empty() && Value.front() == '/')
      throw TToolError(exData, "the value of {" + Piece.Text + "} is an absolute path: " + Shortened(Value));
    if (const auto Special = Value.find_first_of(kPathSpecials); Special != std::string::npos)
      throw TToolError(exData, "the value of {" + Piece.Text + "} holds '" + Value[Special] +
                                   "', which this system reads as part of a path");
    // Set before the loop over the value, so that an empty value still marks its part as having a
    // field.
    if (!PartField) PartField = &Piece;
    for (const char C : Value) {
      if (C == '/') {
        EndPart();
      } else {
        // After a slash inside the value EndPart has cleared PartField, so this field also starts
        // the next part.
        PartField = PartField ? PartField : &Piece;
        PartFilled = true;
      }
      Path += C;
    }
  }
  EndPart();
  // Checked part by part below the folder, the folder itself being the user's choice, and
  // written the one way, so that two spellings of one file are one name.
  std::string Normal = Path.substr(0, FFolderLength);
  const std::string_view Below = std::string_view(Path).substr(FFolderLength);
  // Below "out/", "a/./b//c.txt" becomes "out/a/b/c.txt". A ".." is refused wherever it stands,
  // even in "a/../b", and the last part must be a real name.
  for (size_t From = 0;;) {
    const auto Slash = Below.find('/', From);
    const std::string_view Part = Below.substr(From, Slash == std::string_view::npos ? Slash : Slash - From);
    if (Part == "..") throw TToolError(exData, Shortened(Path) + " would leave the output folder " + Shortened(FFolder));
    if (Slash == std::string_view::npos) {
      if (Part.empty() || Part == ".") throw TToolError(exData, Shortened(Path) + " names no file");
      Normal += Part;
      return Normal;
    }
    if (!Part.empty() && Part != ".") {
      Normal += Part;
      Normal += '/';
    }
    From = Slash + 1;
  }
}

}  // namespace qxtool
