#pragma once

namespace zarnik::server {

// Parses the command line, runs the command it names and gives the exit code: 0 done, 1 the
// command failed, 2 the command line itself is wrong.
int runCommandLine(int argc, char** argv);

}  // namespace zarnik::server
