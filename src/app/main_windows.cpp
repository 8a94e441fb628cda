// The Windows program until its desktop exists: starts the application core, prints the
// interface address and runs until it is asked to quit, from the page or with Ctrl+C.
#include <windows.h>

#include "app/headless.hpp"
#include "base/io_thread.hpp"

using namespace zarnik;

namespace {

HANDLE quit = nullptr;  // set by the page or by the console, waited for by main

BOOL WINAPI onConsoleEvent(DWORD) {
  SetEvent(quit);
  return TRUE;
}

}  // namespace

int main() {
  quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);

  base::IoThread net;
  return app::serveHeadless(
      net.context(), [] { SetEvent(quit); }, [] { WaitForSingleObject(quit, INFINITE); });
}
