/*
 * Turns a dotenv, JSON or YAML text into one flat list of names and values. ReadVarFile settles
 * the format, reads the whole input and hands the text to one of three parsers. The dotenv reader
 * walks the bytes itself, while JSON and YAML are parsed by their libraries and then flattened,
 * nested keys and list positions joined by dots. Malformed content ends in a TToolError with
 * exData, mostly through RaiseAt, which puts the file and line before the problem.
 */
#include "VarSources.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Escapes.h"
// The Windows build has no yaml-cpp to link: YAML files are refused there.
#ifndef QX_TOOL_NO_YAML
#include <yaml-cpp/yaml.h>
#endif
#include "Interrupt.h"
#include "System.h"
#include "ToolError.h"

namespace qxtool {
namespace {

// Deeper nesting is refused rather than followed down the stack.
constexpr size_t kMaxDepth = 500;

// A YAML alias stands for the whole node it names, so a small file can stand for billions of
// values; the walk stops well before memory would run out.
constexpr size_t kMaxYamlNodes = 10'000'000;

// Line counts from 1, so callers that hold a YAML mark, which counts from 0, add 1 first.
[[noreturn]] void RaiseAt(const std::string& File, size_t Line, const std::string& Problem) {
  throw TToolError(exData, DisplayName(File) + ":" + std::to_string(Line) + ": " + Problem);
}

// Only the letters of File are folded, so Suffix must be given in lower case: "X.JSON" ends with
// ".json", but nothing ends with ".JSON".
bool EndsWith(const std::string& File, std::string_view Suffix) {
  if (File.size() < Suffix.size()) return false;
  return std::equal(Suffix.begin(), Suffix.end(), File.end() - static_cast<ptrdiff_t>(Suffix.size()),
                    [](char S, char F) { return S == (F >= 'A' && F <= 'Z' ? F - 'A' + 'a' : F); });
}

std::string Member(const std::string& Prefix, const std::string& Key) {
  return Prefix.empty() ? Key : Prefix + "." + Key;
}

bool Blank(char C) { return C == ' ' || C == '\t'; }

// The reader of one dotenv file, byte by byte: a quoted value may run over several lines.
class TDotenvReader {
 public:
  TDotenvReader(std::string_view Text, const std::string& File) : FText(Text), FFile(File) {}

  std::vector<TVar> Read() {
    std::vector<TVar> Vars;
    while (FAt < FText.size()) {
      SkipBlanks();
      if (AtLineEnd() || Peek() == '#') {
        SkipToNextLine();
      } else {
        Vars.push_back(Assignment());
      }
      ++FLine;
    }
    return Vars;
  }

 private:
  char Peek() const { return FText[FAt]; }
  // The bounds test must come first, since Peek and LineEndsAtCr index the text unchecked.
  bool AtLineEnd() const { return FAt >= FText.size() || Peek() == '\n' || LineEndsAtCr(FAt); }
  // A CR counts as a line end only right before the LF, as written on Windows.
  bool LineEndsAtCr(size_t At) const {
    // A CR that is the very last byte counts as well; one in the middle of a line is part of the
    // value.
    return FText[At] == '\r' && (At + 1 == FText.size() || FText[At + 1] == '\n');
  }
  void SkipBlanks() {
    while (FAt < FText.size() && Blank(Peek())) ++FAt;
  }
  bool LineHolds(char C) const {
    // Without a further line feed the length is still larger than what remains, and substr stops
    // at the end of the text.
    const std::string_view Rest = FText.substr(FAt, FText.find('\n', FAt) - FAt);
    return Rest.find(C) != std::string_view::npos;
  }
  void SkipToNextLine() {
    const auto Break = FText.find('\n', FAt);
    FAt = Break == std::string_view::npos ? FText.size() : Break + 1;
  }
  [[noreturn]] void Raise(const std::string& Problem, size_t Line = 0) const {
    RaiseAt(FFile, Line ? Line : FLine, Problem);
  }

  TVar Assignment() {
    const size_t NameStart = FAt;
    while (!AtLineEnd() && Peek() != '=' && !Blank(Peek())) ++FAt;
    std::string_view Name = FText.substr(NameStart, FAt - NameStart);
    SkipBlanks();
    // "export NAME=VALUE", as a shell reads it.
    if (Name == "export" && !AtLineEnd() && Peek() != '=') {
      // Reached only when something other than '=' follows, so "export=1" and "export =1" set a
      // variable that is itself named export.
      const size_t After = FAt;
      while (!AtLineEnd() && Peek() != '=' && !Blank(Peek())) ++FAt;
      Name = FText.substr(After, FAt - After);
      SkipBlanks();
    }
    // "A B=1" stops at B with '=' still ahead and is told about white space; a bare "AB" gets the
    // shorter message.
    if (AtLineEnd() || Peek() != '=')
      Raise(LineHolds('=') ? "a name holds white space; expected NAME=VALUE" : "expected NAME=VALUE");
    if (Name.empty()) Raise("the name before '=' is empty");
    if (Name.find_first_of("#\"'") != std::string_view::npos)
      Raise("the name \"" + Shortened(Name) + "\" holds '#' or a quote");
    ++FAt;
    SkipBlanks();
    TVar Var{std::string(Name), {}};
    // A quote opens a quoted value only as its first byte: A=x"y" keeps both quotes.
    if (!AtLineEnd() && (Peek() == '"' || Peek() == '\'')) {
      Var.Value = Quoted();
      SkipBlanks();
      // Here '#' may follow the closing quote directly, while an unquoted value needs a blank
      // before it.
      if (!AtLineEnd() && Peek() != '#') Raise("text after the closing quote that is not a '#' comment");
    } else {
      Var.Value = Unquoted();
    }
    SkipToNextLine();
    return Var;
  }

  // Up to the line end or a '#' after white space, blanks at the end dropped.
  std::string Unquoted() {
    const size_t From = FAt;
    size_t End = From;
    // Looking one byte back is in range because the '=' at least precedes. "A=#x" therefore gives
    // "#x", while "A= #x" gives an empty value.
    while (!AtLineEnd() && !(Peek() == '#' && Blank(FText[FAt - 1]))) {
      ++FAt;
      // End trails behind at the last byte that is not blank, so "A=x y  # z" gives "x y".
      if (!Blank(FText[FAt - 1])) End = FAt;
    }
    return std::string(FText.substr(From, End - From));
  }

  // Single quotes take everything to the next one as it is; double quotes decode \n \r \t \"
  // and \\ and leave any other backslash as it stands. Either may span lines.
  std::string Quoted() {
    const char Quote = Peek();
    // A missing quote is noticed only at the end of the text, perhaps many lines on, so the error
    // names the line where the value opened.
    const size_t Opened = FLine;
    std::string Value;
    for (++FAt;; ++FAt) {
      if (FAt >= FText.size())
        Raise(std::string("the quoted value has no closing ") + (Quote == '"' ? "'\"'" : "\"'\""), Opened);
      const char C = Peek();
      if (C == Quote) break;
      if (C == '\n') ++FLine;
      // The CR of a Windows line end is dropped in both kinds of quotes, so a value over several
      // lines holds plain line feeds.
      if (C == '\r' && LineEndsAtCr(FAt)) continue;
      if (C == '\\' && Quote == '"' && FAt + 1 < FText.size()) {
        const char Next = FText[FAt + 1];
        const char Decoded = Next == 'n' ? '\n' : Next == 'r' ? '\r' : Next == 't' ? '\t' : Next;
        // Decoded differs from Next only for n, r and t; the quote and the backslash stand for
        // themselves and are let in by name. For \$ the test fails, and the backslash is kept with
        // the '$' after it.
        if (Decoded != Next || Next == '"' || Next == '\\') {
          Value += Decoded;
          // Passes the escaped character too, so that \" does not close the value and the second
          // backslash of \\n does not begin another escape.
          ++FAt;
          continue;
        }
      }
      Value += C;
    }
    ++FAt;
    return Value;
  }

  // The reader owns neither the text nor the file name; both must outlive it.
  std::string_view FText;
  const std::string& FFile;
  size_t FAt = 0;
  size_t FLine = 1;
};

// Walks depth first and adds one entry per leaf: {"a":{"b":[1,"x"]}} gives a.b.0 as 1 and a.b.1 as
// x. An empty object or list adds nothing.
void FlattenJson(const nlohmann::ordered_json& Value, const std::string& Name, size_t Depth,
                 const std::string& File, std::vector<TVar>& Vars) {
  if (Depth > kMaxDepth) RaiseAt(File, 1, "nested more than " + std::to_string(kMaxDepth) + " levels deep");
  if (Value.is_object()) {
    for (const auto& [Key, Item] : Value.items()) FlattenJson(Item, Member(Name, Key), Depth + 1, File, Vars);
  } else if (Value.is_array()) {
    for (size_t I = 0; I < Value.size(); ++I) FlattenJson(Value[I], Member(Name, std::to_string(I)), Depth + 1, File, Vars);
  } else if (Value.is_string()) {
    // Taken with get, since dump would put quotes and escapes around the string.
    Vars.push_back({Name, Value.get<std::string>()});
  } else {
    Vars.push_back({Name, Value.is_null() ? std::string() : Value.dump()});
  }
}

#ifndef QX_TOOL_NO_YAML
// Counted before any value is taken, so that the values of a file refused take no memory.
void CountYamlNodes(const YAML::Node& Value, size_t Depth, size_t& Nodes, const std::string& File) {
  if (Depth > kMaxDepth)
    RaiseAt(File, static_cast<size_t>(Value.Mark().line + 1), "nested more than " + std::to_string(kMaxDepth) + " levels deep");
  // Nodes is one count for the whole walk, containers included, and a node reached through several
  // aliases counts at each visit.
  if (++Nodes > kMaxYamlNodes)
    RaiseAt(File, static_cast<size_t>(Value.Mark().line + 1),
            "more than " + std::to_string(kMaxYamlNodes) + " values with its aliases expanded");
  if (Value.IsMap())
    for (const auto& Item : Value) CountYamlNodes(Item.second, Depth + 1, Nodes, File);
  else if (Value.IsSequence())
    for (const auto& Item : Value) CountYamlNodes(Item, Depth + 1, Nodes, File);
}

// Has no limit of its own on depth or number: CountYamlNodes must have accepted the same tree
// first.
void FlattenYaml(const YAML::Node& Value, const std::string& Name, const std::string& File,
                 std::vector<TVar>& Vars) {
  switch (Value.Type()) {
    case YAML::NodeType::Map:
      for (const auto& Item : Value) {
        // A key becomes part of a dotted name, which a list or a mapping could not.
        if (!Item.first.IsScalar())
          RaiseAt(File, static_cast<size_t>(Item.first.Mark().line + 1), "a key that is not a plain value");
        FlattenYaml(Item.second, Member(Name, Item.first.Scalar()), File, Vars);
      }
      break;
    case YAML::NodeType::Sequence:
      for (size_t I = 0; I < Value.size(); ++I)
        FlattenYaml(Value[I], Member(Name, std::to_string(I)), File, Vars);
      break;
    case YAML::NodeType::Scalar:
      // The scalar keeps its spelling: 1.50 stays "1.50" here, while the same number in JSON comes
      // out as 1.5.
      Vars.push_back({Name, Value.Scalar()});
      break;
    default:
      // A key without a value gives an empty string, as a JSON null does.
      Vars.push_back({Name, {}});
  }
}
#endif

}  // namespace

std::string DisplayName(const std::string& File) { return File == "-" ? "standard input" : File; }

std::vector<TVar> ParseVarLines(std::string_view Text, const std::string& File) {
  // A byte order mark left in place would become part of the first name.
  return TDotenvReader(WithoutByteOrderMark(Text), File).Read();
}

std::vector<TVar> ParseVarJson(std::string_view Text, const std::string& File) {
  nlohmann::ordered_json Root;
  // parse_error derives from exception, so its handler has to stand first to be reached.
  try {
    Root = nlohmann::ordered_json::parse(Text);
  } catch (const nlohmann::json::parse_error& Bad) {
    // The library's own prefixes ("[json.exception.parse_error.101] parse error at line 1,
    // column 2: ") tell a user nothing the line number does not.
    std::string Problem = Bad.what();
    if (const auto End = Problem.find(": "); End != std::string::npos) Problem.erase(0, End + 2);
    const size_t Before = std::min(Bad.byte > 0 ? Bad.byte - 1 : 0, Text.size());
    RaiseAt(File, 1 + static_cast<size_t>(std::count(Text.begin(), Text.begin() + static_cast<ptrdiff_t>(Before), '\n')),
            Problem);
  } catch (const nlohmann::json::exception& Bad) {
    // A number too large for a double, with no place of its own in the library's report.
    std::string Problem = Bad.what();
    if (const auto End = Problem.find("] "); End != std::string::npos) Problem.erase(0, End + 2);
    throw TToolError(exData, DisplayName(File) + ": " + Problem);
  }
  // A list or a single value at the top would leave its entries without a real name.
  if (!Root.is_object()) RaiseAt(File, 1, "expected a JSON object, not " + std::string(Root.type_name()));
  std::vector<TVar> Vars;
  FlattenJson(Root, {}, 0, File, Vars);
  return Vars;
}

std::vector<TVar> ParseVarYaml(std::string_view Text, const std::string& File) {
#ifdef QX_TOOL_NO_YAML
  (void)Text;
  RaiseAt(File, 1, "YAML variables files are not read by this build of the tool");
#else
  std::vector<TVar> Vars;
  try {
    const YAML::Node Root = YAML::Load(std::string(Text));
    // An empty file, or one of comments alone, loads as null and means no variables rather than an
    // error.
    if (Root.IsNull()) return Vars;
    if (!Root.IsMap()) RaiseAt(File, static_cast<size_t>(Root.Mark().line + 1), "expected a YAML mapping of names to values");
    size_t Nodes = 0;
    CountYamlNodes(Root, 0, Nodes, File);
    FlattenYaml(Root, {}, File, Vars);
  } catch (const YAML::Exception& Bad) {
    RaiseAt(File, static_cast<size_t>(std::max(Bad.mark.line, 0) + 1), Bad.msg);
  }
  return Vars;
#endif
}

// Status is the exit status an open or read failure carries, so that each caller can give its own.
std::string ReadWholeFile(const std::string& File, int Status) {
  const bool Standard = File == "-";
  const int Fd = Standard ? STDIN_FILENO : OpenForReading(File);
  if (Fd < 0) throw TToolError(Status, FileFailure(DisplayName(File), "open", errno));
  std::string Content;
  char Buffer[65536];
  for (;;) {
    const ssize_t N = read(Fd, Buffer, sizeof Buffer);
    if (N == 0) break;
    // Saved at once, because close and the calls after it may change errno.
    const int Error = errno;
    // A read broken off while InterruptSignal reports nothing is tried again. Otherwise control
    // falls to the failure branch, where ThrowIfInterrupted comes before the plain read error.
    if (N < 0 && Error == EINTR && !InterruptSignal()) continue;
    if (N < 0) {
      if (!Standard) close(Fd);
      ThrowIfInterrupted();
      throw TToolError(Status, FileFailure(DisplayName(File), "read", Error));
    }
    Content.append(Buffer, static_cast<size_t>(N));
  }
  if (!Standard) close(Fd);
  return Content;
}

std::vector<TVar> ReadVarFile(const std::string& File, TVarFormat Format) {
  // An explicit Format wins over the name. Standard input, named "-", has no suffix and is read as
  // dotenv lines unless a format is given, as is a file with any other ending.
  if (Format == TVarFormat::ByName)
    Format = EndsWith(File, ".json")                                ? TVarFormat::Json
             : EndsWith(File, ".yaml") || EndsWith(File, ".yml") ? TVarFormat::Yaml
                                                                    : TVarFormat::Lines;
  const std::string Text = ReadWholeFile(File, exData);
  switch (Format) {
    case TVarFormat::Json:
      return ParseVarJson(Text, File);
    case TVarFormat::Yaml:
      return ParseVarYaml(Text, File);
    default:
      return ParseVarLines(Text, File);
  }
}

}  // namespace qxtool
