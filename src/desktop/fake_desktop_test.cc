#include "desktop/fake_desktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/test_support.h"

namespace zorvane::desktop {
namespace {

using ::testing::ElementsAre;

// As a real GUI loop: work that fails is written down by its label, and the loop, and a caller
// waiting for that work, go on.
TEST(FakeDesktop, GuiWorkThatFailsIsOneBootLogLineAndTheLoopGoesOn) {
  testing::BootLogCapture boot_log;
  FakeDesktop fake;
  int ran_after = 0;
  fake.dispatch("doSetStatusIcon: 1", [] { throw Error("no status bar"); }, false);
  fake.dispatch("doSetStatusIcon: 2", [&] { ++ran_after; }, false);
  EXPECT_EQ(fake.run_pending(), 2);
  EXPECT_EQ(ran_after, 1);

  bool returned = false;
  fake.call_from_worker([&] {
    fake.dispatch("doTogglePanel:", [] { throw 7; }, true);
    returned = true;
  });
  EXPECT_TRUE(returned);
  EXPECT_THAT(boot_log.lines(),
              ElementsAre("GUI work failed: doSetStatusIcon: 1: no status bar",
                          "GUI work failed: doTogglePanel:: an exception that is not a std::exception"));
}

}  // namespace
}  // namespace zorvane::desktop
