#pragma once

#include <sys/types.h>

#include <string>

namespace zarnik::testing {

// The zarnik program started with its own home folder; killed at the end if still running.
class Program {
 public:
  explicit Program(const std::string& home);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The first line the program prints, or empty when it ended without printing one.
  std::string firstLine();
  // Waits for the end and gives the exit code (-1 after a signal or a time-out).
  int wait(int seconds = 10);
  void signal(int sig);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool ended_ = false;
};

}  // namespace zarnik::testing
