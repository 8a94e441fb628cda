// The Windows program until its desktop exists: starts the application core, prints the
// interface address and runs until it is asked to quit, from the page or with Ctrl+C.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "app/headless.hpp"
#include "base/io_thread.hpp"

using namespace zarnik;

namespace {

HANDLE quit = nullptr;  // set by the page or by the console, waited for by main

BOOL WINAPI onConsoleEvent(DWORD) {
  SetEvent(quit);
  return TRUE;
}

// Ends the process once the core has closed, with the network thread still up. Destroying
// its context on Windows waits, without a bound, until every operation and task still in
// flight has come back through the completion port; a quit that arrives while tunnels and
// the folder server are still winding down can leave one that never does.
[[noreturn]] void end(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

int main() {
  quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);

  base::IoThread net;
  end(app::serveHeadless(
      net.context(), [] { SetEvent(quit); }, [] { WaitForSingleObject(quit, INFINITE); }));
}
