#include <gtest/gtest.h>

#include "desktop/gtk_thread.hpp"
#include "desktop/pick_folder.hpp"
#include "scoped_env.hpp"

namespace zarnik::desktop {
namespace {

// Without a display GTK does not start, and what needs it says so instead of waiting for it.
TEST(GtkThreadTest, WithoutADisplayNothingWaitsForGtk) {
  testing::ScopedEnv env;
  env.set("DISPLAY", nullptr);
  env.set("WAYLAND_DISPLAY", nullptr);
  ASSERT_FALSE(startGtk());
  EXPECT_FALSE(onGtkThread());
  bool ran = false;
  EXPECT_FALSE(onGtk([&ran] { ran = true; }));
  EXPECT_FALSE(ran);

  const auto folder = pickFolder();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code(), base::ErrorCode::folderDialogFailed);
  stopGtk();  // nothing to stop
}

}  // namespace
}  // namespace zarnik::desktop
