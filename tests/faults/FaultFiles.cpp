#include "FaultFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace qelsorbx::faults {

int OpenDescriptors() {
  int Count = 0;
  for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++Count;
  return Count;
}

bool Unlocked(const std::string& File) {
  const int Fd = open(File.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return false;
  const bool Free = flock(Fd, LOCK_EX | LOCK_NB) == 0;
  close(Fd);
  return Free;
}

// In one read: the fuzz targets read every output file they make.
std::string ReadFile(const std::string& Name) {
  std::ifstream File(Name, std::ios::binary | std::ios::ate);
  const std::streamoff Size = File ? static_cast<std::streamoff>(File.tellg()) : 0;
  std::string Content(static_cast<size_t>(Size > 0 ? Size : 0), '\0');
  File.seekg(0);
  File.read(Content.data(), static_cast<std::streamsize>(Content.size()));
  Content.resize(static_cast<size_t>(File.gcount()));
  return Content;
}

void WriteFile(const std::string& Name, const std::string& Content) {
  std::ofstream(Name, std::ios::binary | std::ios::trunc) << Content;
}

// In memory where the system offers it: a file on disk that is truncated and rewritten is
// flushed at every close, which slows runs of many merges down many times.
TScratch::TScratch() {
  const std::string Bases[] = {"/dev/shm", std::filesystem::temp_directory_path().string()};
  for (const std::string& Base : Bases) {
    std::string Dir = Base + "/qx-faults-XXXXXX";
    if (mkdtemp(Dir.data()) != nullptr) {
      FDir = Dir;
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch folder");
}

TScratch::~TScratch() {
  std::error_code Ignored;
  std::filesystem::permissions(FDir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, Ignored);
  for (const auto& Entry : std::filesystem::recursive_directory_iterator(FDir, Ignored))
    std::filesystem::permissions(Entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, Ignored);
  std::filesystem::remove_all(FDir, Ignored);
}

}  // namespace qelsorbx::faults
