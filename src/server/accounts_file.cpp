/*
 * Loads the accounts file through decodeAccounts and saves it through encodeAccounts, making its
 * folder first.
 */
#include "server/accounts_file.hpp"

#include <filesystem>

#include "base/error_text.hpp"
#include "base/files.hpp"
#include "server/accounts_json.hpp"

namespace zarnik::server {

std::string accountsPath(const Config& config) {
  return statePath(config, config.accountsFile);
}

Checked<Accounts> loadAccounts(const std::string& path, const Config& config) {
  const auto bytes = base::readFile(path);
  if (!bytes) {
    // Only a missing file counts as no accounts. Other read errors are reported, so that an
    // unreadable file is not taken for an empty one.
    if (base::isNotFound(bytes.error())) return Accounts();
    return Problems{{path, 0, "", "cannot read: " + base::codeOf(bytes.error()).message()}};
  }
  return decodeAccounts(*bytes, path, config);
}

base::Error saveAccounts(const std::string& path, const Accounts& accounts) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  // A bare file name has no folder to make.
  if (!folder.empty()) {
    if (base::Error err = base::makeDirs(folder, 0700)) return err;
  }
  return base::replaceFile(path, encodeAccounts(accounts));
}

}  // namespace zarnik::server
