/*
 * Carries out the operator's commands on the configuration and the accounts file. The commands
 * that change something go through `edit`, which holds the file lock across load, change and save,
 * and prints the report last. `checkFiles` and `listAccounts` only read, so they take no lock.
 * Failures of either kind end in `complain`, which writes to standard error and gives the exit
 * code.
 */
#include "server/commands.hpp"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/clock.hpp"
#include "base/error_text.hpp"
#include "base/files.hpp"
#include "base/format.hpp"
#include "server/accounts_file.hpp"
#include "server/config.hpp"
#include "server/file_lock.hpp"

namespace zarnik::server {

namespace {

constexpr int kFailed = 1;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
}

// Gives the exit code so that a caller can print and leave in one `return`.
int complain(const std::string& text) {
  std::fprintf(stderr, "zarnik-server: %s\n", text.c_str());
  return kFailed;
}

int complain(const Problems& problems) {
  for (const Problem& p : problems) std::fprintf(stderr, "%s\n", describe(p).c_str());
  return kFailed;
}

// Changes the accounts file under its lock: read, `change`, write back, so that two commands
// at once cannot lose each other's change. `change` gives the report, printed once the file
// holds the change.
int edit(const std::string& configPath,
         const std::function<base::Result<std::string>(Accounts&, const Config&)>& change) {
  const auto config = loadConfig(configPath);
  if (!config) return complain(config.error());
  const std::string path = accountsPath(*config);
  const std::string folder = std::filesystem::path(path).parent_path().string();
  // The folder comes before the lock, because the lock file is created inside it. Mode 0700 keeps
  // it to the owner.
  if (base::Error err = base::makeDirs(folder, 0700)) return complain(base::message(err));
  // The lock is on a neighbour, such as `accounts.json.lock`, not on the accounts file itself.
  // `lock` must stay alive until this function returns: its destructor is what lets the next
  // command in.
  auto lock = FileLock::take(path + ".lock");
  if (!lock) return complain(base::message(lock.error()));
  // Loaded only once the lock is held. Read any earlier, the accounts could miss what another
  // command was just writing, and the save below would undo it.
  auto accounts = loadAccounts(path, *config);
  if (!accounts) return complain(accounts.error());
  auto report = change(*accounts, *config);
  // A refused change ends here, before the save, so the file stays as it was even if `accounts`
  // was partly altered in memory.
  if (!report) return complain(base::message(report.error()));
  if (base::Error err = saveAccounts(path, *accounts)) return complain(base::message(err));
  say(*report);
  return 0;
}

// What a change that succeeded reports, or its error.
base::Result<std::string> reportOf(base::Error err, std::string report) {
  // The caller builds the report before the outcome is known; on an error it is simply dropped.
  if (err) return err;
  return report;
}

// Tries a duration first, then a point in time, and gives nothing when the text is neither. `30d`
// becomes `now` plus 30 days, while `2026-01-31` does not depend on `now`.
std::optional<Clock::time_point> expiryOf(const std::string& text, Clock::time_point now) {
  if (const auto span = parseDuration(text)) return now + *span;
  return parseTime(text);
}

// Two items `a` and `b` give `a, b`; an empty list gives `-`, so the printed line is never left
// blank.
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out.empty() ? "-" : out;
}

std::string tokenLine(const Token& t, Clock::time_point now) {
  std::string line = t.id + "  created " + base::rfc3339(t.created);
  if (t.expires) line += ", expires " + base::rfc3339(*t.expires);
  // Revoked is tested before expired, so a token that is both shows as revoked. The expiry moment
  // itself already counts as expired.
  if (t.revoked) return line + ", revoked";
  if (t.expires && now >= *t.expires) return line + ", expired";
  return line;
}

// Shows the limits in force: the configuration's, with the account's own laid over them. `(own)`
// marks a value that the account sets itself and that a change to the configuration will not move.
std::string limitsLine(const Account& a, const Config& config) {
  const AccountLimits in = applied(config.limits, a.limits);
  std::string line;
  for (const LimitKey& k : kLimitKeys) {
    if (!line.empty()) line += ", ";
    line += std::string(k.key) + " " + std::to_string(in.*k.value);
    if (a.limits.*k.override) line += " (own)";
  }
  return line;
}

void printAccount(const Account& a, const Config& config, Clock::time_point now) {
  say(a.name);
  say(std::string("  status:  ") + (a.disabled ? "disabled" : "active"));
  if (a.tokens.empty()) say("  tokens:  -");
  // Only the first token carries the label; the others get 11 spaces, the label's width, so that
  // the ids line up.
  for (std::size_t i = 0; i < a.tokens.size(); ++i) {
    say((i == 0 ? "  tokens:  " : "           ") + tokenLine(a.tokens[i], now));
  }
  say("  names:   " + join(a.names));
  say("  domains: " + join(a.domains));
  say("  limits:  " + limitsLine(a, config));
}

}  // namespace

// The accounts are judged against the configuration just loaded, so a wrong configuration stops
// the check before the accounts file is read.
int checkFiles(const std::string& configPath) {
  const auto config = loadConfig(configPath);
  if (!config) return complain(config.error());
  say(configPath + ": ok");
  const std::string path = accountsPath(*config);
  const auto accounts = loadAccounts(path, *config);
  if (!accounts) return complain(accounts.error());
  say(base::format("%s: ok, %d accounts", {path, accounts->list().size()}));
  return 0;
}

int addAccount(const std::string& configPath, const std::string& name) {
  return edit(configPath, [&name](Accounts& accounts, const Config&) {
    return reportOf(accounts.add(name), "account " + name + " added");
  });
}

int listAccounts(const std::string& configPath) {
  const auto config = loadConfig(configPath);
  if (!config) return complain(config.error());
  const auto accounts = loadAccounts(accountsPath(*config), *config);
  if (!accounts) return complain(accounts.error());
  if (accounts->list().empty()) say("no accounts");
  for (const Account& a : accounts->list()) printAccount(a, *config, Clock::now());
  return 0;
}

int disableAccount(const std::string& configPath, const std::string& name) {
  return edit(configPath, [&name](Accounts& accounts, const Config&) {
    return reportOf(accounts.disable(name), "account " + name + " disabled");
  });
}

// The expiry is worked out before `edit`, so a bad `--expires` is refused without creating the
// folder or waiting for the lock. Creation and expiry count from the same `now`: `12h` given at
// 10:00:00.7 yields 10:00:00 and 22:00:00.
int addToken(const std::string& configPath, const std::string& account,
             const std::string& expires) {
  // Whole seconds: the file and the list show times a person reads.
  const Clock::time_point now = std::chrono::floor<std::chrono::seconds>(Clock::now());
  // Stays empty when no expiry was asked for, which the report words as `never expires`.
  std::optional<Clock::time_point> until;
  if (!expires.empty()) {
    until = expiryOf(expires, now);
    if (!until) {
      return complain(base::format(
          "--expires %q: give a duration such as 30d or 12h, or a date such as 2026-01-31",
          {expires}));
    }
  }
  return edit(configPath, [&](Accounts& accounts, const Config&) -> base::Result<std::string> {
    // The secret leaves this function only inside the report, which `edit` prints after the save.
    // If saving fails, no token is shown that the file does not hold.
    auto issued = accounts.addToken(account, now, until);
    if (!issued) return issued.error();
    // The token alone on the last line, for scripts; it is never shown again.
    return "token " + issued->id + " added to account " + account + ", " +
           (until ? "expires " + base::rfc3339(*until) : "never expires") +
           "\nThe token is shown only now; give it to the account's owner:\n" + issued->secret;
  });
}

int revokeToken(const std::string& configPath, const std::string& id) {
  return edit(configPath, [&id](Accounts& accounts, const Config&) -> base::Result<std::string> {
    auto account = accounts.revokeToken(id);
    // The lookup is by token id alone; the result names the account that held it, for the report.
    if (!account) return account.error();
    return "token " + id + " of account " + *account + " revoked";
  });
}

int reserveName(const std::string& configPath, const std::string& account,
                const std::string& name) {
  // Passes the configuration on, unlike the other changes, because whether a name may be reserved
  // also depends on it.
  return edit(configPath, [&](Accounts& accounts, const Config& config) {
    return reportOf(accounts.reserveName(account, name, config),
                    "name " + name + " reserved for account " + account);
  });
}

}  // namespace zarnik::server
