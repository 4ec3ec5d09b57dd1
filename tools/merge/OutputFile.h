// Where a merge writes: standard output, or a file that appears whole or not at all.
#ifndef QELSORBX_TOOLS_OUTPUTFILE_H
#define QELSORBX_TOOLS_OUTPUTFILE_H

#include <string>

namespace qxtool {

class TOutputFile {
 public:
  // "-" is standard output. A regular file, or one that does not exist yet, is written as a
  // temporary file in the same folder that replaces it on Commit, keeping its permissions (a
  // symbolic link is followed, so the link stays). Anything else, such as /dev/null or a named
  // pipe, is written directly. Throws TToolError (exOutput).
  explicit TOutputFile(const std::string& Target);
  ~TOutputFile();
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  int Fd() const { return FFd; }
  // The target as the user named it, for messages.
  const std::string& Name() const { return FName; }

  // Closes the output and puts the temporary file in the target's place. Throws TToolError.
  void Commit();

 private:
  std::string FName;
  std::string FTarget;     // the file that Commit replaces, links resolved
  std::string FTemporary;  // empty when written directly
  int FFd = -1;
  bool FOwnsFd = false;
};

}  // namespace qxtool

#endif
