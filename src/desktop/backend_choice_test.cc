/*
 * Checks the choice between the GTK and the headless desktop, first as a table of plain arguments,
 * then through the process environment, and last the console line built from the reason. The table
 * covers unset, empty and named displays with and without GTK built in.
 */
#include "desktop/backend_choice.h"

#include <gtest/gtest.h>

#include "common/test_support.h"

namespace zorvane::desktop {
namespace {

TEST(BackendChoice, GtkOnlyWhenBuiltAndADisplayIsNamed) {
  struct Case {
    bool built;
    std::optional<std::string> display;
    std::optional<std::string> wayland;
    bool gtk;
    std::string reason_part;
    const char* why;
  };
  const std::optional<std::string> unset;
  const Case cases[] = {
      {true, ":0", unset, true, "", "an X11 display"},
      {true, unset, "wayland-0", true, "", "a Wayland display"},
      {true, ":1", "wayland-0", true, "", "both"},
      {true, unset, unset, false, "no display", "neither variable"},
      {true, "", "", false, "no display", "empty values count as unset"},
      {true, "", "wayland-0", true, "", "an empty DISPLAY beside a Wayland display"},
      {false, ":0", "wayland-0", false, "built without the GTK desktop", "not built: the display does not matter"},
      {false, unset, unset, false, "built without the GTK desktop", "not built comes first"},
  };
  for (const Case& c : cases) {
    const BackendChoice choice = choose_backend(c.built, c.display, c.wayland);
    EXPECT_EQ(choice.gtk, c.gtk) << c.why;
    // An empty `reason_part` would be found in any text, so the GTK cases compare the whole reason
    // with the empty string instead.
    if (c.gtk) {
      EXPECT_EQ(choice.reason, "") << c.why;
    } else {
      EXPECT_NE(choice.reason.find(c.reason_part), std::string::npos) << c.why << ": " << choice.reason;
    }
  }
}

TEST(BackendChoice, ReadsTheTwoVariablesOfTheEnvironment) {
  {
    // Each block fixes both variables, because the session that runs the tests may have set
    // either.
    testing::ScopedEnv display("DISPLAY", std::nullopt);
    testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_FALSE(choose_backend_from_environment(true).gtk);
  }
  {
    testing::ScopedEnv display("DISPLAY", std::nullopt);
    testing::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-1");
    EXPECT_TRUE(choose_backend_from_environment(true).gtk);
    // Same environment as the line before; only the build flag differs, and it alone turns the
    // answer.
    EXPECT_FALSE(choose_backend_from_environment(false).gtk);
  }
}

TEST(BackendChoice, TheHeadlessLineSaysWhyInOneLine) {
  // The reason comes from a real refusal, so the expected text pins both functions' wording
  // together.
  const std::string line = headless_line(choose_backend(true, std::nullopt, std::nullopt).reason);
  EXPECT_EQ(line,
            "[Zorvane] ⏭️ no desktop window: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); open the "
            "panel's address in a browser");
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace zorvane::desktop
