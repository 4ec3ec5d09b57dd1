#include "VarSources.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Escapes.h"
#include "ToolError.h"

namespace qxtool {
namespace {

std::string_view Trim(std::string_view S) {
  const auto First = S.find_first_not_of(" \t");
  if (First == std::string_view::npos) return {};
  const auto Last = S.find_last_not_of(" \t");
  return S.substr(First, Last - First + 1);
}

[[noreturn]] void RaiseAt(const std::string& File, size_t Line, const std::string& Problem) {
  throw TToolError(exData, File + ":" + std::to_string(Line) + ": " + Problem);
}

bool EndsWithJson(const std::string& File) {
  if (File.size() < 5) return false;
  std::string Tail = File.substr(File.size() - 5);
  for (char& C : Tail) C = static_cast<char>(C >= 'A' && C <= 'Z' ? C - 'A' + 'a' : C);
  return Tail == ".json";
}

}  // namespace

std::vector<TVar> ParseVarLines(std::string_view Text, const std::string& File) {
  std::vector<TVar> Vars;
  size_t LineNumber = 0;
  while (!Text.empty()) {
    ++LineNumber;
    const auto Break = Text.find('\n');
    std::string_view Line = Text.substr(0, Break);
    Text = Break == std::string_view::npos ? std::string_view{} : Text.substr(Break + 1);
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    const std::string_view Content = Trim(Line);
    if (Content.empty() || Content.front() == '#') continue;
    const auto Equals = Content.find('=');
    if (Equals == std::string_view::npos) RaiseAt(File, LineNumber, "expected NAME=VALUE");
    const std::string_view Name = Trim(Content.substr(0, Equals));
    if (Name.empty()) RaiseAt(File, LineNumber, "the name before '=' is empty");
    std::string_view Value = Trim(Content.substr(Equals + 1));
    std::string Decoded;
    if (!Value.empty() && Value.front() == '"') {
      if (Value.size() < 2 || Value.back() != '"')
        RaiseAt(File, LineNumber, "the quoted value has no closing '\"'");
      try {
        Decoded = DecodeEscapes(Value.substr(1, Value.size() - 2));
      } catch (const std::invalid_argument& Bad) {
        RaiseAt(File, LineNumber, Bad.what());
      }
    } else {
      Decoded = Value;
    }
    Vars.push_back({std::string(Name), std::move(Decoded)});
  }
  return Vars;
}

std::vector<TVar> ParseVarJson(std::string_view Text, const std::string& File) {
  nlohmann::ordered_json Root;
  try {
    Root = nlohmann::ordered_json::parse(Text);
  } catch (const nlohmann::json::exception& Bad) {
    // The library's own id prefix ("[json.exception.parse_error.101] ") tells a user nothing.
    std::string Problem = Bad.what();
    if (const auto End = Problem.find("] "); Problem.front() == '[' && End != std::string::npos)
      Problem.erase(0, End + 2);
    throw TToolError(exData, File + ": " + Problem);
  }
  if (!Root.is_object())
    throw TToolError(exData, File + ": expected a JSON object of strings, not " +
                                 std::string(Root.type_name()));
  std::vector<TVar> Vars;
  for (const auto& [Name, Value] : Root.items()) {
    if (!Value.is_string())
      throw TToolError(exData, File + ": the value of \"" + Name + "\" is " +
                                   std::string(Value.type_name()) + ", not a string");
    Vars.push_back({Name, Value.get<std::string>()});
  }
  return Vars;
}

std::string ReadWholeFile(const std::string& File, int Status) {
  const int Fd = open(File.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) throw TToolError(Status, "cannot open " + File + ": " + ErrnoText(errno));
  std::string Content;
  char Buffer[65536];
  for (;;) {
    const ssize_t N = read(Fd, Buffer, sizeof Buffer);
    if (N == 0) break;
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      const int Error = errno;
      close(Fd);
      throw TToolError(Status, "cannot read " + File + ": " + ErrnoText(Error));
    }
    Content.append(Buffer, static_cast<size_t>(N));
  }
  close(Fd);
  return Content;
}

std::vector<TVar> ReadVarFile(const std::string& File, bool Json) {
  const std::string Text = ReadWholeFile(File, exData);
  return Json || EndsWithJson(File) ? ParseVarJson(Text, File) : ParseVarLines(Text, File);
}

}  // namespace qxtool
