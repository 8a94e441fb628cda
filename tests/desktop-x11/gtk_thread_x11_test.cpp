#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "desktop/gtk_thread.hpp"
#include "desktop/pick_folder.hpp"
#include "desktop_app.hpp"
#include "x_screen.hpp"

namespace zarnik::desktop {
namespace {

// GTK's thread runs work in the order it was queued, and its end answers every dialog still
// open instead of leaving its request waiting; afterwards nothing more is taken.
TEST(GtkThreadTest, WorkRunsInOrderAndTheEndAnswersOpenDialogs) {
  ASSERT_TRUE(startGtk());
  std::vector<int> order;
  std::promise<bool> done;
  for (int i = 0; i < 3; ++i) onGtk([&order, i] { order.push_back(i); });
  onGtk([&done] { done.set_value(onGtkThread()); });
  EXPECT_TRUE(done.get_future().get()) << "the work ran on another thread";
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(onGtkThread());

  auto picked = std::async(std::launch::async, pickFolder);
  testing::XScreen x;
  ASSERT_TRUE(
      testing::eventually([&] { return x.dialogs("Ochiladigan papkani tanlang").size() == 1; }));
  stopGtk();
  const auto folder = picked.get();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, "");
  EXPECT_FALSE(onGtk([] {}));
}

}  // namespace
}  // namespace zarnik::desktop
