/*
 * Opens the descriptor a merge writes to and, on Commit, puts the result in place. An output is in
 * one of three states: standard output (no FFolder, FInPlace false), written in place (FInPlace
 * true), or a new file held by FNew. Callers write to Fd() and then call Commit; without that call
 * a new file never takes the target's name.
 */
#include "OutputFile.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "ToolError.h"

namespace qxtool {

void RefuseOutputOntoData(const std::string& Target, const std::string& Data, const std::vector<TSource>& Sources) {
  if (Target == "-") return;
  const TFileInfo Output = PathInfo(Target);
  // An empty name or "-" has no path to compare, so it is passed over.
  auto Refuse = [&](const std::string& File) {
    if (!File.empty() && File != "-" && Output.SameFile(PathInfo(File)))
      throw TToolError(exData, Target + " would overwrite the data file " + File);
  };
  Refuse(Data);
  for (const TSource& Source : Sources) Refuse(Source.File);
}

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
  if (Final.empty()) throw TToolError(exOutput, FileFailure(Target, "create", ELOOP));
  const auto Slash = Final.rfind('/');
  // "a/b" gives folder "a" and leaf "b", "/b" gives "/" and "b", and a bare "b" gives "." and "b".
  const std::string Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Final.substr(0, Slash);
  const std::string Leaf = Slash == std::string::npos ? Final : Final.substr(Slash + 1);
  if (const int Error = FOwnFolder.Open(Folder, false))
    throw TToolError(exOutput, FileFailure(Target, "create", Error));
  // A target ending in a slash leaves no leaf, so it is reported as a folder.
  if (Leaf.empty()) throw TToolError(exOutput, FileFailure(Target, "create", EISDIR));
  OpenIn(FOwnFolder, Leaf, FOwnFolder.Info(Leaf));
}

TOutputFile::TOutputFile(const TFolder& Folder, const std::string& Name, const std::string& Shown,
                         const TFileInfo& Existing)
    : FName(Shown) {
  OpenIn(Folder, Name, Existing);
}

void TOutputFile::OpenIn(const TFolder& Folder, const std::string& Name, TFileInfo Existing) {
  FFolder = &Folder;
  FLeaf = Name;
  if (Existing.Kind == TFileKind::Folder) throw TToolError(exOutput, FName + ": is a folder");
  if (Existing.Kind == TFileKind::Other) {
    FFd = Folder.OpenForWriting(Name);
    FInPlace = FFd >= 0;
    if (FInPlace) return;
    // On EEXIST the name is looked up afresh and written as a new file instead; any other error is
    // final.
    if (errno != EEXIST) throw TToolError(exOutput, FileFailure(FName, "open", errno));
    Existing = Folder.Info(Name);
  }
  if (const int Error = FNew.Create(Folder, Existing))
    throw TToolError(exOutput, FileFailure(FName, "create", Error));
  FFd = FNew.Fd();
}

TOutputFile::~TOutputFile() {
  // Standard output stays open, and FNew's descriptor is not closed here.
  if (FInPlace && FFd >= 0) close(FFd);
}

void TOutputFile::Commit() {
  if (!FFolder && !FInPlace) return;  // standard output
  // Cleared before anything can throw, so the destructor does not close the same descriptor twice.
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
