#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "base/http/http.hpp"
#include "base/io_thread.hpp"
#include "base/json.hpp"
#include "desktop_app.hpp"
#include "devserver/devserver.hpp"
#include "scoped_env.hpp"
#include "tray_watcher.hpp"
#include "x_screen.hpp"

namespace zarnik::testing {
namespace {

namespace bj = boost::json;
using Win = XScreen::Win;

constexpr std::uint32_t kLight = 0xf6f7f8;
constexpr std::uint32_t kDark = 0x101214;
// The requests view's item in the page's sidebar, from the window's corner.
constexpr struct {
  int x;
  int y;
} kRequestsNav{84, 212}, kSettingsNav{84, 644}, kThemeChooser{650, 577}, kSidebar{40, 560},
    kArchiveButton{875, 97};

// One watcher for the whole run: the bus name is the panel's, and a panel outlives programs.
TrayWatcher& tray() {
  static TrayWatcher watcher;
  return watcher;
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override { tray().forget(); }

  // Starts the program and waits until it serves.
  DesktopApp& start() {
    app_ = std::make_unique<DesktopApp>(home_);
    EXPECT_TRUE(app_->serving()) << "the program never wrote app.json";
    return *app_;
  }

  // The one main window, once it is there.
  Win window() {
    Win found = 0;
    EXPECT_TRUE(eventually([&] {
      const auto all = x_.windows("Zarnik");
      if (all.size() != 1) return false;
      found = all[0];
      return x_.frame(found).width > 0;
    })) << "no window titled Zarnik";
    return found;
  }

  bool noWindow() {
    return eventually([&] { return x_.windows("Zarnik").empty(); });
  }

  // The header bar's colour, away from its title and buttons.
  std::uint32_t titleBar(Win w) {
    const XScreen::Rect r = x_.frame(w);
    return x_.pixel(r.x + 40, r.y + 8);
  }

  void post(const std::string& path, const std::string& body = "") {
    const RawResponse res = app_->call("POST", path, body);
    EXPECT_EQ(res.status, 200) << path << ": " << res.body;
  }

  // Asks for the dark theme and the window while the browser's network process is stopped, so
  // that the page cannot load, and expects `pixel` to read `want` meanwhile.
  void showDarkWhileThePageCannotLoad(Win& w, const std::function<std::uint32_t()>& pixel,
                                      std::uint32_t want);

  // Quits from the page and waits for the end.
  void quit() {
    post("/api/quit");
    EXPECT_EQ(app_->program().wait(20), 0);
  }

  TempDir home_;
  XScreen x_;
  std::unique_ptr<DesktopApp> app_;
};

TEST_F(DesktopTest, TheWindowIsTitledCentredAtItsSizeAndKeepsItsMinimum) {
  start();
  const Win w = window();
  const XScreen::Rect r = x_.frame(w);
  const XScreen::Rect screen = x_.size();
  EXPECT_EQ(r.width, 1080);
  EXPECT_EQ(r.height, 720);
  EXPECT_NEAR(r.x, (screen.width - r.width) / 2.0, 1);
  EXPECT_NEAR(r.y, (screen.height - r.height) / 2.0, 1);

  // The page's local storage (its theme) lives in the user's data folder, the browser's cache
  // in the cache folder, so that both outlive the window and the program.
  EXPECT_TRUE(eventually([&] {
    return std::filesystem::is_directory(home_.file(".local/share/tunnel-app")) &&
           std::filesystem::is_directory(home_.file(".cache/tunnel-app"));
  }));

  x_.resize(w, 300, 200);
  EXPECT_TRUE(eventually([&] { return x_.frame(w).width != 1080; }));
  EXPECT_EQ(x_.frame(w).width, 560);
  EXPECT_EQ(x_.frame(w).height, 420);
  quit();
}

TEST_F(DesktopTest, ClosingTheWindowKeepsTheProgramAndAnOnlineTunnel) {
  base::IoThread io;
  devserver::Options options;
  options.tokens.push_back({"tok", {}, {}});
  auto server = devserver::Server::start(io.context().get_executor(), options).value();
  auto site = base::http::listen(io.context().get_executor(), "127.0.0.1:0").value();

  start();
  const Win first = window();
  post("/api/login", bj::serialize(bj::object{{"server", server->serverURL()}, {"token", "tok"}}));
  post("/api/tunnels",
       bj::serialize(bj::object{{"kind", "http"},
                                {"target", std::to_string(site.local_endpoint().port())},
                                {"name", "site"},
                                {"start", true}}));
  const auto online = [&] {
    const bj::value s = app_->state();
    return s.is_object() && s.at("tunnels").as_array().size() == 1 &&
           s.at("tunnels").at(0).at("state") == "online";
  };
  ASSERT_TRUE(eventually(online));

  x_.close(first);
  ASSERT_TRUE(noWindow());
  EXPECT_TRUE(online());
  EXPECT_TRUE(std::filesystem::exists(home_.file(".tunnel/app.json")));
  ASSERT_TRUE(tray().waitItem());
  EXPECT_TRUE(tray().itemAlive());

  for (int i = 0; i < 3; ++i) post("/api/show");
  window();
  EXPECT_FALSE(eventually([&] { return x_.windows("Zarnik").size() > 1; }, 2))
      << "several shows opened several windows";
  quit();
}

TEST_F(DesktopTest, ShowRestoresAMinimisedWindowAndMakesItActive) {
  start();
  const Win w = window();
  x_.minimise(w);
  ASSERT_TRUE(eventually([&] { return x_.minimised(w); }));
  post("/api/show");
  EXPECT_TRUE(eventually([&] { return !x_.minimised(w) && x_.active() == w; }));
  EXPECT_EQ(x_.windows("Zarnik").size(), 1u);
  quit();
}

TEST_F(DesktopTest, TheTitleBarFollowsThePagesTheme) {
  start();
  const Win w = window();
  EXPECT_TRUE(eventually([&] { return titleBar(w) == kLight; })) << std::hex << titleBar(w);
  post("/api/dark", R"({"dark":true})");
  EXPECT_TRUE(eventually([&] { return titleBar(w) == kDark; })) << std::hex << titleBar(w);
  post("/api/dark", R"({"dark":false})");
  EXPECT_TRUE(eventually([&] { return titleBar(w) == kLight; })) << std::hex << titleBar(w);
  quit();
}

TEST_F(DesktopTest, ThePagesDarkThemeDarkensTheTitleBarOfEveryNewWindow) {
  ScopedEnv env;
  env.set("GTK_THEME", "Adwaita:dark");  // the page's "system" theme then reads as dark
  start();
  Win w = window();
  EXPECT_TRUE(eventually([&] { return titleBar(w) == kDark; })) << std::hex << titleBar(w);
  x_.close(w);
  ASSERT_TRUE(noWindow());
  post("/api/dark", R"({"dark":true})");
  post("/api/show");
  w = window();
  EXPECT_TRUE(eventually([&] { return titleBar(w) == kDark; })) << std::hex << titleBar(w);
  quit();
}

// Stops processes until it is destroyed.
class Stopped {
 public:
  explicit Stopped(std::vector<pid_t> pids) : pids_(std::move(pids)) {
    for (pid_t pid : pids_) ::kill(pid, SIGSTOP);
  }
  ~Stopped() {
    for (pid_t pid : pids_) ::kill(pid, SIGCONT);
  }
  Stopped(const Stopped&) = delete;
  Stopped& operator=(const Stopped&) = delete;

 private:
  std::vector<pid_t> pids_;
};

void DesktopTest::showDarkWhileThePageCannotLoad(Win& w, const std::function<std::uint32_t()>& pixel,
                                                 std::uint32_t want) {
  const std::vector<pid_t> network = processesNamed("WebKitNetworkPr", app_->program().pid());
  ASSERT_EQ(network.size(), 1u) << "the browser's network process is not there";
  const Stopped held(network);
  post("/api/dark", R"({"dark":true})");
  post("/api/show");
  w = window();
  EXPECT_TRUE(eventually([&] { return pixel() == want; })) << std::hex << pixel();
}

// The page cannot tell its own theme while its browser's network process is stopped, so the
// new window's title bar shows the flag sent while no window was open, and only that.
TEST_F(DesktopTest, ADarkFlagSentWhileNoWindowIsOpenColoursTheNextWindow) {
  start();
  Win w = window();
  EXPECT_TRUE(eventually([&] { return titleBar(w) == kLight; })) << std::hex << titleBar(w);
  x_.close(w);
  ASSERT_TRUE(noWindow());
  ASSERT_NO_FATAL_FAILURE(showDarkWhileThePageCannotLoad(w, [&] { return titleBar(w); }, kDark));
  // Let go, the page (light) sends its own flag.
  EXPECT_TRUE(eventually([&] { return titleBar(w) == kLight; })) << std::hex << titleBar(w);
  quit();
}

// While the page cannot load (its browser's network process is stopped), the window shows a
// loading state on the theme's background instead of a blank page, and the page once it loads.
TEST_F(DesktopTest, TheWindowShowsALoadingStateInTheThemesColourUntilThePageLoads) {
  constexpr std::uint32_t kDarkPage = 0x08090b;
  start();
  Win w = window();
  x_.close(w);
  ASSERT_TRUE(noWindow());
  const auto pageArea = [&] {
    const XScreen::Rect r = x_.frame(w);
    return x_.pixel(r.x + r.width / 2, r.y + r.height * 7 / 8);
  };
  ASSERT_NO_FATAL_FAILURE(showDarkWhileThePageCannotLoad(w, pageArea, kDarkPage));
  // Let go, the (light) page loads, paints and sends its own flag.
  EXPECT_TRUE(eventually([&] { return titleBar(w) == kLight && pageArea() != kDarkPage; }))
      << std::hex << titleBar(w) << " " << pageArea();
  quit();
}

// The theme chosen on the page is kept by the page's browser storage: after a restart the new
// window's page and title bar are dark from the start.
TEST_F(DesktopTest, TheDarkThemeChosenOnThePageOutlivesARestart) {
  base::IoThread io;
  devserver::Options options;
  options.tokens.push_back({"tok", {}, {}});
  auto server = devserver::Server::start(io.context().get_executor(), options).value();

  start();
  Win w = window();
  post("/api/login", bj::serialize(bj::object{{"server", server->serverURL()}, {"token", "tok"}}));
  EXPECT_TRUE(eventually([&] { return titleBar(w) == kLight; })) << std::hex << titleBar(w);
  const XScreen::Rect r = x_.frame(w);
  // The first click only gives the window the focus.
  x_.click(r.x + kSettingsNav.x, r.y + kSettingsNav.y);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  x_.click(r.x + kSettingsNav.x, r.y + kSettingsNav.y);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // "Qorong'i", the third of the chooser's choices.
  x_.click(r.x + kThemeChooser.x, r.y + kThemeChooser.y);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (const char* key : {"Down", "Down", "Return"}) x_.key(key);
  EXPECT_TRUE(eventually([&] { return titleBar(w) == kDark; })) << std::hex << titleBar(w);
  quit();

  start();
  w = window();
  const auto sidebar = [&] {
    const XScreen::Rect at = x_.frame(w);
    return x_.pixel(at.x + kSidebar.x, at.y + kSidebar.y);
  };
  EXPECT_TRUE(eventually([&] { return sidebar() == kDark && titleBar(w) == kDark; }))
      << std::hex << sidebar() << " " << titleBar(w);
  quit();
}

TEST_F(DesktopTest, TheTrayStartsInTheSavedLanguageAndTheLastQuickChangeWins) {
  home_.write(".tunnel/ui.json", R"({"lang":"ru"})");
  start();
  ASSERT_TRUE(tray().waitItem());
  EXPECT_TRUE(eventually([&] {
    return tray().labels() == std::vector<std::string>{"Открыть", "Выйти (туннели закроются)"};
  }));
  EXPECT_EQ(tray().title(), "Zarnik");
  for (const char* lang : {"uz", "ru", "en"}) {
    post("/api/lang", bj::serialize(bj::object{{"lang", lang}}));
  }
  EXPECT_TRUE(eventually([&] {
    return tray().labels() == std::vector<std::string>{"Open", "Quit (closes the tunnels)"};
  }));
  quit();
}

TEST_F(DesktopTest, TheTraysOpenItemAndMiddleClickBringTheWindowBack) {
  start();
  ASSERT_TRUE(tray().waitItem());
  const Win first = window();
  x_.close(first);
  ASSERT_TRUE(noWindow());
  tray().click(0);
  const Win second = window();
  x_.close(second);
  ASSERT_TRUE(noWindow());
  tray().secondaryActivate();
  window();
  quit();
}

// Every way to end takes the window, the tray icon and app.json with it, with exit code 0.
TEST_F(DesktopTest, TheTraysQuitItemThePageAndSignalsEndTheProgram) {
  struct Way {
    const char* name;
    std::function<void()> end;
  };
  const Way ways[] = {
      {"the tray's quit item", [] { tray().click(1); }},
      {"the page's quit", [this] { post("/api/quit"); }},
      {"SIGTERM", [this] { app_->program().signal(SIGTERM); }},
      {"SIGINT", [this] { app_->program().signal(SIGINT); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    tray().forget();
    start();
    ASSERT_TRUE(tray().waitItem());
    window();
    ASSERT_TRUE(eventually([&] { return tray().labels().size() == 2; }));
    way.end();
    EXPECT_EQ(app_->program().wait(20), 0);
    EXPECT_FALSE(std::filesystem::exists(home_.file(".tunnel/app.json")));
    EXPECT_TRUE(noWindow());
    EXPECT_FALSE(tray().itemAlive());
  }
}

TEST_F(DesktopTest, ASecondStartEndsAtOnceAndRaisesTheWindow) {
  start();
  const Win w = window();
  x_.minimise(w);
  ASSERT_TRUE(eventually([&] { return x_.minimised(w); }));
  Program second(home_.path());
  EXPECT_EQ(second.wait(3), 0);
  EXPECT_TRUE(eventually([&] { return !x_.minimised(w) && x_.active() == w; }));

  x_.close(w);
  ASSERT_TRUE(noWindow());
  Program third(home_.path());
  EXPECT_EQ(third.wait(3), 0);
  const Win again = window();
  EXPECT_TRUE(eventually([&] { return x_.active() == again; }));
  quit();
}

TEST_F(DesktopTest, BrokenSettingsShowTheErrorAndEndWithCodeOne) {
  home_.write(".tunnel/config.json", "{broken");
  Program program(home_.path());
  XScreen::Win dialog = 0;
  ASSERT_TRUE(eventually([&] {
    const auto all = x_.dialogs("Zarnik");
    if (all.empty()) return false;
    dialog = all[0];
    return true;
  })) << "no error dialog";
  EXPECT_TRUE(x_.windows("Zarnik").empty());
  x_.close(dialog);
  EXPECT_EQ(program.wait(10), 1);
}

TEST_F(DesktopTest, TwoFolderDialogsAndAnOpenRequestAllGetAnswers) {
  const std::string bin = home_.file("bin");
  std::filesystem::create_directories(bin);
  home_.write("bin/xdg-open", "#!/bin/sh\nexit 0\n");
  chmod(home_.file("bin/xdg-open").c_str(), 0755);
  ScopedEnv env;
  env.set("PATH", (bin + ":" + std::getenv("PATH")).c_str());
  start();
  window();

  auto pick = [this] { return app_->call("POST", "/api/pick-folder"); };
  auto first = std::async(std::launch::async, pick);
  auto second = std::async(std::launch::async, pick);
  ASSERT_TRUE(eventually([&] { return x_.dialogs("Ochiladigan papkani tanlang").size() == 2; }));

  auto open = std::async(std::launch::async, [this] {
    return app_->call("POST", "/api/open", R"({"url":"https://example.com/"})");
  });
  // The dialogs are closed before anything is checked, so that no request is left waiting.
  const bool openAnswered = open.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  for (Win d : x_.dialogs("Ochiladigan papkani tanlang")) x_.close(d);
  EXPECT_TRUE(openAnswered) << "the open request waited for the dialogs";
  EXPECT_EQ(open.get().status, 200);
  for (auto* answer : {&first, &second}) {
    ASSERT_EQ(answer->wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const RawResponse res = answer->get();
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "{\"folder\":\"\"}\n");
  }
  quit();
}

// The window with a published site and its captured requests; the requests view is opened with
// the mouse, as a user opens it.
class PublishedSiteTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    options_.tokens.push_back({"tok", {}, {}});
    auto server = devserver::Server::start(io_.context().get_executor(), options_).value();
    server_ = server;
    auto listener = base::http::listen(io_.context().get_executor(), "127.0.0.1:0").value();
    sitePort_ = listener.local_endpoint().port();
    site_ = base::http::Server::start(
        std::move(listener),
        [](base::http::Request& r) -> boost::asio::awaitable<base::http::Response> {
          const auto status =
              r.path == "/missing" ? base::http::bh::status::not_found : base::http::bh::status::ok;
          co_return base::http::textResponse(status, "page " + r.path);
        });
  }
  void TearDown() override {
    if (site_) site_->stop();
  }

  // Signs in, publishes the site under `name`, visits it and opens the requests view.
  Win visited(const std::string& name) {
    start();
    const Win w = window();
    post("/api/login",
         bj::serialize(bj::object{{"server", server_->serverURL()}, {"token", "tok"}}));
    post("/api/tunnels", bj::serialize(bj::object{{"kind", "http"},
                                                  {"target", std::to_string(sitePort_)},
                                                  {"name", name},
                                                  {"start", true}}));
    std::string url;
    const bool online = eventually([&] {
      const bj::value s = app_->state();
      if (!s.is_object() || s.at("tunnels").as_array().empty()) return false;
      const bj::value& t = s.at("tunnels").at(0);
      if (t.at("state") != "online") return false;
      url = std::string(t.at("url").as_string());
      return true;
    });
    if (!online) {
      ADD_FAILURE() << "the tunnel never came online";
      return w;
    }
    const std::string host = url.substr(std::string("http://").size());
    const auto port = static_cast<unsigned short>(std::stoi(host.substr(host.rfind(':') + 1)));
    for (const char* path : {"/", "/products?page=2", "/missing", "/cart"}) {
      rawRequest(port, std::string("GET ") + path + " HTTP/1.1\r\nHost: " + host +
                           "\r\nConnection: close\r\n\r\n");
    }
    EXPECT_TRUE(eventually([&] { return app_->state().at("requests").as_array().size() == 4; }));
    const XScreen::Rect r = x_.frame(w);
    // The first click only gives the window the focus.
    x_.click(r.x + kRequestsNav.x, r.y + kRequestsNav.y);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    x_.click(r.x + kRequestsNav.x, r.y + kRequestsNav.y);
    // The page draws on its own time.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return w;
  }

  // Pictures the requests view; the picture is for people, not a check.
  void shoot(const std::string& name, const std::string& file) {
    const Win w = visited(name);
    EXPECT_TRUE(x_.save(w, file));
    // The pictures' program ends without its exit code checked: other tests check it.
    post("/api/quit");
    app_->program().wait(20);
  }

  base::IoThread io_;
  devserver::Options options_;
  std::shared_ptr<devserver::Server> server_;
  std::shared_ptr<base::http::Server> site_;
  unsigned short sitePort_ = 0;
};

TEST_F(PublishedSiteTest, RequestsViewInTheLightTheme) {
  shoot("shop", "window-light-requests.png");
}

TEST_F(PublishedSiteTest, RequestsViewInTheDarkTheme) {
  ScopedEnv env;
  env.set("GTK_THEME", "Adwaita:dark");
  shoot("store", "window-dark-requests.png");
}

// The window's browser saves what the page downloads: the archive of the rows in view lands in
// the user's folders as "zarnik.har".
TEST_F(PublishedSiteTest, TheArchiveButtonSavesTheRowsInAFile) {
  const Win w = visited("shop");
  const XScreen::Rect r = x_.frame(w);
  x_.click(r.x + kArchiveButton.x, r.y + kArchiveButton.y);
  std::filesystem::path saved;
  EXPECT_TRUE(eventually([&] {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             home_.path(), std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().filename() == "zarnik.har") saved = it->path();
    }
    return !saved.empty();
  })) << "no zarnik.har under the home folder";
  if (!saved.empty()) {
    bj::value archive;
    EXPECT_TRUE(eventually([&] {
      std::ifstream in(saved);
      const std::string text{std::istreambuf_iterator<char>(in), {}};
      auto parsed = base::parseJSON(text);
      if (!parsed || !parsed->is_object()) return false;
      archive = std::move(*parsed);
      return true;
    }));
    EXPECT_EQ(archive.at_pointer("/log/entries").as_array().size(), 4u);
  }
  quit();
}

// Addresses go to the desktop's opener, started with the address as its one argument; the
// request does not wait for the opener to end.
TEST_F(DesktopTest, TheOpenerGetsTheAddressAndOpenDoesNotWaitForIt) {
  const std::string bin = home_.file("bin");
  std::filesystem::create_directories(bin);
  const std::string fifo = home_.file("release");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string got = home_.file("got");
  // Records its arguments, then runs until the test lets it end.
  home_.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + got +
                                  ".tmp\"\nmv \"" + got + ".tmp\" \"" + got + "\"\nread line < \"" +
                                  fifo + "\"\n");
  chmod(home_.file("bin/xdg-open").c_str(), 0755);
  ScopedEnv env;
  env.set("PATH", (bin + ":" + std::getenv("PATH")).c_str());
  start();
  window();

  const std::string url = "https://example.com/a?c=1&d='x';$(id)";
  const RawResponse res = app_->call("POST", "/api/open", bj::serialize(bj::object{{"url", url}}));
  EXPECT_EQ(res.status, 200) << res.body;
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(got); }));
  EXPECT_EQ(home_.read("got"), "1\n" + url + "\n");
  home_.write("release", "go\n");  // the opener, still running, may end now
  quit();
}

// Without a display the program serves as it does on a server.
TEST_F(DesktopTest, WithoutADisplayTheProgramPrintsItsAddressAndServes) {
  ScopedEnv env;
  env.set("DISPLAY", nullptr);
  env.set("WAYLAND_DISPLAY", nullptr);
  start();
  EXPECT_EQ(app_->program().firstLine().rfind("Zarnik: http://127.0.0.1:", 0), 0u);
  EXPECT_TRUE(x_.windows("Zarnik").empty());
  // Nor does it load the desktop: GTK and WebKit stay out of its memory.
  std::ifstream maps("/proc/" + std::to_string(app_->program().pid()) + "/maps");
  const std::string mapped{std::istreambuf_iterator<char>(maps), {}};
  EXPECT_EQ(mapped.find("zarnik-gtk.so"), std::string::npos);
  EXPECT_EQ(mapped.find("libgtk-3"), std::string::npos);
  quit();
}

// Without a display there is no window to show, so a show, the page's or a second start's,
// opens the page's address in the browser; starting opens nothing.
TEST_F(DesktopTest, WithoutADisplayAShowOpensThePageInTheBrowser) {
  const std::string bin = home_.file("bin");
  std::filesystem::create_directories(bin);
  const std::string got = home_.file("got");
  home_.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> \"" + got + "\"\n");
  chmod(home_.file("bin/xdg-open").c_str(), 0755);
  ScopedEnv env;
  env.set("DISPLAY", nullptr);
  env.set("WAYLAND_DISPLAY", nullptr);
  env.set("PATH", (bin + ":" + std::getenv("PATH")).c_str());
  start();
  const std::string line = app_->program().firstLine();
  const std::string url = line.substr(line.find("http://"));
  const std::string once = "1\n" + url + "\n";

  post("/api/show");
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(got) && home_.read("got") == once; }))
      << home_.read("got");
  Program second(home_.path());
  EXPECT_EQ(second.wait(10), 0);
  EXPECT_TRUE(eventually([&] { return home_.read("got") == once + once; })) << home_.read("got");
  quit();
}

}  // namespace
}  // namespace zarnik::testing
