#pragma once

#include <string>
#include <utility>

#include "base/error.hpp"

namespace zarnik::desktop {

// Asks the user for a folder in the system's dialog and waits until the dialog closes. Gives
// the chosen folder's path, empty when the user cancelled, or the error that no dialog could be
// shown. Never call it from the GTK thread.
std::pair<std::string, base::Error> PickFolder();

}  // namespace zarnik::desktop
