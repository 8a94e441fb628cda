#pragma once

#include <functional>
#include <string>
#include <utility>

#include "base/result.hpp"

namespace zarnik::control {

// The desktop callbacks; each may be absent.
struct System {
  std::function<base::Error(const std::string& url)> openUrl;
  std::function<base::Result<std::string>()> pickFolder;
  std::function<void()> show;
  std::function<void()> quit;
  std::function<void(const std::string& lang)> setLang;
  std::function<void(bool dark)> setDark;
};

}  // namespace zarnik::control
