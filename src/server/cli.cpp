/*
 * Turns the command line into one call of an operator command. Every leaf subcommand is built by
 * `command`, which binds its options to fields of a single shared `Request` and stores the
 * function to run there. Parsing therefore only fills the `Request`; `runCommandLine` calls `run`
 * once the whole line has been accepted. The `Request` has to outlive the parse, since the options
 * and callbacks hold references to it.
 */
#include "server/cli.hpp"

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

#include "base/version.hpp"
#include "server/commands.hpp"

namespace zarnik::server {

namespace {

// Kept apart from the 1 that a failed command gives, so a script can tell a mistyped line from a
// command that did not succeed.
constexpr int kUsageError = 2;

// What the parsed command line asks for, filled by the callback of the command given.
struct Request {
  // The commands share these fields. That works because one command is chosen per run, so two of
  // them never fill the same field.
  std::string config;
  std::string account;
  std::string name;
  std::string id;
  std::string expires;
  std::function<int()> run;
};

// Gives back the subcommand so that the caller can hang its own arguments on it; `--config` is
// added here because each command needs it.
CLI::App* command(CLI::App& parent, const std::string& name, const std::string& help, Request& r,
                  std::function<int()> run) {
  CLI::App* sub = parent.add_subcommand(name, help);
  sub->add_option("--config", r.config, "configuration file (TOML)")->required();
  // Only stores the function. The work waits until parsing is over, so a command never runs on a
  // line that is later refused.
  sub->callback([&r, run = std::move(run)] { r.run = run; });
  return sub;
}

void addAccountCommands(CLI::App& app, Request& r) {
  CLI::App* account = app.add_subcommand("account", "add, list or disable accounts");
  // Without this, a bare `account` would parse well and leave `run` empty. The other groups and
  // the top level ask for a subcommand for the same reason.
  account->require_subcommand(1);
  command(*account, "add", "add an account", r, [&r] { return addAccount(r.config, r.name); })
      ->add_option("NAME", r.name, "the account's name (a-z, 0-9, '-')")
      ->required();
  command(*account, "list", "list the accounts, their tokens, names and limits", r,
          [&r] { return listAccounts(r.config); });
  command(*account, "disable", "refuse every token of an account", r,
          [&r] { return disableAccount(r.config, r.name); })
      ->add_option("NAME", r.name, "the account's name")
      ->required();
}

void addTokenCommands(CLI::App& app, Request& r) {
  CLI::App* token = app.add_subcommand("token", "add or revoke tokens");
  token->require_subcommand(1);
  CLI::App* add = command(*token, "add", "make a token; it is printed alone on the last line", r,
                          [&r] { return addToken(r.config, r.account, r.expires); });
  add->add_option("ACCOUNT", r.account, "the account the token opens")->required();
  // Not required: when it is left out, `expires` stays empty and the token is made without an end.
  add->add_option("--expires", r.expires,
                  "a duration from now (30d, 12h) or a date or time (2026-01-31)");
  command(*token, "revoke", "refuse a token from now on", r,
          [&r] { return revokeToken(r.config, r.id); })
      ->add_option("ID", r.id, "the token's id, as account list shows it")
      ->required();
}

void addNameCommands(CLI::App& app, Request& r) {
  CLI::App* name = app.add_subcommand("name", "reserve tunnel names");
  name->require_subcommand(1);
  CLI::App* reserve = command(*name, "reserve", "keep a tunnel name for one account", r,
                              [&r] { return reserveName(r.config, r.account, r.name); });
  // Positional arguments fill in the order they are added, so `name reserve alice blog` gives
  // account `alice` and name `blog`.
  reserve->add_option("ACCOUNT", r.account, "the account")->required();
  reserve->add_option("NAME", r.name, "the name (a-z, 0-9, '-')")->required();
}

}  // namespace

int runCommandLine(int argc, char** argv) {
  CLI::App app("zarnik-server: the tunnel server of Zarnik", "zarnik-server");
  app.set_version_flag("--version", "zarnik-server " + std::string(base::kVersion));
  app.require_subcommand(1);
  Request r;
  command(app, "check", "check the configuration and the accounts file", r,
          [&r] { return checkFiles(r.config); });
  addAccountCommands(app, r);
  addTokenCommands(app, r);
  addNameCommands(app, r);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // `--help` and `--version` also arrive as a ParseError, and `exit` prints their text and gives
    // 0. The library's other codes are folded into the one usage code.
    const int code = app.exit(e);
    return code == 0 ? 0 : kUsageError;
  }
  // Set by now: a parse that succeeds has passed through exactly one leaf command's callback.
  return r.run();
}

}  // namespace zarnik::server
