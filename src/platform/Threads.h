// The threads of the host as the library meets them: one lock that serialises every call into
// the library, and a place for each thread's own data.
#ifndef QELSORBX_PLATFORM_THREADS_H
#define QELSORBX_PLATFORM_THREADS_H

#include <cxxabi.h>

namespace qelsorbx::platform {

// What the system throws to unwind a thread that ends inside a call (pthread_exit, or
// pthread_cancel at a cancellation point). A handler that catches everything must rethrow it:
// the thread's cleanup runs as it unwinds, and a handler that swallows it ends the process. The
// C++ run-time's own type; Windows never raises it.
using TThreadUnwind = abi::__forced_unwind;
// Marks a function with a handler of TThreadUnwind: the system unwinds without an exception
// object, and the undefined-behaviour sanitizer would take the handler's reference to it for a
// fault.
#define QX_CATCHES_THREAD_UNWIND __attribute__((no_sanitize("undefined")))

// The one lock of the whole process. The thread that holds it may take it again, as the calls a
// callback makes on the merge's own thread do; each Lock is matched by one Unlock. It exists
// from before the module is set up until after it is torn down.
void LockLibrary() noexcept;
// Takes the lock if no other thread holds it; false, without waiting, if one does.
bool TryLockLibrary() noexcept;
void UnlockLibrary() noexcept;

// In the child of a fork, whose one thread is the one that forked: makes the lock whole again,
// held by that thread as often as it held it at the fork. True if another thread held it: that
// thread's call never ends in the child, and what the call was changing may be half changed.
// For the module entry's fork handler; systems without fork have no definition.
bool RenewLockInForkedChild() noexcept;

// Holds the library lock for the life of one scope.
class TLibraryLock {
 public:
  TLibraryLock() noexcept { LockLibrary(); }
  ~TLibraryLock() { UnlockLibrary(); }
  TLibraryLock(const TLibraryLock&) = delete;
  TLibraryLock& operator=(const TLibraryLock&) = delete;
};

// One pointer for each thread, null until that thread sets it. When a thread ends, Release is
// called with its pointer if it is not null (on Windows the module entry does this by calling
// ReleaseCurrent). Destroying the slot releases the calling thread's pointer; those of threads
// still running are left to them, since Release may no longer be loaded when they end.
class TThreadSlot {
 public:
  using TRelease = void (*)(void*);
  // Raises std::bad_alloc if the system has no slot left.
  explicit TThreadSlot(TRelease Release);
  ~TThreadSlot();
  TThreadSlot(const TThreadSlot&) = delete;
  TThreadSlot& operator=(const TThreadSlot&) = delete;

  void* Get() const noexcept;
  // False if the system could not keep it; the slot then holds what it held.
  bool Set(void* Value) noexcept;
  // Releases the calling thread's pointer and sets it to null.
  void ReleaseCurrent() noexcept {
    void* Value = Get();
    if (Value == nullptr) return;
    Set(nullptr);
    FRelease(Value);
  }

 private:
  TRelease FRelease;
  unsigned long FKey = 0;
};

}  // namespace qelsorbx::platform

#endif
