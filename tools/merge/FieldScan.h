// The tool's own reading of a template's fields, by the library's rule (a start delimiter, then
// the name up to the first end delimiter after it), for what the library does not tell: where
// each field stands, which names look like a typo, and patterns of other delimiters.
#ifndef QELSORBX_TOOLS_FIELDSCAN_H
#define QELSORBX_TOOLS_FIELDSCAN_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qxtool {

// A place in a template: 1-based line, and 1-based column counted in UTF-8 characters (every
// byte that does not continue a character).
struct TPlace {
  int64_t Line = 1;
  int64_t Column = 1;
  bool operator==(const TPlace&) const = default;
};

// What a field's name looks like; with trimming, of the name without white space at its ends.
struct TFieldFacts {
  TPlace At;  // of its start delimiter
  uint64_t Length = 0;
  int64_t Breaks = 0;       // line breaks
  bool HoldsStart = false;  // the start delimiter
  std::string Head;         // its first bytes, for a message
};

// The likely typo Field shows, "field name "PORT>;..." spans 2 lines; is an end delimiter
// missing?", or nothing: a name over 256 bytes, holding a line break or the start delimiter.
std::string Suspicion(const TFieldFacts& Field, std::string_view Start);

// Name without the white space (space, tab, line breaks, vertical tab, form feed) at its ends.
std::string_view TrimmedName(std::string_view Name);

// The facts of one name on its own (no place), as the scanner finds them.
TFieldFacts FactsOf(std::string_view Name, std::string_view Start, bool Trim);

// A pattern of other common delimiters, "${name}", "{{ name }}", "%name%" or "[[name]]".
struct TForeignField {
  TPlace At;
  std::string Start;
  std::string End;
  std::string Text;
};

struct TFieldMap {
  uint64_t Fields = 0;
  std::vector<TFieldFacts> Suspicious;  // the first ones, in order
  uint64_t SuspiciousCount = 0;
  std::optional<TForeignField> Foreign;  // looked for only until the first field
  // Where each name (by its exact bytes) first stands, for the first distinct names.
  std::optional<TPlace> PlaceOf(std::string_view Name) const;

  std::unordered_map<uint64_t, TPlace> FirstPlaces;
};

// The facts of one name, gathered from its bytes piece by piece.
class TNameReader {
 public:
  TNameReader(const std::string& Start, bool Trim) : FStart(Start), FTrim(Trim) {}
  void Begin(TPlace At);
  void Add(std::string_view Bytes);
  const TFieldFacts& Facts() const { return FFacts; }
  uint64_t Hash() const { return FHash; }

 private:
  const std::string& FStart;
  bool FTrim;
  TFieldFacts FFacts;
  uint64_t FHash = 0;
  std::string FTail;           // the last bytes, where the start delimiter may begin
  bool FContent = false;       // trimming: a byte other than white space came
  uint64_t FBlanks = 0;        // trimming: white space since the last other byte
  int64_t FBlankBreaks = 0;    // and the line breaks in it
};

// Fed a template's bytes in order, piece by piece, it fills a TFieldMap. Memory stays bounded
// whatever the input: it holds at most a delimiter's length of bytes between pieces. Patterns
// of other delimiters are looked for within each piece.
class TFieldScanner {
 public:
  TFieldScanner(std::string Start, std::string End, bool Trim);

  void Feed(std::string_view Bytes);
  // After the last piece: the bytes held back are plain text, or the rest of an unfinished field.
  void Finish();
  const TFieldMap& Map() const { return FMap; }

  // While a field stands open (its start delimiter read, its end not yet): the bytes from its
  // start delimiter to the last byte fed, and where it stands. 0 when none is open.
  int64_t OpenBytes() const { return FInField ? FFed - FOpenedAt : 0; }
  const TPlace& OpenPlace() const { return FName.Facts().At; }

 private:
  void LookForForeign(std::string_view Bytes);
  void Advance(std::string_view Bytes);
  void EndField();

  std::string FStart, FEnd;
  TFieldMap FMap;
  std::string FPending;  // bytes that may begin a delimiter
  TPlace FAt;            // of the next byte
  int64_t FFed = 0;      // bytes fed so far
  int64_t FOpenedAt = 0;  // where the open field's start delimiter begins
  bool FInField = false;
  TNameReader FName;
};

}  // namespace qxtool

#endif
