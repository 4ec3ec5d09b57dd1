#include "Template.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "Interrupt.h"
#include "System.h"
#include "ToolError.h"

namespace qxtool {
namespace {

// A batch holds a template file this small in memory, read once, instead of having it read again
// for every record.
constexpr int64_t kHeldTemplateSize = int64_t{1} << 20;

// The whole of a pipe, for a template merged more than once. The library takes at most
// 2 GiB of text in one call.
std::string ReadPipe(int Fd, const std::string& Name) {
  std::string Text;
  char Buffer[1 << 16];
  for (;;) {
    const ssize_t N = read(Fd, Buffer, sizeof Buffer);
    if (N == 0) return Text;
    if (N < 0) {
      ThrowIfInterrupted();
      if (errno == EINTR) continue;
      throw TToolError(exInput, FileFailure(Name, "read", errno));
    }
    Text.append(Buffer, static_cast<size_t>(N));
    if (Text.size() > static_cast<size_t>(INT32_MAX))
      throw TToolError(exInput, Name + ": over 2 GiB, and a template read from a pipe is held in "
                                       "memory to be merged once per record");
  }
}

}  // namespace

TTemplate::~TTemplate() {
  if (Fd > STDERR_FILENO) close(Fd);
}

TTemplate::TTemplate(TTemplate&& Other) noexcept
    : Name(std::move(Other.Name)), Kind(Other.Kind), Fd(Other.Fd), Offset(Other.Offset),
      Text(std::move(Other.Text)), Fields(std::move(Other.Fields)), Reviewed(Other.Reviewed) {
  Other.Fd = -1;
}

TTemplate OpenTemplate(const std::string& Name, bool Reused) {
  TTemplate Template;
  Template.Name = Name == "-" ? "standard input" : Name;
  struct stat Status;
  if (Name == "-") {
    Template.Fd = STDIN_FILENO;
    if (fstat(STDIN_FILENO, &Status) != 0)
      throw TToolError(exInput, FileFailure("standard input", "read", errno));
    if (S_ISREG(Status.st_mode) && Status.st_size > 0) {
      Template.Offset = std::max<off_t>(0, lseek(STDIN_FILENO, 0, SEEK_CUR));
      if (!Reused || Status.st_size - Template.Offset > kHeldTemplateSize) {
        Template.Kind = TTemplateKind::Descriptor;
        return Template;
      }
    }
  } else {
    if (stat(Name.c_str(), &Status) != 0) throw TToolError(exInput, FileFailure(Name, "open", errno));
    if (S_ISDIR(Status.st_mode)) throw TToolError(exInput, Name + ": is a folder, not a template file");
    // A named pipe or <(command) blocks here until a writer comes, as reading one does.
    const int Fd = OpenForReading(Name);
    if (Fd < 0) {
      ThrowIfInterrupted();
      throw TToolError(exInput, FileFailure(Name, "open", errno));
    }
    Template.Fd = Fd;
    if (S_ISREG(Status.st_mode)) {
      // A regular file is the library's to open, so that it is locked against writers like any.
      if (Status.st_size > 0 && !(Reused && Status.st_size <= kHeldTemplateSize)) {
        close(std::exchange(Template.Fd, -1));
        return Template;
      }
      if (!HoldAgainstWriters(Fd)) throw TemplateLocked(Name);
    }
  }
  // A regular file that says it is empty may have content all the same (/proc, /sys): it is read
  // to its end, as a pipe is.
  Template.Kind = TTemplateKind::Pipe;
  if (Reused) {
    Template.Text = ReadPipe(Template.Fd, Template.Name);
    Template.Kind = TTemplateKind::Memory;
  }
  return Template;
}

TToolError TemplateLocked(const std::string& Name) {
  return TToolError(exInput, Name + ": cannot open: another merge holds it locked");
}

int64_t TemplateSize(const TTemplate& Template) {
  struct stat Status;
  switch (Template.Kind) {
    case TTemplateKind::File:
      return stat(Template.Name.c_str(), &Status) == 0 ? Status.st_size : 0;
    case TTemplateKind::Descriptor:
      return fstat(Template.Fd, &Status) == 0 ? std::max<int64_t>(0, Status.st_size - Template.Offset) : 0;
    case TTemplateKind::Memory:
      return static_cast<int64_t>(Template.Text.size());
    default:
      return -1;
  }
}

}  // namespace qxtool
