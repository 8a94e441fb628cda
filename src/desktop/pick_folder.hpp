#pragma once

#include <string>
#include <utility>

#include "base/result.hpp"

namespace zarnik::desktop {

// Asks the user for a folder in the system's dialog and waits until the dialog closes. Gives
// the chosen folder's path, empty when the user cancelled, or the error that no dialog could be
// shown. Never call it from the GTK thread.
base::Result<std::string> pickFolder();

}  // namespace zarnik::desktop
