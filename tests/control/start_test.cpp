/*
 * Starts the whole app in a temporary directory and checks how starts find each other. A running
 * instance records its address, key included, in app.json; a later start reads that marker, asks
 * the instance to show itself and gives up with errAlreadyRunning. The tests cover the handover, a
 * busy port, markers that lead nowhere, and failures that have to stop a start. A successful
 * result must be kept while its instance is needed, as the tests reach the agent through it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <filesystem>

#include "control/start.hpp"
#include "base/http/http.hpp"
#include "base/io_thread.hpp"
#include "base/json.hpp"
#include "raw_http.hpp"
#include "temp_dir.hpp"

namespace zarnik::control {
namespace {

namespace http = base::http;

// A loopback port that is free at the time of asking.
std::string freeAddress(boost::asio::io_context& io) {
  // The listener is a temporary that closes at the end of this statement, which frees the port for
  // the caller to use.
  return http::endpointText(
      http::listen(io.get_executor(), "127.0.0.1:0").value().local_endpoint());
}

// Reads the marker anew on each call, so a test can compare it before and after a second start.
std::string recordedURL(const testing::TempDir& dir) {
  return std::string(base::parseJSON(dir.read("app.json")).value().at("url").as_string());
}

TEST(ServeApp, SecondStartHandsOverToTheFirst) {
  testing::TempDir dir;
  base::IoThread io;
  std::atomic<int> shown{0};
  control::System first;
  first.show = [&shown] { ++shown; };
  const control::StartPlace place{dir.path(), freeAddress(io.context()), 2};
  const auto one = control::serveApp(io.context(), place, first);
  ASSERT_TRUE(one) << one.error();
  EXPECT_TRUE(one->url.starts_with("http://" + place.address + "/?key="));
  // The address is followed by a key of 26 characters.
  EXPECT_EQ(one->url.size(), std::string("http://" + place.address + "/?key=").size() + 26);
  EXPECT_EQ(recordedURL(dir), one->url);

  bool secondShown = false;
  control::System second;
  second.show = [&secondShown] { secondShown = true; };
  const auto two = control::serveApp(io.context(), place, second);
  ASSERT_FALSE(two);
  // The second start calls the show callback of the first instance, not its own, and leaves the
  // marker as it was.
  EXPECT_TRUE(base::is(two.error(), control::errAlreadyRunning));
  EXPECT_EQ(recordedURL(dir), one->url);
  EXPECT_EQ(shown, 1);
  EXPECT_FALSE(secondShown);

  // Closing removes the marker, so a later start does not look for an instance that has gone.
  one->agent->close();
  EXPECT_FALSE(std::filesystem::exists(dir.file("app.json")));
}

TEST(ServeApp, BusyPortFallsBackToARandomOneAndIsFoundThere) {
  testing::TempDir dir;
  base::IoThread io;
  // Holds the wanted port until the test ends, which forces the app onto another one. The second
  // start is given the same busy address and can learn the real one from app.json alone.
  const auto squatter = http::listen(io.context().get_executor(), "127.0.0.1:0").value();
  const control::StartPlace place{dir.path(), http::endpointText(squatter.local_endpoint()), 2};

  std::atomic<int> shown{0};
  control::System first;
  first.show = [&shown] { ++shown; };
  const auto one = control::serveApp(io.context(), place, first);
  ASSERT_TRUE(one) << one.error();
  EXPECT_FALSE(one->url.starts_with("http://" + place.address + "/"));
  EXPECT_EQ(recordedURL(dir), one->url);

  const auto two = control::serveApp(io.context(), place, {});
  ASSERT_FALSE(two);
  EXPECT_TRUE(base::is(two.error(), control::errAlreadyRunning));
  EXPECT_EQ(shown, 1) << "the first instance was not the one found";
}

TEST(ServeApp, StaleOrForeignMarkersAreIgnored) {
  base::IoThread io;
  // In turn: a loopback port where no instance answers, an address that is not loopback, an
  // address without a key, and text that is not JSON. The first three are wrapped in a proper
  // marker, the last is written as it is. None may block the start, which then replaces the marker
  // with its own.
  for (const std::string url : {"http://127.0.0.1:1/?key=ABC", "http://10.0.0.1:80/?key=ABC",
                                "http://127.0.0.1:1/", "not json"}) {
    testing::TempDir dir;
    dir.write("app.json", url == "not json" ? url : "{\"url\":\"" + url + "\"}");
    EXPECT_EQ(control::askRunning(agent::Store(dir.path())), "") << url;
    const auto s = control::serveApp(io.context(), {dir.path(), freeAddress(io.context()), 1}, {});
    EXPECT_TRUE(s) << url;
    EXPECT_NE(recordedURL(dir), url);
  }
}

TEST(ServeApp, CorruptSettingsStopStartUp) {
  testing::TempDir dir;
  // "[]" is valid JSON but not an object, so the start has to fail on the settings' shape and name
  // the file in the error. Listening on the same address again shows that the port was given back.
  dir.write("config.json", "[]");
  base::IoThread io;
  const control::StartPlace place{dir.path(), freeAddress(io.context()), 1};
  const auto s = control::serveApp(io.context(), place, {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code(), base::ErrorCode::settingsBroken) << s.error();
  EXPECT_EQ(s.error().args().front().text(), dir.file("config.json"));
  EXPECT_TRUE(http::listen(io.context().get_executor(), place.address))
      << "the listener was not released";
}

TEST(ServeApp, AMarkerThatCannotBeWrittenFailsStartUp) {
  testing::TempDir dir;
  // The marker is written under this temporary name, and opening a directory for writing fails
  // with is_a_directory.
  std::filesystem::create_directories(dir.file("app.json.tmp"));  // the write cannot open it
  base::IoThread io;
  const auto s = control::serveApp(io.context(), {dir.path(), freeAddress(io.context()), 1}, {});
  ASSERT_FALSE(s);
  EXPECT_EQ(base::codeOf(s.error()), std::errc::is_a_directory) << s.error();
}

TEST(ServeApp, ShowRouteAnswersThroughTheGuard) {
  testing::TempDir dir;
  base::IoThread io;
  std::atomic<bool> shown{false};
  control::System sys;
  sys.show = [&shown] { shown = true; };
  const control::StartPlace place{dir.path(), freeAddress(io.context()), 1};
  const auto s = control::serveApp(io.context(), place, sys);
  ASSERT_TRUE(s) << s.error();
  const std::string key = s->url.substr(s->url.find("key=") + 4);
  const auto port = static_cast<unsigned short>(std::stoi(place.address.substr(10)));
  const auto res = testing::rawRequest(port, "POST /api/show HTTP/1.1\r\nHost: " + place.address +
                                                 "\r\nCookie: tunnel_ui_" + std::to_string(port) +
                                                 "=" + key + "\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "{}\n");
  EXPECT_EQ(res.header("Cache-Control"), "no-store");
  EXPECT_EQ(res.header("Content-Type"), "application/json");
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace zarnik::control
