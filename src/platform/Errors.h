// Failures raised inside the library. The exported functions turn each into a status and a
// message; nothing else in the library catches them.
#ifndef QELSORBX_PLATFORM_ERRORS_H
#define QELSORBX_PLATFORM_ERRORS_H

#include <exception>
#include <string>

namespace qelsorbx {

enum class TFailure {
  MissingFile,
  FileOpen,
  FileCreate,
  StreamRead,
  StreamWrite,
  OutOfMemory,
  Aborted,
  BadArgument,
};

class Exception : public std::exception {
 public:
  Exception(TFailure Failure, std::string Message)
      : FFailure(Failure), FMessage(std::move(Message)) {}
  TFailure Failure() const noexcept { return FFailure; }
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  TFailure FFailure;
  std::string FMessage;
};

// The input file named in a merge is not a regular file.
class EMissingFile : public Exception {
 public:
  explicit EMissingFile(const std::string& FileName);
};

[[noreturn]] void RaiseFileOpenError(const std::string& FileName);
[[noreturn]] void RaiseFileCreateError(const std::string& FileName);
// The output file could not be had: opened if Existing, created otherwise.
[[noreturn]] void RaiseOutputFileError(const std::string& FileName, bool Existing);
[[noreturn]] void RaiseReadError();
[[noreturn]] void RaiseWriteError();
[[noreturn]] void RaiseMemoryStreamFull();

}  // namespace qelsorbx

#endif
