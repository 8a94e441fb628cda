#pragma once

#include <string>

namespace zarnik::server {

// The operator's commands. Each reads the configuration at `configPath` (and through it the
// accounts file), prints what it did on standard output or what went wrong on standard error,
// and gives the process's exit code.
int checkFiles(const std::string& configPath);
int addAccount(const std::string& configPath, const std::string& name);
int listAccounts(const std::string& configPath);
int disableAccount(const std::string& configPath, const std::string& name);
// `expires`: empty, a duration from now ("30d") or a time ("2026-01-31").
int addToken(const std::string& configPath, const std::string& account, const std::string& expires);
int revokeToken(const std::string& configPath, const std::string& id);
int reserveName(const std::string& configPath, const std::string& account, const std::string& name);

}  // namespace zarnik::server
