/*
 * Runs the built program as a child process whose standard output goes into a pipe. The
 * constructor forks and starts it, firstLine reads the pipe byte by byte, and wait polls until the
 * child is reaped and then sets ended_, so that the destructor kills only a child not yet reaped.
 */
#include "program.hpp"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace zarnik::testing {

Program::Program(const std::string& home) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    setenv("HOME", home.c_str(), 1);
    execl(ZARNIK_BINARY, "zarnik", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must drop its own write end: while it stayed open, a child that ended silently
  // would not end the pipe, and firstLine would sit out its ten seconds.
  close(fds[1]);
  out_ = fds[0];
}

Program::~Program() {
  if (!ended_) {
    signal(SIGKILL);
    wait(5);
  }
  close(out_);
}

std::string Program::firstLine() {
  std::string line;
  char c;
  pollfd p{out_, POLLIN, 0};
  while (poll(&p, 1, 10'000) > 0 && read(out_, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

int Program::wait(int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

void Program::signal(int sig) {
  kill(pid_, sig);
}

}  // namespace zarnik::testing
