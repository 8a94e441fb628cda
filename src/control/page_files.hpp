#pragma once

#include <memory>

#include "base/http/file_system.hpp"

namespace zarnik::control {

// The page's files, built into the program.
std::shared_ptr<base::fs::FileSystem> uiFiles();

}  // namespace zarnik::control
