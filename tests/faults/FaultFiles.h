// What a merge may leave behind, as the fault-injection tests look at it: descriptors, locks and
// files in a scratch folder. Independent of the library, so that a test may load it itself.
#ifndef QX_TESTS_FAULTS_FAULTFILES_H
#define QX_TESTS_FAULTS_FAULTFILES_H

#include <string>

namespace qelsorbx::faults {

// The number of descriptors this process has open.
int OpenDescriptors();

// True if no one holds File: an exclusive lock can be had on it at once.
bool Unlocked(const std::string& File);

std::string ReadFile(const std::string& Name);
void WriteFile(const std::string& Name, const std::string& Content);

// A fresh folder, removed with what it holds at the end of the test.
class TScratch {
 public:
  TScratch();
  ~TScratch();
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
  std::string Path(const std::string& Name) const { return FDir + "/" + Name; }

 private:
  std::string FDir;
};

}  // namespace qelsorbx::faults

#endif
