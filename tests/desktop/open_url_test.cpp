#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "base/error_text.hpp"
#include "desktop/open_url.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace zarnik::desktop {
namespace {

// A stand-in for xdg-open, first on PATH. It reports what it inherited, hands its arguments
// through the pipe "args" and then stays until the test writes to the pipe "hold": while it
// stays, openUrl must already have returned. Perl (always on Debian) rather than the shell,
// which clears its blocked signals as it starts.
constexpr const char* kOpener = R"pl(#!/usr/bin/perl
use strict;
use File::Basename;
my $dir = dirname($0);
open(my $status, '<', '/proc/self/status') or die;
my ($blocked) = grep { /^SigBlk/ } <$status>;
close($status);
my $leak = $ENV{LEAK_FD} // '';
my $leaked = length($leak) && -e "/proc/self/fd/$leak" ? 'yes' : 'no';
open(my $out, '>', "$dir/inherited") or die;
print $out 'stdin=' . readlink('/proc/self/fd/0') . "\nleaked=$leaked\n$blocked";
close($out);
open(my $args, '>', "$dir/args") or die;
print $args map { "$_\0" } @ARGV;
close($args);
open(my $hold, '<', "$dir/hold") or die;
1 while <$hold>;
)pl";

std::string readAll(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(fd);
  return out;
}

std::vector<std::string> splitNul(const std::string& s) {
  std::vector<std::string> parts;
  for (std::size_t start = 0, end; (end = s.find('\0', start)) != std::string::npos;
       start = end + 1) {
    parts.push_back(s.substr(start, end - start));
  }
  return parts;
}

class OpenURLTest : public ::testing::Test {
 protected:
  OpenURLTest() {
    dir_.write("xdg-open", kOpener);
    ::chmod(dir_.file("xdg-open").c_str(), 0755);
    ::mkfifo(dir_.file("args").c_str(), 0600);
    ::mkfifo(dir_.file("hold").c_str(), 0600);
    env_.set("PATH", (dir_.path() + ":" + std::getenv("PATH")).c_str());
  }

  struct Opened {
    base::Error err;
    bool returnedFirst = false;  // before the opener was let go
    std::vector<std::string> args;
  };

  // openUrl on a thread of its own, so that one that waits for the opener fails the test
  // instead of hanging it: the opener is let go either way.
  Opened open(const std::string& url) {
    auto call = std::async(std::launch::async, [&] { return openUrl(url); });
    Opened o;
    o.returnedFirst = call.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (o.returnedFirst) {
      o.err = call.get();
      if (o.err) return o;
    }
    o.args = splitNul(readAll(dir_.file("args")));
    ::close(::open(dir_.file("hold").c_str(), O_WRONLY | O_CLOEXEC));
    if (!o.returnedFirst) o.err = call.get();
    return o;
  }

  testing::TempDir dir_;
  testing::ScopedEnv env_;
};

TEST_F(OpenURLTest, TheAddressReachesTheOpenerAsOneArgumentAndOpenURLDoesNotWaitForIt) {
  const std::string urls[] = {
      "http://127.0.0.1:47040/?key=abc",
      "https://example.com/a b/\"quoted\" 'single'",
      "https://example.com/;rm -rf ~;$(id) `id` | cat > x & echo",
      "http://localhost:8080/\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB?q=*&r=\\n",
  };
  for (const std::string& url : urls) {
    const Opened o = open(url);
    EXPECT_TRUE(o.returnedFirst) << "OpenURL waited for the opener to end: " << url;
    EXPECT_FALSE(o.err) << o.err;
    EXPECT_EQ(o.args, std::vector<std::string>{url});
  }
}

// A browser started from here must not keep this program's sockets (the loopback port would
// stay taken after the program ends), nor its terminal or its blocked signals.
TEST_F(OpenURLTest, TheOpenerInheritsNoFilesNoTerminalAndNoBlockedSignals) {
  int leak[2];
  ASSERT_EQ(::pipe(leak), 0);  // without close-on-exec, as Asio opens its sockets
  env_.set("LEAK_FD", std::to_string(leak[0]).c_str());
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t old;
  ::pthread_sigmask(SIG_BLOCK, &term, &old);

  const Opened o = open("http://127.0.0.1:47040/");
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(leak[0]);
  ::close(leak[1]);
  ASSERT_FALSE(o.err) << o.err;
  EXPECT_EQ(dir_.read("inherited"), "stdin=/dev/null\nleaked=no\nSigBlk:\t0000000000000000\n");
}

TEST_F(OpenURLTest, AnOpenerThatCannotStartIsAnErrorAndAnEmptyAddressIsRefused) {
  EXPECT_EQ(openUrl("").code(), base::ErrorCode::cannotOpenAddress);
  env_.set("PATH", dir_.file("nothing-here").c_str());
  const base::Error err = openUrl("http://127.0.0.1:47040/");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.systemCode(), std::errc::no_such_file_or_directory);
  EXPECT_NE(base::message(err).find("xdg-open"), std::string::npos) << err;
}

}  // namespace
}  // namespace zarnik::desktop
