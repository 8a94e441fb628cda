#pragma once

#include <functional>
#include <string>
#include <utility>

#include "base/result.hpp"

namespace zarnik::control {

// The desktop callbacks; each may be absent.
struct System {
  std::function<base::Error(const std::string& url)> OpenURL;
  std::function<base::Result<std::string>()> PickFolder;
  std::function<void()> Show;
  std::function<void()> Quit;
  std::function<void(const std::string& lang)> SetLang;
  std::function<void(bool dark)> SetDark;
};

}  // namespace zarnik::control
