#pragma once

#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "base/http/file_system.hpp"

namespace zarnik::share {

using base::Error;
namespace fs = base::fs;

// A folder opened so that every later access stays inside it: no name resolves outside the
// folder, neither through ".." nor through a symbolic link, also not when a folder inside is
// swapped for a link while names are being resolved. Links that stay inside are followed.
// Only directories and regular files are opened; anything else (a pipe, a device) is refused.
// Thread-safe; close() may run while other threads open names.
class FolderRoot : public fs::FileSystem {
 public:
  // How names are resolved. `automatic` lets the kernel confine the walk where it can and
  // walks element by element elsewhere; `byElement` always walks (for tests of that path).
  enum class Walk { automatic, byElement };

  // Opens `path` (a link to a folder counts) as a root.
  static base::Result<std::shared_ptr<FolderRoot>> openRoot(std::string_view path,
                                                            Walk walk = Walk::automatic);

  ~FolderRoot() override;
  FolderRoot(const FolderRoot&) = delete;
  FolderRoot& operator=(const FolderRoot&) = delete;

  base::Result<std::unique_ptr<fs::File>> open(std::string_view name) override;

  // Later opens fail with errClosed; files already open stay usable. Safe to repeat.
  Error close();

  struct Impl;  // per operating system

 private:
  explicit FolderRoot(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarnik::share
