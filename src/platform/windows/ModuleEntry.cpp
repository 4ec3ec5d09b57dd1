// Set-up when the DLL is loaded into a process and tear-down when it leaves it, whether the host
// frees it or the process ends with it still loaded. The C run-time calls this entry after its
// own start-up and before its own shut-down, so the state is the first thing torn down.
#include <windows.h>

#include "platform/ModuleHooks.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD Reason, LPVOID) {
  switch (Reason) {
    case DLL_PROCESS_ATTACH:
      // FALSE fails the load: the loader then detaches and unloads the module again.
      return qelsorbx::platform::ModuleLoaded() ? TRUE : FALSE;
    case DLL_THREAD_DETACH:
      qelsorbx::platform::ThreadEnding();
      break;
    case DLL_PROCESS_DETACH:
      qelsorbx::platform::ModuleUnloading();
      break;
    default:
      break;
  }
  return TRUE;
}
