// The Windows window: the Win32 frame on its own, and the WebView2 loader against the fake
// runtime that the tests build beside this program.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/win32/hosts.hpp"
#include "app/win32/window_host_view.hpp"
#include "base/win32.hpp"
#include "fake_webview/fake_runtime.hpp"
#include "windows_fixture.hpp"

namespace zarnik::app::win32 {
namespace {

namespace fs = std::filesystem;
using testing::fake_webview::Behaviour;
using testing::fake_webview::Record;

// Every window in these tests opens with these values, and the first frame test checks the title,
// size and centring against them. An empty `dataFolder` stands for none given.
WindowOptions options(std::string dataFolder = {}) {
  return {.parent = nullptr,
          .devtools = false,
          .dataFolder = std::move(dataFolder),
          .keepFocus = true,
          .title = "Zarnik",
          .width = 1080,
          .height = 720,
          .icon = 1,
          .centre = true};
}

// Measures the whole window, borders and title bar included, so the 1080 by 720 asked for is the
// outer size and not the page's area.
SIZE outerSize(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return {r.right - r.left, r.bottom - r.top};
}

// Makes the frame without any browser runtime. EXPECT does not stop the test, and ASSERT cannot be
// used in a function that returns a value, so each caller asserts the view again before using it.
std::unique_ptr<Win32View> openFrame() {
  auto view = Win32View::create(options());
  EXPECT_TRUE(view);
  return view;
}

HWND hwnd(View& view) {
  return static_cast<HWND>(view.handle());
}

TEST(Win32Frame, OpensHiddenCentredAtItsSizeWithTheTitle) {
  const auto view = openFrame();
  ASSERT_TRUE(view);
  HWND window = hwnd(*view);
  const SIZE size = outerSize(window);
  EXPECT_EQ(size.cx, 1080);
  EXPECT_EQ(size.cy, 720);

  MONITORINFO monitor{.cbSize = sizeof(MONITORINFO)};
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
  RECT r{};
  GetWindowRect(window, &r);
  const RECT& work = monitor.rcWork;
  // The gaps on both sides may differ by one pixel, since an odd remainder cannot be halved: a
  // work area 1921 wide leaves 841 beside the window, split into 420 and 421.
  EXPECT_LE(std::abs((r.left - work.left) - (work.right - r.right)), 1);
  EXPECT_LE(std::abs((r.top - work.top) - (work.bottom - r.bottom)), 1);

  wchar_t title[32]{};
  GetWindowTextW(window, title, 32);
  EXPECT_STREQ(title, L"Zarnik");
  EXPECT_EQ(GetParent(window), nullptr);

  EXPECT_FALSE(IsWindowVisible(window));
  view->navigate("http://127.0.0.1:47040/");
  EXPECT_TRUE(IsWindowVisible(window));
}

TEST(Win32Frame, CannotBeMadeSmallerThanItsMinimum) {
  const auto view = openFrame();
  ASSERT_TRUE(view);
  view->setMinSize(560, 420);
  MINMAXINFO info{};
  // The structure starts zeroed and the message goes straight to the window, so the limits read
  // back are the ones its handler wrote; no real resizing is needed.
  SendMessageW(hwnd(*view), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMinTrackSize.x, 560);
  EXPECT_EQ(info.ptMinTrackSize.y, 420);
}

TEST(Win32Frame, RaiseRestoresItFromMinimised) {
  const auto view = openFrame();
  ASSERT_TRUE(view);
  view->navigate("http://127.0.0.1:47040/");
  ShowWindow(hwnd(*view), SW_MINIMIZE);
  // Without this the later check would also pass on a window that was never minimised.
  ASSERT_TRUE(IsIconic(hwnd(*view)));
  view->raise();
  EXPECT_FALSE(IsIconic(hwnd(*view)));
  EXPECT_TRUE(IsWindowVisible(hwnd(*view)));
}

// Work queued before the loop runs once it starts; work from several threads all runs, on the
// window's thread, in each sender's order.
TEST(Win32Frame, RunsWorkDispatchedFromOtherThreadsOnItsOwn) {
  const auto view = openFrame();
  ASSERT_TRUE(view);
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  const DWORD own = GetCurrentThreadId();
  // Only the counter is atomic. The flags and `last` are plain because the tasks are expected on
  // this one thread, which also reads them after the loop.
  std::atomic<int> ran = 0;
  bool elsewhere = false;
  std::vector<int> last(kThreads, -1);
  bool outOfOrder = false;
  // This task is queued before the loop starts and is the extra one in the expected total: 4 * 200
  // + 1 = 801.
  view->dispatch([&](View&) { ++ran; });

  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        view->dispatch([&, t, i](View& v) {
          elsewhere |= GetCurrentThreadId() != own;
          // `last[t]` starts at -1, so a sender's first task, i = 0, fits. If task 5 came right
          // after task 3, `last[t]` would be 3 instead of 4 and the flag would be set for good.
          outOfOrder |= last[t] != i - 1;
          last[t] = i;
          // Whichever task brings the count to 801 ends the loop, so a lost task shows as a loop
          // that does not end.
          if (++ran == kThreads * kEach + 1) v.terminate();
        });
      }
    });
  }
  view->run();
  // All tasks have run by now, but a sender may still be returning from its last dispatch, and it
  // uses locals of this test by reference.
  for (auto& s : senders) s.join();
  EXPECT_EQ(ran, kThreads * kEach + 1);
  EXPECT_FALSE(elsewhere);
  EXPECT_FALSE(outOfOrder);
}

TEST(Win32Frame, EndsWhenTerminatedTwice) {
  const auto view = openFrame();
  ASSERT_TRUE(view);
  // Both requests are queued before the loop starts, so the second comes when the loop is already
  // ending; the direct call after `run()` covers a loop that has ended.
  view->dispatch([](View& v) { v.terminate(); });
  view->dispatch([](View& v) { v.terminate(); });
  view->run();
  view->terminate();
  EXPECT_TRUE(IsWindow(hwnd(*view)));  // released by its owner, not by the end of its loop
}

TEST(Win32Frame, EndsWhenTheUserClosesIt) {
  const auto view = openFrame();
  ASSERT_TRUE(view);
  HWND window = hwnd(*view);
  view->navigate("http://127.0.0.1:47040/");
  // Posted rather than sent, so the close waits in the queue and is handled inside `run()`, which
  // has to return because of it.
  PostMessageW(window, WM_CLOSE, 0, 0);
  view->run();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(view->handle(), nullptr);
  // What comes later for the closed window changes nothing.
  view->raise();
  view->colourFrame(app::frame(true));
  view->dispatch([](View& v) { v.terminate(); });
}

// The fake runtime, copied into an application folder laid out as the real one: one folder per
// version with the runtime's library inside.
class RuntimeFolder {
 public:
  // `library` is the fake's name beside this program, or none for a version folder without it.
  void add(const std::string& version, const wchar_t* library) {
    // Builds ROOT/VERSION/EBWebView/x64, the path under which the loader looks for the library.
    // `library()` must spell the same path.
    const fs::path at = fs::path(root()) / version / "EBWebView" / "x64";
    fs::create_directories(at);
    if (library) fs::copy_file(programFolder() / library, at / "EmbeddedBrowserWebView.dll");
  }
  std::wstring root() const { return base::win::widen(dir_.path()); }
  std::wstring library(const std::string& version) const {
    return (fs::path(root()) / version / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll")
        .wstring();
  }

 private:
  // Starts from the executable's own path, so the fakes are found whatever the current directory
  // is.
  static fs::path programFolder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
  }

  testing::WinTempDir dir_;
};

constexpr const wchar_t* kFake = L"zarnik_fake_webview.dll";
constexpr const wchar_t* kBare = L"zarnik_bare_webview.dll";
// A limit that cases with an answering runtime should not reach; only the one that never answers
// uses a short wait.
constexpr std::chrono::milliseconds kLongPatience{60000};

// One installed fake for the whole program: a library once loaded stays loaded.
class WebView2Loader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    installed = new RuntimeFolder;
    // Just one of these folders is usable. Compared as text, "99" would sort above "120" and lead
    // to the library without the entry point; 130 is newer but has no library, and the last name
    // is no version at all.
    installed->add("99.0.1150.55", kBare);
    installed->add("120.0.2210.91", kFake);
    installed->add("130.0.0.0", nullptr);
    installed->add("not-a-version", kBare);
    // Loaded from the path the host will use, so the tests and the host share one copy of the
    // library and its state.
    HMODULE fake = LoadLibraryW(installed->library("120.0.2210.91").c_str());
    ASSERT_TRUE(fake);
    behaveFn = reinterpret_cast<testing::fake_webview::Behave>(
        reinterpret_cast<void (*)()>(GetProcAddress(fake, testing::fake_webview::kBehave)));
    recordedFn = reinterpret_cast<testing::fake_webview::Recorded>(
        reinterpret_cast<void (*)()>(GetProcAddress(fake, testing::fake_webview::kRecorded)));
  }

  // Sets how the fake answers from here on. Tests call it before each creation they count, and
  // expect `calls` to start again from zero.
  void behave(Behaviour b) { behaveFn(b); }
  const Record& record() { return *recordedFn(); }
  Win32WindowHost host(std::chrono::milliseconds patience = kLongPatience) {
    return Win32WindowHost({{installed->root()}, patience});
  }

  static inline RuntimeFolder* installed = nullptr;  // kept: the fake stays loaded from it
  static inline testing::fake_webview::Behave behaveFn = nullptr;
  static inline testing::fake_webview::Recorded recordedFn = nullptr;
};

TEST_F(WebView2Loader, ShowsThePageInTheNewestRuntimeWithoutDeveloperToolsInTheDataFolder) {
  behave(Behaviour::succeed);
  // The Cyrillic letters make a wrong UTF-8 conversion visible, which a plain ASCII path would
  // hide.
  const std::string folder = "C:\\users\\Ганиев\\AppData\\Local\\tunnel-app";
  // The host is a temporary that is gone after this statement, so the view has to work without it.
  auto view = host().create(options(folder));
  ASSERT_TRUE(view);
  EXPECT_EQ(record().calls, 1);
  EXPECT_TRUE(record().folderGiven);
  EXPECT_EQ(std::wstring(record().folder), base::win::widen(folder));
  EXPECT_EQ(record().devtools, 0);

  view->navigate("http://127.0.0.1:47040/?key=Ab3_x");
  EXPECT_STREQ(record().navigated, L"http://127.0.0.1:47040/?key=Ab3_x");
  RECT client{};
  GetClientRect(hwnd(*view), &client);
  EXPECT_TRUE(EqualRect(&client, &record().bounds));
  const int focused = record().focused;
  // Taking the focus away first makes the next call a real change; a window that already has the
  // focus gets no new WM_SETFOCUS.
  SetFocus(nullptr);
  SetFocus(hwnd(*view));
  EXPECT_GT(record().focused, focused);  // the window's focus goes on to the page

  view.reset();
  // The record lives in the fake library, which stays loaded, so it can still be read after the
  // view is gone.
  EXPECT_EQ(record().closed, 1);
  EXPECT_EQ(record().live, 0);  // every reference released
}

TEST_F(WebView2Loader, LeavesTheDefaultDataFolderToTheRuntimeWhenNoneIsGiven) {
  behave(Behaviour::succeed);
  auto view = host().create(options());
  ASSERT_TRUE(view);
  EXPECT_FALSE(record().folderGiven);
}

TEST_F(WebView2Loader, GivesNoWindowWhenTheRuntimeFailsAndTriesAgainNextTime) {
  struct Case {
    const char* name;
    Behaviour behaviour;
    std::chrono::milliseconds patience;
  };
  const Case cases[] = {
      {"the entry point refuses", Behaviour::refuse, kLongPatience},
      {"the environment fails", Behaviour::failEnvironment, kLongPatience},
      {"the controller fails", Behaviour::failController, kLongPatience},
      // Waiting out the patience is the point here: the runtime never answers.
      {"the creation never completes", Behaviour::neverAnswer, std::chrono::milliseconds(300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One host makes both attempts, so a failure it remembered would spoil the second.
    auto h = host(c.patience);
    behave(c.behaviour);
    EXPECT_FALSE(h.create(options()));
    EXPECT_EQ(record().calls, 1);
    // A failed creation must also give back the objects it got before the failing step.
    EXPECT_EQ(record().live, 0);

    behave(Behaviour::succeed);
    // The view is a temporary destroyed at the end of this statement, so no live object may remain
    // on the next line.
    EXPECT_TRUE(h.create(options()));
    EXPECT_EQ(record().live, 0);
  }
}

TEST_F(WebView2Loader, GivesNoWindowWithoutAUsableRuntime) {
  RuntimeFolder old;
  // This folder holds the complete fake, so only its version number can be the reason to turn it
  // down; the next one has a good version but a library without the entry point.
  old.add("85.0.564.44", kFake);
  RuntimeFolder bare;
  bare.add("120.0.2210.91", kBare);
  RuntimeFolder empty;
  struct Case {
    const char* name;
    std::vector<std::wstring> folders;
  };
  const Case cases[] = {
      {"no application folder", {}},
      {"an application folder that does not exist", {empty.root() + L"\\missing"}},
      {"no version installed", {empty.root()}},
      {"only a version older than the interfaces", {old.root()}},
      {"a library without the entry point", {bare.root()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Win32WindowHost h({c.folders, kLongPatience});
    EXPECT_FALSE(h.create(options()));
  }
  // The version that is too old must not be left loaded in the process either.
  EXPECT_EQ(GetModuleHandleW(old.library("85.0.564.44").c_str()), nullptr);
}

}  // namespace
}  // namespace zarnik::app::win32
