#include <pthread.h>

#include <new>

#include "platform/Threads.h"

namespace qelsorbx::platform {
namespace {

// Initialised statically, so that it is whole before the module's constructor runs and after
// its destructor.
pthread_mutex_t GLibraryLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

pthread_key_t KeyOf(unsigned long Key) { return static_cast<pthread_key_t>(Key); }

}  // namespace

void LockLibrary() noexcept { pthread_mutex_lock(&GLibraryLock); }

bool TryLockLibrary() noexcept { return pthread_mutex_trylock(&GLibraryLock) == 0; }

void UnlockLibrary() noexcept { pthread_mutex_unlock(&GLibraryLock); }

TThreadSlot::TThreadSlot(TRelease Release) : FRelease(Release) {
  pthread_key_t Key;
  if (pthread_key_create(&Key, Release) != 0) throw std::bad_alloc();
  FKey = Key;
}

TThreadSlot::~TThreadSlot() {
  ReleaseCurrent();
  pthread_key_delete(KeyOf(FKey));
}

void* TThreadSlot::Get() const noexcept { return pthread_getspecific(KeyOf(FKey)); }

bool TThreadSlot::Set(void* Value) noexcept {
  return pthread_setspecific(KeyOf(FKey), Value) == 0;
}

}  // namespace qelsorbx::platform
