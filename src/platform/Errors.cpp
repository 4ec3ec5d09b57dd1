/*
 * Pairs each kind of failure with its message text; the Raise functions throw and so never return
 * to their caller.
 */
#include "platform/Errors.h"

namespace qelsorbx {

// Only builds the exception; throwing it is left to the caller.
EMissingFile::EMissingFile(const std::string& FileName)
    : Exception(TFailure::MissingFile,
                "Unable to merge data because the file \"" + FileName + "\" does not exist.") {}

void RaiseFileOpenError(const std::string& FileName) {
  throw Exception(TFailure::FileOpen, "Cannot open file " + FileName);
}

void RaiseFileCreateError(const std::string& FileName) {
  throw Exception(TFailure::FileCreate, "Cannot create file " + FileName);
}

void RaiseOutputFileError(const std::string& FileName, bool Existing) {
  // Needs no else: RaiseFileOpenError throws, so the create error is reached only when Existing is
  // false.
  if (Existing) RaiseFileOpenError(FileName);
  RaiseFileCreateError(FileName);
}

void RaiseReadError() { throw Exception(TFailure::StreamRead, "Stream read error"); }

void RaiseWriteError() { throw Exception(TFailure::StreamWrite, "Stream write error"); }

void RaiseMemoryStreamFull() {
  throw Exception(TFailure::OutOfMemory, "Out of memory while expanding memory stream");
}

}  // namespace qelsorbx
