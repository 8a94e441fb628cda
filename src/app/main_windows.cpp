// The Windows program until its desktop exists: starts the application core, prints the
// interface address and runs until it is asked to quit, from the page or with Ctrl+C.
#include <windows.h>

#include <cstdio>

#include "agent/app.hpp"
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
  agent::System sys;
  sys.Show = [] {};
  sys.Quit = [] { SetEvent(quit); };

  auto started = agent::ServeApp(net.context(), sys);
  if (base::is(started.err, agent::ErrAlreadyRunning)) return 0;
  if (started.err) {
    std::fprintf(stderr, "zarnik: %s\n", started.err.text().c_str());
    if (started.agent) started.agent->Close();
    return 1;
  }
  std::printf("Zarnik: %s\n", started.url.c_str());
  std::fflush(stdout);

  WaitForSingleObject(quit, INFINITE);
  started.agent->Close();
  return 0;
}
