// Arbitrary bytes as each settings file: reading must give a value or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/store.hpp"
#include "base/files.hpp"

namespace {

const std::string& dir() {
  static const std::string d = [] {
    char pattern[] = "/tmp/zarnik-fuzz-XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarnik;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const agent::Store s(dir());
  for (const char* name : {"config.json", "ui.json", "tunnels.json"}) {
    if (base::replaceFile(s.path(name), bytes)) return 0;
  }
  s.loadConfig();
  s.loadLang();
  s.loadTunnels();
  return 0;
}
