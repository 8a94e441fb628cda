#pragma once

#include <memory>

#include "base/file_system.hpp"

namespace zarnik::agent {

// The page's files, built into the program.
std::shared_ptr<base::fs::FileSystem> uiFiles();

}  // namespace zarnik::agent
