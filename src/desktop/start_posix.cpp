#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <future>
#include <system_error>
#include <thread>

#include "desktop/open_url.hpp"

extern char** environ;

namespace zarnik::desktop {

namespace {

// What a child must not inherit from this process: its open files (the loopback listener
// would stay bound for as long as a browser runs), its terminal input, and the signals this
// process blocks or ignores.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&files_);
    posix_spawn_file_actions_addopen(&files_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&files_, 3);
    posix_spawnattr_init(&attr_);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&files_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawn_file_actions_t* files() const { return &files_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t files_;
  posix_spawnattr_t attr_;
};

base::Error spawnError(const std::string& program, std::error_code code) {
  return base::Error::fromCode(code, program + ": " + code.message());
}

}  // namespace

// The child is started on the thread that then waits for it, so that once it runs nothing can
// fail to reap it.
base::Error start(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const SpawnSetup setup;

  std::promise<int> spawned;
  std::future<int> result = spawned.get_future();
  auto run = [&, spawned = std::move(spawned)]() mutable {
    pid_t pid = 0;
    const int rc =
        ::posix_spawnp(&pid, program.c_str(), setup.files(), setup.attr(), argv.data(), environ);
    spawned.set_value(rc);  // the caller's values are not touched after this
    int status = 0;
    while (rc == 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  try {
    std::thread(std::move(run)).detach();
  } catch (const std::system_error& e) {
    return spawnError(program, e.code());
  }
  const int rc = result.get();
  if (rc != 0) return spawnError(program, std::error_code(rc, std::system_category()));
  return {};
}

}  // namespace zarnik::desktop
