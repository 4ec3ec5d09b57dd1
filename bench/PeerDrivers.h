// What the two template-library drivers share: the files they read and write.
#ifndef QELSORBX_BENCH_PEERDRIVERS_H
#define QELSORBX_BENCH_PEERDRIVERS_H

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qxbench {

// A file that cannot be opened reads as an empty string, the same as an empty file. Binary mode
// keeps carriage returns.
inline std::string ReadWholeFile(const char* Name) {
  std::ifstream In(Name, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// NAME=VALUE lines.
inline std::vector<std::pair<std::string, std::string>> ReadVars(const char* Name) {
  std::vector<std::pair<std::string, std::string>> Vars;
  std::istringstream Lines(ReadWholeFile(Name));
  for (std::string Line; std::getline(Lines, Line);) {
    const size_t Eq = Line.find('=');
    // The first equals sign splits, so a=b=c gives the name a and the value b=c; a line without
    // one is skipped.
    if (Eq != std::string::npos) Vars.emplace_back(Line.substr(0, Eq), Line.substr(Eq + 1));
  }
  return Vars;
}

inline bool WriteWholeFile(const char* Name, const std::string& Text) {
  std::FILE* Out = std::fopen(Name, "wb");
  if (!Out) return false;
  const bool Written = std::fwrite(Text.data(), 1, Text.size(), Out) == Text.size();
  // fclose comes first so that the file is closed even after a short write; it also reports
  // buffered bytes that failed to go out.
  return std::fclose(Out) == 0 && Written;
}

}  // namespace qxbench

#endif
