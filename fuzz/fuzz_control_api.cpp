// Arbitrary bytes as the body of each control-API route that reads one: every answer is 200 or
// 400 and nothing crashes. Login is left out, since it would reach out to any address it reads.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "control/ui.hpp"

namespace {

using namespace zarnik;

struct Fixture {
  boost::asio::io_context io;
  std::shared_ptr<control::UI> ui;
  Fixture() {
    char pattern[] = "/tmp/zarnik-fuzz-api-XXXXXX";
    auto a = agent::newAgent(mkdtemp(pattern), io.get_executor());
    if (!a) std::abort();
    ui = control::newUi(*a, {});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture f;
  const std::string body(reinterpret_cast<const char*>(data), size);
  for (const char* path : {"/api/tunnels", "/api/lang", "/api/dark", "/api/open"}) {
    base::http::Request req;
    req.msg.method(base::http::bh::verb::post);
    req.msg.target(path);
    req.msg.body() = body;
    req.path = path;
    boost::asio::co_spawn(f.io, f.ui->serveHttp(req),
                          [](std::exception_ptr e, base::http::Response res) {
                            const auto code = static_cast<int>(res.status);
                            if (e || (code != 200 && code != 400)) std::abort();
                          });
    f.io.run();
    f.io.restart();
  }
  return 0;
}
