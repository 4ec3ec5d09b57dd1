// The system's files, as handles: open, read, write, seek, close. Each read, write and seek is
// one call of the system (made again if a signal interrupted it), reports failure as a negative
// result and raises nothing of its own.
#ifndef QELSORBX_PLATFORM_FILES_H
#define QELSORBX_PLATFORM_FILES_H

#include <cstdint>
#include <string>

namespace qelsorbx::platform {

enum class TSeekOrigin { Begin = 0, Current = 1, End = 2 };

// An open file: a descriptor on POSIX, a handle on Windows.
using TFileHandle = intptr_t;
inline constexpr TFileHandle kNoFile = -1;

// A name holding a zero byte names no file: the system's file functions would end it there.
inline bool HoldsZeroByte(const std::string& Name) { return Name.find('\0') != std::string::npos; }

// True if Name names a regular file; a directory, a name holding a zero byte or a missing file
// is not one.
bool IsRegularFile(const std::string& Name);

// Opens an existing file for reading, at offset 0, while others may read and write it.
// Raises "Cannot open file %s", having closed what it opened.
TFileHandle OpenFileShared(const std::string& Name);

// Opens the output of a merge for writing that no one else may open meanwhile, and empties it
// once that is assured. Existing says whether a regular file of that name was found: it is then
// opened ("Cannot open file %s" on failure), otherwise created ("Cannot create file %s"). A
// failure closes what was opened before it raises.
TFileHandle OpenFileExclusive(const std::string& Name, bool Existing);

// Reads up to Count bytes, possibly fewer even before the end; 0 at the end.
int64_t FileRead(TFileHandle File, void* Buffer, int32_t Count);
// Writes up to Count bytes, possibly fewer; returns how many were taken.
int64_t FileWrite(TFileHandle File, const void* Buffer, int32_t Count);
// Returns the new position.
int64_t FileSeek(TFileHandle File, int64_t Offset, TSeekOrigin Origin);
void FileClose(TFileHandle File) noexcept;

}  // namespace qelsorbx::platform

#endif
