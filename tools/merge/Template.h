// The template of a merge: a regular file, a descriptor, a pipe, or text read whole.
#ifndef QELSORBX_TOOLS_TEMPLATE_H
#define QELSORBX_TOOLS_TEMPLATE_H

#include <cstdint>
#include <memory>
#include <string>

#include "ToolError.h"
#include "FieldScan.h"

namespace qxtool {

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
  // The tool's own reading of its fields, made once when a message needs it (a pipe's while it
  // is merged), and whether its likely typos were told already: a batch tells them once.
  mutable std::shared_ptr<const TFieldMap> Fields;
  mutable bool Reviewed = false;

  TTemplate() = default;
  ~TTemplate();
  TTemplate(TTemplate&& Other) noexcept;
  TTemplate& operator=(TTemplate&&) = delete;
};

// Opens the template Name, "-" for standard input. A regular file is read where it lies; a pipe,
// a FIFO or <(command) is streamed, without a temporary file, or held in memory when Reused (a
// batch merges it once per record). A folder or an unreadable file is refused with the reason.
TTemplate OpenTemplate(const std::string& Name, bool Reused);

// The failure to open the template Name that another merge holds locked for writing.
TToolError TemplateLocked(const std::string& Name);

// The template's size in bytes (what the progress percent is of), or -1 for a stream.
int64_t TemplateSize(const TTemplate& Template);

}  // namespace qxtool

#endif
