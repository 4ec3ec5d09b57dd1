#include <windows.h>

#include <new>

#include "platform/Threads.h"

namespace qelsorbx::platform {
namespace {

// A critical section may be entered again by the thread that holds it. It is initialised by the
// C run-time's start-up of the DLL, before DllMain runs, and never deleted: a call made while
// the process ends still finds it whole.
struct TCriticalSection {
  TCriticalSection() { InitializeCriticalSection(&Section); }
  CRITICAL_SECTION Section;
};

TCriticalSection GLibraryLock;

}  // namespace

void LockLibrary() noexcept { EnterCriticalSection(&GLibraryLock.Section); }

bool TryLockLibrary() noexcept { return TryEnterCriticalSection(&GLibraryLock.Section) != FALSE; }

void UnlockLibrary() noexcept { LeaveCriticalSection(&GLibraryLock.Section); }

TThreadSlot::TThreadSlot(TRelease Release) : FRelease(Release) {
  const DWORD Key = TlsAlloc();
  if (Key == TLS_OUT_OF_INDEXES) throw std::bad_alloc();
  FKey = Key;
}

TThreadSlot::~TThreadSlot() {
  ReleaseCurrent();
  TlsFree(static_cast<DWORD>(FKey));
}

void* TThreadSlot::Get() const noexcept { return TlsGetValue(static_cast<DWORD>(FKey)); }

bool TThreadSlot::Set(void* Value) noexcept {
  return TlsSetValue(static_cast<DWORD>(FKey), Value) != FALSE;
}

}  // namespace qelsorbx::platform
