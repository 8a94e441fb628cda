/*
 * Checks the shell's fixed values and the folders it derives from the environment: frame colours,
 * tray labels, and the data and cache paths.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/shell/data_folder.hpp"
#include "app/shell/frame.hpp"
#include "app/shell/tray.hpp"
#include "app/shell/window.hpp"
#include "scoped_env.hpp"

namespace zarnik::app {
namespace {

TEST(FrameTest, CaptionColoursAreThePagesSidebarWithRedInTheLowestByte) {
  struct Case {
    bool dark;
    std::uint32_t darkMode;
    unsigned red, green, blue;
  };
  // For the dark frame the caption is 0x141210: red 0x10 in the lowest byte, green 0x12 above it,
  // then blue 0x14. The light one is 0xF8F7F6.
  for (const Case& c : {Case{true, 1, 0x10, 0x12, 0x14}, Case{false, 0, 0xF6, 0xF7, 0xF8}}) {
    const Frame f = frame(c.dark);
    EXPECT_EQ(f.darkMode, c.darkMode) << c.dark;
    EXPECT_EQ(f.caption & 0xFF, c.red) << c.dark;
    EXPECT_EQ((f.caption >> 8) & 0xFF, c.green) << c.dark;
    EXPECT_EQ((f.caption >> 16) & 0xFF, c.blue) << c.dark;
    // The top byte must stay zero, as the colour uses only the lower three.
    EXPECT_EQ(f.caption >> 24, 0u) << c.dark;
  }
}

TEST(TrayLabelsTest, EachLanguageHasItsTwoLabelsAndOtherCodesNone) {
  struct Case {
    const char* code;
    std::optional<std::pair<std::string_view, std::string_view>> labels;
  };
  // Codes match exactly, so "EN" has no labels although "en" does.
  const Case cases[] = {
      {"uz", {{"Ochish", "Chiqish (tunnellar yopiladi)"}}},
      {"ru", {{"Открыть", "Выйти (туннели закроются)"}}},
      {"en", {{"Open", "Quit (closes the tunnels)"}}},
      {"", std::nullopt},
      {"EN", std::nullopt},
      {"de", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = trayLabels(c.code);
    // Has to be an ASSERT: the expected labels are dereferenced below whenever the result has a
    // value.
    ASSERT_EQ(got.has_value(), c.labels.has_value()) << c.code;
    if (got) {
      EXPECT_EQ(got->open, c.labels->first) << c.code;
      EXPECT_EQ(got->quit, c.labels->second) << c.code;
    }
  }
}

// An XDG value counts only when it is an absolute path. Unset, empty and relative values all fall
// back to the folder under HOME.
TEST(WindowOptionsTest, UserDataFolderFollowsTheXdgDataFolder) {
  struct Case {
    const char* dataHome;
    const char* home;
    std::string want;
  };
  const Case cases[] = {
      {"/x/data", "/h", "/x/data/tunnel-app"},
      {nullptr, "/h", "/h/.local/share/tunnel-app"},
      {"", "/h", "/h/.local/share/tunnel-app"},
      {"relative/data", "/h", "/h/.local/share/tunnel-app"},
  };
  for (const Case& c : cases) {
    // A new scope for each row keeps one row's variables from reaching the next.
    testing::ScopedEnv env;
    env.set("XDG_DATA_HOME", c.dataHome);
    env.set("HOME", c.home);
    EXPECT_EQ(userDataFolder(), c.want) << (c.dataHome ? c.dataHome : "(unset)");
    // The window options must carry the same folder, so they are built while the row's variables
    // are still set.
    EXPECT_EQ(windowOptions().dataFolder, c.want);
  }
}

// The same rule with another fallback: "relative/cache" is ignored and gives
// "/h/.cache/tunnel-app".
TEST(WindowOptionsTest, UserCacheFolderFollowsTheXdgCacheFolder) {
  struct Case {
    const char* cacheHome;
    std::string want;
  };
  const Case cases[] = {
      {"/x/cache", "/x/cache/tunnel-app"},
      {nullptr, "/h/.cache/tunnel-app"},
      {"relative/cache", "/h/.cache/tunnel-app"},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv env;
    env.set("XDG_CACHE_HOME", c.cacheHome);
    env.set("HOME", "/h");
    EXPECT_EQ(userCacheFolder(), c.want) << (c.cacheHome ? c.cacheHome : "(unset)");
  }
}

}  // namespace
}  // namespace zarnik::app
