#pragma once

#include <string>
#include <vector>

namespace zarnik::app::win32 {

// The runtime's library in the newest version folder found in the application folders, when
// that version has every interface the window uses; empty otherwise.
std::wstring findRuntime(const std::vector<std::wstring>& folders);

}  // namespace zarnik::app::win32
