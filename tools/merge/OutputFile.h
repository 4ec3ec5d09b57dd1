// Where a merge writes: standard output, or a file that appears whole or not at all.
#ifndef QELSORBX_TOOLS_OUTPUTFILE_H
#define QELSORBX_TOOLS_OUTPUTFILE_H

#include <string>
#include <vector>

#include "Files.h"
#include "Variables.h"

namespace qxtool {

// Refuses Target, as -o names one output, when it is (links followed) one of the files the merge
// reads its variables from: Data ("" or "-" for none) or a --vars file of Sources. Throws
// TToolError (exData) before anything is written.
void RefuseOutputOntoData(const std::string& Target, const std::string& Data, const std::vector<TSource>& Sources);

class TOutputFile {
 public:
  // "-" is standard output. A device or a named pipe (/dev/null) is written in place. A regular
  // file, or a name not taken yet, is written as a new file in the target's folder that replaces
  // it on Commit with the permissions, owner and group of the file replaced; a symbolic link is
  // followed, also when the file it leads to does not exist yet, so the link stays; a loop of
  // links is refused. Throws TToolError (exOutput).
  explicit TOutputFile(const std::string& Target);

  // The file Name in Folder, which must outlive it, written in the same ways but never through a
  // symbolic link. Shown names it in messages; Existing is what Folder.Info(Name) said of it, no
  // symbolic link.
  TOutputFile(const TFolder& Folder, const std::string& Name, const std::string& Shown, const TFileInfo& Existing);

  ~TOutputFile();
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  int Fd() const { return FFd; }
  // The target as the user named it, for messages.
  const std::string& Name() const { return FName; }

  // Closes the output and puts the new file in the target's place. Throws TToolError.
  void Commit();

 private:
  void OpenIn(const TFolder& Folder, const std::string& Name, TFileInfo Existing);

  std::string FName;
  TFolder FOwnFolder;  // the target's folder, when this opened it
  const TFolder* FFolder = nullptr;
  std::string FLeaf;  // the target's name in FFolder
  TNewFile FNew;
  int FFd = -1;
  bool FInPlace = false;  // a device or named pipe, written directly
};

}  // namespace qxtool

#endif
