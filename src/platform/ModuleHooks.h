// What the library does when the system's loader brings it into a process, when a thread that
// ran it ends, and when it leaves the process. The library defines these; the module entry of
// each system calls them, and knows nothing else of the library.
#ifndef QELSORBX_PLATFORM_MODULEHOOKS_H
#define QELSORBX_PLATFORM_MODULEHOOKS_H

namespace qelsorbx::platform {

// False if the library cannot work in this process.
bool ModuleLoaded() noexcept;
void ThreadEnding() noexcept;
void ModuleUnloading() noexcept;

}  // namespace qelsorbx::platform

#endif
