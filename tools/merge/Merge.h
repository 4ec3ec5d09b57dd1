// One merge through the library's C interface, and the listing of a template's fields.
#ifndef QELSORBX_TOOLS_MERGE_H
#define QELSORBX_TOOLS_MERGE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "VarSources.h"

namespace qxtool {

// Where variables come from, in the order of the command line: later ones override earlier
// ones. Data marks where the fields of a --data record take their turn, Env where the
// environment's variables do.
enum class TSourceKind { Vars, Data, Env };

struct TSource {
  TSourceKind Kind = TSourceKind::Vars;
  std::vector<TVar> Vars;
};

// Empties the library's variable table and fills it from Sources; Header and Record, when
// given, are the --data record that Data sources stand for.
void SetVariables(const std::vector<TSource>& Sources, const std::vector<std::string>* Header,
                  const std::vector<std::string>* Record);

enum class TMissing { Empty, Keep, Error };

struct TMergeSettings {
  std::string StartDelim = "<<";
  std::string EndDelim = ">>";
  TMissing Missing = TMissing::Empty;
};

enum class TTemplateKind {
  File,        // the regular file Name, opened by the library
  Descriptor,  // a regular file open as Fd, read with pread from Offset on, so that processes
               // that share it do not disturb one another
  Pipe,        // a pipe, FIFO or terminal open as Fd, streamed once from start to end
  Memory       // Text: a pipe read whole, to be merged more than once
};

struct TTemplate {
  std::string Name;  // the file, or "standard input"
  TTemplateKind Kind = TTemplateKind::File;
  int Fd = -1;  // closed with the template, unless it is standard input
  int64_t Offset = 0;
  std::string Text;

  TTemplate() = default;
  ~TTemplate();
  TTemplate(TTemplate&& Other) noexcept;
  TTemplate& operator=(TTemplate&&) = delete;
};

// Opens the template Name, "-" for standard input. A regular file is read where it lies; a pipe,
// a FIFO or <(command) is streamed, without a temporary file, or held in memory when Reused (a
// batch merges it once per record). A folder or an unreadable file is refused with the reason.
TTemplate OpenTemplate(const std::string& Name, bool Reused);

// The template's size in bytes (what the progress percent is of), or -1 for a stream.
int64_t TemplateSize(const TTemplate& Template);

// Merges Template into OutputFd with the variables already set. OnPercent hears the library's
// progress. Throws TToolError with the library's message, or the tool's own for a missing field
// (exMissingField), a failed write or a signal.
void MergeTemplate(const TTemplate& Template, const TMergeSettings& Settings, int OutputFd,
                   const std::string& OutputName, const std::function<void(int32_t)>& OnPercent);

// The distinct field names of Template in order of first use, as the library matches them
// (letter case aside, the first spelling). Leaves the variable table empty.
std::vector<std::string> ListFields(const TTemplate& Template, const TMergeSettings& Settings);

// The distinct names of Template's fields that the variables already set lack, in order of
// first use. Writes nothing; the missing names are left set, to the empty value.
std::vector<std::string> MissingFields(const TTemplate& Template, const TMergeSettings& Settings);

}  // namespace qxtool

#endif
