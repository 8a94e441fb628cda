/*
 * Runs the main loop on the recording hosts and checks the tray's titles, its clicks and the way
 * it ends the program. The loop has a thread of its own, so a test waits on the board for a state
 * before it acts on it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_hosts.hpp"

namespace zarnik::app::fake {
namespace {

using Titles = std::vector<std::string>;

TEST_F(ShellTest, TheTrayStartsInUzbekAndTakesOnlyTheLatestSavedLanguage) {
  // Set before the loop starts, so only the last code may reach the tray.
  for (const char* code : {"en", "uz", "ru"}) window_.setLang(code);
  startLoop();
  const Titles ru{"Открыть", "Выйти (туннели закроются)"};
  ASSERT_TRUE(board_.waitUntil([&] { return board_.tray.titles == ru; }));
  finish();
  EXPECT_TRUE(board_.tray.icon);
  EXPECT_EQ(board_.tray.tooltip, "Zarnik");
  EXPECT_EQ(board_.tray.added, (Titles{"Ochish", "Chiqish (tunnellar yopiladi)"}));
  // The items are added in Uzbek and relabelled once each; a title from "en" here would mean an
  // outdated code was applied.
  EXPECT_EQ(board_.tray.relabels, ru);
}

TEST_F(ShellTest, TheLastOfSeveralQuickLanguageChangesWins) {
  startLoop();
  ASSERT_TRUE(board_.waitUntil([&] { return board_.tray.titles.size() == 2; }));
  // The unknown "xx" must neither change the titles nor block the codes after it. The titles in
  // between are not checked, as they depend on timing.
  for (const char* code : {"ru", "xx", "uz", "en"}) window_.setLang(code);
  const Titles en{"Open", "Quit (closes the tunnels)"};
  ASSERT_TRUE(board_.waitUntil([&] { return board_.tray.titles == en; }));
  window_.setLang("xx");
  window_.setLang("ru");
  const Titles ru{"Открыть", "Выйти (туннели закроются)"};
  ASSERT_TRUE(board_.waitUntil([&] { return board_.tray.titles == ru; }));
  finish();
  EXPECT_EQ(board_.tray.tooltip, "Zarnik");
}

TEST_F(ShellTest, TheOpenItemAndAClickOnTheIconBringAWindow) {
  startLoop();
  ASSERT_TRUE(waitRunning(0));
  ASSERT_TRUE(board_.waitUntil([&] { return board_.tray.clicked.size() == 2; }));
  // Each round closes the newest window, so the first click must create one and the second must
  // restore it.
  for (const int target : {0, -1}) {
    SCOPED_TRACE(target < 0 ? "icon" : "open item");
    const std::size_t last = board_.views.size() - 1;
    close(last);
    ASSERT_TRUE(waitDestroyed(last));
    click(target);
    ASSERT_TRUE(waitRunning(last + 1));
    minimise(last + 1);
    click(target);
    ASSERT_TRUE(board_.waitUntil([&] { return board_.views[last + 1].restores == 1; }));
  }
  finish();
  // One window from the start and one from each of the two rounds.
  EXPECT_EQ(board_.creates, 3);
}

TEST_F(ShellTest, TheQuitItemEndsTheProgramLikeEnd) {
  startLoop();
  ASSERT_TRUE(waitRunning(0));
  ASSERT_TRUE(board_.waitUntil([&] { return board_.tray.clicked.size() == 2; }));
  click(1);
  // Nothing calls end() before this, so the click alone has to make the loop return.
  loop_.join();
  EXPECT_EQ(board_.views[0].terminates, 1);
  EXPECT_TRUE(board_.views[0].destroyed);
  EXPECT_TRUE(board_.tray.quit);
  // Ending again must not terminate the window a second time.
  window_.end();
  EXPECT_EQ(board_.views[0].terminates, 1);
}

}  // namespace
}  // namespace zarnik::app::fake
