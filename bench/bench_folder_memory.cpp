// The memory that visitors of a shared folder cost when they ask and never read: 1,000
// visitors each asking for four overlapping megabyte ranges of an 8 MiB file, then for four
// separate ones, then 1,000 asking for the whole file. For each round the process's resident size
// and heap in use are printed idle, while the visitors stall, and after they all left. Last, the
// speed of whole-file downloads against reading the file directly.

#include <malloc.h>
#include <sys/resource.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error_text.hpp"
#include "share/folder_share.hpp"
#include "base/heap.hpp"
#include "base/io_thread.hpp"
#include "base/http/loopback_gate.hpp"

namespace {

using namespace zarnik;
namespace asio = boost::asio;
using asio::ip::tcp;

constexpr int kVisitors = 1000;
constexpr std::size_t kFileSize = 8 << 20;

struct Memory {
  double residentMiB = 0;
  double heapMiB = 0;
};

Memory memoryNow() {
  std::ifstream status("/proc/self/status");
  std::string line;
  Memory m;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) m.residentMiB = std::stod(line.substr(6)) / 1024;
  }
  m.heapMiB = static_cast<double>(mallinfo2().uordblks) / (1 << 20);
  return m;
}

// Waits until the resident size stops moving (the server has reacted to what the visitors
// did) for longer than the program's heap trimming takes to come round, at most 30 seconds; a
// benchmark may wait, a test may not.
Memory settled() {
  Memory last = memoryNow();
  for (int quiet = 0, i = 0; quiet < 15 && i < 150; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Memory now = memoryNow();
    quiet = now.residentMiB - last.residentMiB < 0.5 && last.residentMiB - now.residentMiB < 0.5
                ? quiet + 1
                : 0;
    last = now;
  }
  return last;
}

void print(const char* phase, const Memory& m) {
  std::printf("  %-34s %8.1f MiB resident %8.1f MiB heap in use\n", phase, m.residentMiB,
              m.heapMiB);
}

void round(const char* title, unsigned short port, const std::string& extraHeader) {
  std::printf("%s\n", title);
  print("idle", settled());
  asio::io_context client;
  std::vector<tcp::socket> visitors;
  std::vector<base::DialRecord> records;  // as the tunnel's forwarder holds them
  visitors.reserve(kVisitors);
  const std::string request = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeader + "\r\n";
  for (int i = 0; i < kVisitors; ++i) {
    tcp::socket& s = visitors.emplace_back(client);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    records.emplace_back(s.local_endpoint(), s.remote_endpoint());
    asio::write(s, asio::buffer(request));
  }
  print("while 1000 visitors never read", settled());
  records.clear();
  for (auto& s : visitors) {
    boost::system::error_code ignored;
    s.close(ignored);
  }
  visitors.clear();
  print("after the visitors left", settled());
}

// MiB per second of `rounds` reads of the whole file, through `read`.
template <typename Read>
double speed(int rounds, Read read) {
  const auto start = std::chrono::steady_clock::now();
  std::size_t total = 0;
  for (int i = 0; i < rounds; ++i) total += read();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return static_cast<double>(total) / (1 << 20) / took.count();
}

void throughput(unsigned short port, const std::string& path) {
  constexpr int kRounds = 32;
  std::vector<char> buf(1 << 16);
  const double direct = speed(kRounds, [&] {
    std::ifstream in(path, std::ios::binary);
    std::size_t n = 0;
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
      n += static_cast<std::size_t>(in.gcount());
    }
    return n;
  });
  const double served = speed(kRounds, [&] {
    asio::io_context client;
    tcp::socket s(client);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    const base::DialRecord record(s.local_endpoint(), s.remote_endpoint());
    asio::write(s, asio::buffer(std::string_view(
                       "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")));
    std::size_t n = 0;
    boost::system::error_code ec;
    while (!ec) n += s.read_some(asio::buffer(buf), ec);
    return n;
  });
  std::printf(
      "whole-file downloads: %.0f MiB/s served, %.0f MiB/s reading the file directly "
      "(ratio %.2f)\n",
      served, direct, served / direct);
}

void allowManyFiles() {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace

int main() {
  allowManyFiles();
  std::string pattern = (std::filesystem::temp_directory_path() / "zarnik-bench-XXXXXX").string();
  const std::string dir = mkdtemp(pattern.data());
  {
    std::string content(kFileSize, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    std::ofstream(dir + "/big.bin", std::ios::binary) << content;
  }
  base::IoThread io;
  base::keepHeapTrimmed(io.context());  // as the program does
  const auto served = share::serveFolder(io.context().get_executor(), dir);
  if (!served) {
    std::fprintf(stderr, "serveFolder: %s\n", base::message(served.error()).c_str());
    return 1;
  }
  const std::string& address = served->address;
  const auto port = static_cast<unsigned short>(std::stoi(address.substr(address.rfind(':') + 1)));
  round("four overlapping 1 MiB ranges of an 8 MiB file", port,
        "Range: bytes=0-1048575,0-1048575,0-1048575,0-1048575\r\n");
  round("four separate 1 MiB ranges of an 8 MiB file", port,
        "Range: bytes=0-1048575,2097152-3145727,4194304-5242879,6291456-7340031\r\n");
  round("the whole 8 MiB file", port, "");
  throughput(port, dir + "/big.bin");
  served->stop();
  std::filesystem::remove_all(dir);
  return 0;
}
