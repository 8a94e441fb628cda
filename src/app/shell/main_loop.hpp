#pragma once

#include <string>

#include "app/shell/hosts.hpp"
#include "app/shell/window.hpp"
#include "base/error.hpp"

namespace zarnik::app {

// The program's life after start-up, on the thread that drives the windows: the tray on
// threads of its own, a window on `url` at once and another at each show, until the program
// is to end; then the tray goes. Set the saved language with `setLang` before.
void mainLoop(Window& window, TrayHost& tray, const std::string& url);

// Shows a fatal start-up error and gives the exit code the program ends with.
int fail(WindowHost& host, const base::Error& err);

}  // namespace zarnik::app
