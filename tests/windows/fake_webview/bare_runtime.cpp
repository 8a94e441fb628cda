// A library where the runtime's should be, without its entry point.
#include <windows.h>

extern "C" __declspec(dllexport) BOOL fakeBare() {
  return TRUE;
}
