#include <pthread.h>

#include <atomic>
#include <new>

#include "platform/Threads.h"

namespace qelsorbx::platform {
namespace {

// Initialised statically, so that it is whole before the module's constructor runs and after
// its destructor.
pthread_mutex_t GLibraryLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

// Who holds the lock, and how often, for the child of a fork: there the mutex is no use, since
// its holder is either gone or has another thread id. Changed only by the holder, under the
// lock, and published before and after anything the holder does under it, so that a fork
// never sees the state changed while the lock looks free.
std::atomic<bool> GHeld{false};
pthread_t GHolder;
int GDepth = 0;

void Held() noexcept {
  if (GDepth++ > 0) return;
  GHolder = pthread_self();
  GHeld.store(true, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
}

pthread_key_t KeyOf(unsigned long Key) { return static_cast<pthread_key_t>(Key); }

}  // namespace

void LockLibrary() noexcept {
  pthread_mutex_lock(&GLibraryLock);
  Held();
}

bool TryLockLibrary() noexcept {
  if (pthread_mutex_trylock(&GLibraryLock) != 0) return false;
  Held();
  return true;
}

void UnlockLibrary() noexcept {
  if (--GDepth == 0) GHeld.store(false, std::memory_order_release);
  pthread_mutex_unlock(&GLibraryLock);
}

bool RenewLockInForkedChild() noexcept {
  const bool Holding = GHeld.load(std::memory_order_acquire);
  const bool HeldHere = Holding && pthread_equal(GHolder, pthread_self()) != 0;
  const int Depth = HeldHere ? GDepth : 0;
  pthread_mutexattr_t Recursive;
  pthread_mutexattr_init(&Recursive);
  pthread_mutexattr_settype(&Recursive, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&GLibraryLock, &Recursive);
  pthread_mutexattr_destroy(&Recursive);
  GDepth = 0;
  GHeld.store(false, std::memory_order_relaxed);
  for (int I = 0; I < Depth; ++I) LockLibrary();
  return Holding && !HeldHere;
}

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
