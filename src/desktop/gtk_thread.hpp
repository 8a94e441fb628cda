#pragma once

#include <functional>

namespace zarnik::desktop {

// GTK lives on one thread of its own for the whole run: every window, the tray and every dialog
// are made and changed there, and other threads only queue work for it.

// Starts that thread; false when no display can be opened, and then no thread is left behind.
bool startGtk();
// Queues `fn` for the GTK thread, in order; false, with `fn` dropped, when that thread does not
// run.
bool onGtk(std::function<void()> fn);
// True on the GTK thread.
bool onGtkThread();
// On the GTK thread: `fn` runs there once the loop is about to end, so that what waits on a
// window or a dialog gets its answer.
void atGtkEnd(std::function<void()> fn);
// Ends the GTK loop and waits for its thread; work still queued is dropped.
void stopGtk();

}  // namespace zarnik::desktop
