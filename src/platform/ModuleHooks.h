// What the library does when the system's loader brings it into a process, when a thread that
// ran it ends, when it leaves the process, and when a process forks. The library defines these;
// the module entry of each system calls them, and knows nothing else of the library.
#ifndef QELSORBX_PLATFORM_MODULEHOOKS_H
#define QELSORBX_PLATFORM_MODULEHOOKS_H

namespace qelsorbx::platform {

// False if the library cannot work in this process.
bool ModuleLoaded() noexcept;
void ThreadEnding() noexcept;
void ModuleUnloading() noexcept;
// In the child of a fork made while another thread was inside a call of the library.
void ForkedDuringAnotherCall() noexcept;

}  // namespace qelsorbx::platform

#endif
