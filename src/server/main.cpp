// zarnik-server: the tunnel server people run, and the commands that manage its accounts.
#include "server/cli.hpp"

int main(int argc, char** argv) {
  return zarnik::server::runCommandLine(argc, argv);
}
