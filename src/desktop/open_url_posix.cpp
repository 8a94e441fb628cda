/*
 * Hands the address to xdg-open through start, refusing an empty one first.
 */
#include "desktop/open_url.hpp"

namespace zarnik::desktop {

base::Error openUrl(const std::string& url) {
  if (url.empty()) return base::Error::make(base::ErrorCode::cannotOpenAddress);
  return start("xdg-open", {url});
}

}  // namespace zarnik::desktop
