/*
 * Hands the address to url.dll's protocol handler, run by rundll32.
 */
#include "desktop/open_url.hpp"

namespace zarnik::desktop {

base::Error openUrl(const std::string& url) {
  return start("rundll32", {"url.dll,FileProtocolHandler", url});
}

}  // namespace zarnik::desktop
