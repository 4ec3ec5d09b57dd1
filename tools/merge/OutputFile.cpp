#include "OutputFile.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "ToolError.h"

namespace qxtool {

TOutputFile::TOutputFile(const std::string& Target) : FName(Target) {
  if (Target == "-") {
    FName = "standard output";
    FFd = STDOUT_FILENO;
    return;
  }
  const TFileInfo Existing = PathInfo(Target);
  if (Existing.Kind == TFileKind::Folder) throw TToolError(exOutput, Target + ": is a folder");
  if (Existing.Kind == TFileKind::Other) {
    FFd = OpenPathForWriting(Target);
    if (FFd < 0) throw TToolError(exOutput, FileFailure(Target, "open", errno));
    FInPlace = true;
    return;
  }
  const std::string Final = LinkTarget(Target);
  const auto Slash = Final.rfind('/');
  const std::string Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Final.substr(0, Slash);
  const std::string Leaf = Slash == std::string::npos ? Final : Final.substr(Slash + 1);
  if (const int Error = FOwnFolder.Open(Folder, false))
    throw TToolError(exOutput, FileFailure(Target, "create", Error));
  if (Leaf.empty()) throw TToolError(exOutput, FileFailure(Target, "create", EISDIR));
  OpenIn(FOwnFolder, Leaf);
}

TOutputFile::TOutputFile(const TFolder& Folder, const std::string& Name, const std::string& Shown)
    : FName(Shown) {
  OpenIn(Folder, Name);
}

void TOutputFile::OpenIn(const TFolder& Folder, const std::string& Name) {
  FFolder = &Folder;
  FLeaf = Name;
  TFileInfo Existing = Folder.Info(Name);
  if (Existing.Kind == TFileKind::Folder) throw TToolError(exOutput, FName + ": is a folder");
  if (Existing.Kind == TFileKind::Other) {
    FFd = Folder.OpenForWriting(Name);
    FInPlace = FFd >= 0;
    if (FInPlace) return;
    if (errno != EEXIST) throw TToolError(exOutput, FileFailure(FName, "open", errno));
    Existing = Folder.Info(Name);
  }
  if (const int Error = FNew.Create(Folder, Existing))
    throw TToolError(exOutput, FileFailure(FName, "create", Error));
  FFd = FNew.Fd();
}

TOutputFile::~TOutputFile() {
  if (FInPlace && FFd >= 0) close(FFd);
}

void TOutputFile::Commit() {
  if (!FFolder && !FInPlace) return;  // standard output
  const int Fd = std::exchange(FFd, -1);
  if (FInPlace) {
    FInPlace = false;
    if (close(Fd) != 0) throw TToolError(exOutput, FileFailure(FName, "write", errno));
    return;
  }
  if (const int Error = FNew.Commit(FLeaf))
    throw TToolError(exOutput, FileFailure(FName, "write", Error));
}

}  // namespace qxtool
