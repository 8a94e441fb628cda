/*
 * Runs the window and the tray against fake hosts that record what is asked of them on a shared
 * board. The tests start the loop, wait on the board or the window until the loop has got where
 * they need it, act through window_ or by changing the board as a user would, and then check the
 * record. The waits matter because the loop runs on another thread: acting or counting too early
 * would test a state that is not there yet. Ending must let the loop return, or the joins would
 * hang.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fake_hosts.hpp"

namespace zarnik::app::fake {
namespace {

TEST_F(ShellTest, StartOpensOneWindowOnTheAddressAndEndingClosesItAndTheTray) {
  startLoop();
  ASSERT_TRUE(waitRunning(0));
  // The check at the end that the tray is not running would also hold for a tray that never
  // started; this wait rules that out.
  ASSERT_TRUE(board_.waitUntil([&] { return board_.tray.running; }));
  finish();

  // An ASSERT, because the next line refers to views[0] and an empty list would have no such
  // element.
  ASSERT_EQ(board_.views.size(), 1u);
  const ViewState& v = board_.views[0];
  EXPECT_EQ(v.options.parent, nullptr);
  EXPECT_FALSE(v.options.devtools);
  EXPECT_TRUE(v.options.keepFocus);
  EXPECT_EQ(v.options.title, "Zarnik");
  EXPECT_EQ(v.options.width, 1080);
  EXPECT_EQ(v.options.height, 720);
  EXPECT_EQ(v.options.icon, 1);
  EXPECT_TRUE(v.options.centre);
  EXPECT_EQ(v.minWidth, 560);
  EXPECT_EQ(v.minHeight, 420);
  EXPECT_EQ(v.url, kUrl);
  EXPECT_EQ(v.frames, std::vector<Frame>{frame(false)});
  EXPECT_EQ(v.terminates, 1);
  EXPECT_TRUE(v.destroyed);
  EXPECT_TRUE(board_.tray.quit);
  EXPECT_FALSE(board_.tray.running);
}

TEST_F(ShellTest, OpensWhileNoWindowIsOpenAskForOneWindow) {
  std::vector<std::thread> callers;
  // No loop is running to take a wish between the calls, so the eight opens have to fold into one.
  for (int i = 0; i < 8; ++i) callers.emplace_back([&] { window_.open(); });
  for (auto& t : callers) t.join();
  EXPECT_TRUE(window_.waitShow());
  window_.end();
  // One wish was taken above and the end was asked for, so the wait must give false; true would
  // mean that the eight calls had left more than one wish.
  EXPECT_FALSE(window_.waitShow()) << "a second window was still wanted";
}

TEST_F(ShellTest, AClosedWindowLeavesTheProgramAndTheNextOpenMakesANewOne) {
  startLoop();
  ASSERT_TRUE(waitRunning(0));
  close(0);
  ASSERT_TRUE(waitDestroyed(0));
  // The tray must not be told to quit here, since the open that follows needs a loop that is still
  // alive.
  EXPECT_FALSE(board_.tray.quit);
  window_.open();
  ASSERT_TRUE(waitRunning(1));
  EXPECT_EQ(board_.views[1].url, kUrl);
  finish();
  EXPECT_EQ(board_.creates, 2);
}

TEST_F(ShellTest, OpenWithAWindowRaisesItAndRestoresItWhenMinimised) {
  startLoop();
  ASSERT_TRUE(waitRunning(0));
  minimise(0);
  window_.open();
  // Waiting for the first raise before opening again keeps the two opens from folding into one, so
  // the counts are exact.
  ASSERT_TRUE(board_.waitUntil([&] { return board_.views[0].raises == 1; }));
  window_.open();
  ASSERT_TRUE(board_.waitUntil([&] { return board_.views[0].raises == 2; }));
  finish();
  // Two raises but one restore: the second open finds the window no longer minimised.
  EXPECT_EQ(board_.views[0].restores, 1);
  EXPECT_EQ(board_.creates, 1);
}

TEST_F(ShellTest, TheDarkFlagColoursTheOpenWindowAndIsKeptForTheNext) {
  window_.setDark(true);  // before any window
  startLoop();
  ASSERT_TRUE(waitRunning(0));
  window_.setDark(false);
  // Two frames mean that the change has reached the open window: the first comes from the flag set
  // before the loop started, the second from the call above.
  ASSERT_TRUE(board_.waitUntil([&] { return board_.views[0].frames.size() == 2; }));
  EXPECT_EQ(board_.views[0].frames, (std::vector<Frame>{frame(true), frame(false)}));

  close(0);
  ASSERT_TRUE(waitDestroyed(0));
  window_.setDark(true);  // while no window is open
  window_.open();
  ASSERT_TRUE(waitRunning(1));
  finish();
  // A single frame, dark from the start: the new window does not begin light and change
  // afterwards.
  EXPECT_EQ(board_.views[1].frames, std::vector<Frame>{frame(true)});
}

TEST(ShellEndTest, EndActsOnceWithAWindowOpenOrClosed) {
  for (const bool withWindow : {true, false}) {
    SCOPED_TRACE(withWindow ? "with a window" : "without a window");
    // Declared before the hosts that report into it, so it is destroyed after them.
    Board board;
    FakeWindowHost host(board);
    FakeTrayHost tray(board);
    Window window(host, {});
    std::thread loop([&] { mainLoop(window, tray, kUrl); });
    ASSERT_TRUE(board.waitUntil([&] { return board.windowRunning(0); }));
    if (!withWindow) {
      board.with([&] { board.views[0].closing = true; });
      // Ending must meet a loop that has no window, so the round goes on only once the view is
      // gone.
      ASSERT_TRUE(board.waitUntil([&] { return board.views[0].destroyed; }));
    }
    std::vector<std::thread> enders;
    for (int i = 0; i < 4; ++i) enders.emplace_back([&] { window.end(); });
    for (auto& t : enders) t.join();
    // Returns only if end() gets the loop out of mainLoop; from here on no other thread of the
    // round is left to change the board.
    loop.join();
    EXPECT_EQ(board.views.size(), 1u);
    // Four calls of end() terminate an open window once; a window that was closed before has
    // nothing left to terminate, so the count stays 0.
    EXPECT_EQ(board.views[0].terminates, withWindow ? 1 : 0);
    EXPECT_TRUE(board.views[0].destroyed);
    EXPECT_TRUE(board.tray.quit);
  }
}

TEST_F(ShellTest, WithoutAWindowTheAddressOpensInTheBrowserAndTheNextShowTriesAgain) {
  // Set before the loop starts, so that the very first creation is the one that fails.
  board_.with([&] { board_.failures = 1; });
  startLoop();
  ASSERT_TRUE(board_.waitUntil([&] { return board_.opened.size() == 1; }));
  EXPECT_EQ(board_.opened[0], kUrl);
  EXPECT_TRUE(board_.views.empty());
  window_.open();
  ASSERT_TRUE(waitRunning(0));
  finish();
  // The failed attempt counts as well: one that failed and one that worked make 2.
  EXPECT_EQ(board_.creates, 2);
  EXPECT_EQ(board_.opened.size(), 1u);
}

// Under the thread sanitizer this is the test of the window state's locking.
TEST_F(ShellTest, ManyThreadsOpenEndAndChangeThemeAndLanguageAtOnce) {
  startLoop();
  ASSERT_TRUE(waitRunning(0));
  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // The end comes in the middle of the work, so opens, closes and changes that arrive after
        // it are exercised too.
        if (t == 0 && i == 150) window_.end();
        // Adding t shifts the cycle for each thread: at i = 0 the threads 0 to 5 take the cases 0,
        // 1, 2, 3, 0 and 1, so different actions meet at the same moment.
        switch ((t + i) % 4) {
          case 0:
            window_.open();
            break;
          case 1:
            window_.setDark(i % 2 == 0);
            break;
          case 2:
            window_.setLang(i % 3 == 0 ? "ru" : "en");
            break;
          default:  // the user closes whatever window is open
            board_.with([&] {
              for (ViewState& v : board_.views) v.closing = true;
            });
        }
      }
    });
  }
  for (auto& t : callers) t.join();
  loop_.join();  // ended by one of the callers
  for (const ViewState& v : board_.views) {
    EXPECT_TRUE(v.destroyed);
    // Whether a view was closed by the user or by the end depends on the race, so both 0 and 1 are
    // right, but not 2.
    EXPECT_LE(v.terminates, 1);
  }
  EXPECT_TRUE(board_.tray.quit);
}

TEST_F(ShellTest, FailShowsTheErrorUnderTheProgramsNameAndGivesExitCodeOne) {
  // The two values fill the sentence: config.json where the file is named and EOF where the reason
  // stands.
  EXPECT_EQ(fail(host_, base::Error::make(base::ErrorCode::settingsBroken, {"config.json", "EOF"})), 1);
  EXPECT_EQ(board_.errors, std::vector<std::string>{"Zarnik: config.json buzilgan: EOF"});
}

}  // namespace
}  // namespace zarnik::app::fake
