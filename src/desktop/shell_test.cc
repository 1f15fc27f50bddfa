/*
 * Drives the shell against a fake desktop that records each operation and holds dispatched work
 * until the test runs it, so that a test can look at the state between the hand-over and the
 * drawing. The test's own thread plays the GUI thread, and calls that wait for it are made from a
 * worker. A typical test makes a shell, creates the window if the panel matters, sets the status
 * bar up, acts, runs the pending work and compares calls, titles and boot-log lines. The last test
 * puts the desktop without a GUI in its place.
 */
#include "desktop/shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <sstream>
#include <thread>

#include "common/test_support.h"
#include "desktop/fake_desktop.h"
#include "desktop/headless_desktop.h"

namespace zorvane::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Stands in for the panel's Api. Each call is recorded before it may throw, so a test can tell a
// call that failed from one that never came.
class CountingApi : public PanelApi {
 public:
  void request_clear_unread() override {
    ++clears;
    if (!fail_with.empty()) throw std::runtime_error(fail_with);
  }
  bool quit_app() override {
    ++quits;
    if (!fail_with.empty()) throw std::runtime_error(fail_with);
    return true;
  }
  void notification_action_chosen(const std::string& subject, const std::string& action) override {
    chosen.emplace_back(subject, action);
    if (!fail_with.empty()) throw std::runtime_error(fail_with);
  }
  std::atomic<int> clears{0};
  std::atomic<int> quits{0};
  std::vector<std::pair<std::string, std::string>> chosen;  // (subject, action), GUI thread only
  std::string fail_with;                                    // when set, every call throws it
};

// The shell keeps references to the desktop, the clock and the stream and a pointer to the Api.
// `shell_` is therefore declared last: members are destroyed in reverse order, so the shell goes
// before what it refers to.
class ShellTest : public ::testing::Test {
 protected:
  ShellTest() { std::filesystem::create_directories(resources_.path() + "/assets"); }

  // A shell over the fake desktop as it is configured at that moment.
  DesktopShell& make_shell() {
    // The shell asks the desktop once, in its constructor, whether notifications and sound are
    // there. A test that switches them off must do so before this call.
    shell_ = std::make_unique<DesktopShell>(fake_, resources_.path(), clock_, out_);
    shell_->set_api(&api_);
    return *shell_;
  }
  std::string icon_path() const { return resources_.path() + "/assets/app_icon.png"; }
  void add_icon_file(bool readable) {
    resources_.write("assets/app_icon.png", "png");
    // Without this the file exists but the fake cannot load it, which is a different case from a
    // missing file.
    if (readable) fake_.add_readable_image(icon_path());
  }
  // Sets the status bar up the way the GUI loop's start callback does: from a worker thread that
  // waits for the GUI thread.
  void setup_statusbar(DesktopShell& shell) {
    fake_.call_from_worker([&] { shell.setup_statusbar_from_thread(); });
  }
  void create_window(DesktopShell& shell) {
    WindowOptions options;
    options.title = "Zorvane";
    options.url = "http://127.0.0.1:1/";
    // The resize test expects this size to stand until its first resize runs.
    options.width = 640;
    options.height = 460;
    shell.create_panel_window(options);
  }

  testing::TempDir resources_;
  testing::BootLogCapture boot_log_;
  FakeDesktop fake_;
  // The fraction is finer than a millisecond, so the tests see it cut: identifiers end in 123, not
  // 123.4.
  FakeClock clock_{1'700'000'000.1234};
  std::ostringstream out_;
  CountingApi api_;
  std::unique_ptr<DesktopShell> shell_;
};

// The worker has to be held inside the call while the test looks, so the order is fixed: wait for
// the queued work, check that nothing happened, run it, then join.
TEST_F(ShellTest, SetupRunsOnTheGuiThreadAndWaitsForIt) {
  add_icon_file(true);
  DesktopShell& shell = make_shell();
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    shell.setup_statusbar_from_thread();
    returned.store(true);
  });
  // Nothing runs until the GUI thread takes the message, and the caller waits for it.
  while (fake_.pending() == 0) std::this_thread::yield();
  EXPECT_FALSE(returned.load());
  EXPECT_FALSE(fake_.has_status_item());
  // The time limit turns work that never arrives into a failed test instead of one that hangs.
  ASSERT_TRUE(fake_.run_one(std::chrono::seconds(5)));
  worker.join();
  EXPECT_TRUE(returned.load());

  EXPECT_THAT(fake_.dispatches(), ElementsAre(FakeDesktop::Dispatch{"doSetupStatusBar:", true}));
  // The whole sequence is compared, because its order matters: the item exists before its image
  // and handlers are set, and permission is asked only after the notification handlers are in
  // place.
  EXPECT_THAT(fake_.calls(),
              ElementsAre("dispatch: doSetupStatusBar:", "set_accessory_policy", "create_status_item",
                          "load_image: " + icon_path(), "set_status_image: " + icon_path(), "set_status_title",
                          "set_status_click_handler", "set_status_quit_handler", "set_notification_handlers",
                          "request_authorization: 7"));
  EXPECT_EQ(fake_.status_image(), (Image{icon_path(), false, 18, 18}));
  // The line about the icon comes first since the GUI thread writes it while the worker still
  // waits; the worker adds its own after the dispatch returns.
  EXPECT_EQ(out_.str(), "[Zorvane] ✅ 状态栏图标已创建 (主线程)\n[Zorvane] ✅ 状态栏调度完成\n");
  EXPECT_THAT(boot_log_.lines(), ElementsAre("已发起通知权限请求"));
}

// The waiting set-up works from the start callback only because that runs on another thread while
// the loop goes on taking work. On the loop's own thread it would wait for itself.
TEST_F(ShellTest, TheGuiLoopCallsTheStartCallbackOnAWorkerThread) {
  DesktopShell& shell = make_shell();
  const auto gui_thread = std::this_thread::get_id();
  std::thread::id start_thread;
  fake_.run([&] {
    start_thread = std::this_thread::get_id();
    shell.setup_statusbar_from_thread();
    // Called after the set-up has returned, so the loop cannot end with the set-up still queued.
    fake_.quit();
  });
  EXPECT_NE(start_thread, gui_thread);
  EXPECT_TRUE(fake_.has_status_item());
  EXPECT_THAT(out_.str(), ::testing::HasSubstr("状态栏调度完成"));
}

// The cases go down the order of preference: a readable file, a file that cannot be loaded, no
// file, and no icon at all. Comparing whole images also checks the size of 18 points and the
// cleared template flag on whichever source was used.
TEST_F(ShellTest, IconImageFallsBackToTheApplicationIcon) {
  struct Case {
    bool icon_file;
    bool readable;
    bool app_icon;
    std::optional<Image> expected;
  };
  const std::string app = "";  // the application's own icon has no path
  const Case cases[] = {
      {true, true, true, Image{"", false, 18, 18}},  // path replaced below
      {true, false, true, Image{app, false, 18, 18}},
      {false, false, true, Image{app, false, 18, 18}},
      {false, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh desktop and folder for each case, so that no file or icon of the case before answers
    // for this one.
    FakeDesktop fake;
    testing::TempDir resources;
    std::filesystem::create_directories(resources.path() + "/assets");
    const std::string path = resources.path() + "/assets/app_icon.png";
    if (c.icon_file) resources.write("assets/app_icon.png", "png");
    if (c.readable) fake.add_readable_image(path);
    if (c.app_icon) fake.set_application_icon(Image{});
    DesktopShell shell(fake, resources.path(), clock_, out_);
    std::optional<Image> expected = c.expected;
    // The table cannot hold this path, as the folder is made inside the loop.
    if (c.readable && expected) expected->path = path;
    EXPECT_EQ(shell._load_statusbar_icon_image(), expected) << c.icon_file << c.readable << c.app_icon;
  }

  // The fixture's folder has no icon file, so the shell goes straight to the application's icon,
  // whose failure gives no image and one line.
  fake_.fail("application_icon", "no icon here");
  EXPECT_EQ(make_shell()._load_statusbar_icon_image(), std::nullopt);
  EXPECT_THAT(boot_log_.lines(), ElementsAre("加载状态栏图标失败: no icon here"));
}

// Each count is drawn with and without an image. 3 becomes " 3" beside an image and follows the
// warning sign without one, while negative counts, down to the smallest `long long`, end as 0.
TEST_F(ShellTest, CountTitlesWithAndWithoutTheIconImage) {
  struct Case {
    bool image;
    long long count;
    std::string title;
  };
  const Case cases[] = {
      {true, 0, ""},     {true, 3, " 3"},    {true, -4, ""},      {true, 12, " 12"},
      {false, 0, "🛡️"},  {false, 3, "⚠️3"},  {false, -1, "🛡️"},   {false, LLONG_MIN, "🛡️"},
  };
  for (const Case& c : cases) {
    FakeDesktop fake;
    // The application's icon is enough to give the shell an image; no file is needed.
    if (c.image) fake.set_application_icon(Image{});
    DesktopShell shell(fake, resources_.path(), clock_, out_);
    fake.call_from_worker([&] { shell.setup_statusbar_from_thread(); });
    shell._do_update_status_icon(c.count);
    EXPECT_EQ(fake.status_title(), c.title) << c.count;
    EXPECT_EQ(fake.status_image().has_value(), c.image);
  }
}

// The panel counts as visible from the start, so whether the application is active alone decides
// between the count and 0.
TEST_F(ShellTest, UpdateStatusIconNeverWaitsAndShowsZeroWhileThePanelIsInFront) {
  add_icon_file(true);
  DesktopShell& shell = make_shell();
  create_window(shell);
  setup_statusbar(shell);
  fake_.clear_records();

  fake_.set_active(true);  // panel visible (from start) and the application in front
  // In front, the 3 is already turned into 0 here, and so the label says 0. The next call, with
  // another application in front, keeps its 3; the -2 after it is raised to 0.
  shell.update_status_icon(3);
  fake_.set_active(false);  // the user switched to another application
  shell.update_status_icon(3);
  shell.update_status_icon(-2);
  EXPECT_THAT(fake_.dispatches(),
              ElementsAre(FakeDesktop::Dispatch{"doSetStatusIcon: 0", false}, FakeDesktop::Dispatch{"doSetStatusIcon: 3", false},
                          FakeDesktop::Dispatch{"doSetStatusIcon: 0", false}));
  // All three are still queued, which shows that no call waited for its drawing.
  EXPECT_EQ(fake_.pending(), 3u);
  fake_.run_pending();
  // The work runs in the order it was queued, so the last count, 0, is what remains. With an icon
  // image, 0 is an empty title.
  EXPECT_EQ(fake_.status_title(), "");

  shell.update_status_icon(7);
  fake_.run_pending();
  EXPECT_EQ(fake_.status_title(), " 7");
}

// Both ways of drawing are tried: the call for other threads, which goes directly to the drawing
// before the set-up, and the drawing itself. Both stop at the missing item before they reach the
// desktop.
TEST_F(ShellTest, WithoutAStatusItemNothingIsDrawn) {
  DesktopShell& shell = make_shell();
  shell.update_status_icon(5);  // before the set-up: drawn directly, and there is no item
  shell._do_update_status_icon(5);
  EXPECT_THAT(fake_.calls(), IsEmpty());
}

// Three clicks go through the three states: visible but behind, visible in front, hidden. Only the
// first and third show the panel, so the clears go 1, 1, 2.
TEST_F(ShellTest, ClicksToggleThePanel) {
  DesktopShell& shell = make_shell();
  create_window(shell);
  setup_statusbar(shell);
  fake_.set_active(false);  // shown, but another application is in front

  fake_.click_status_item();  // brings it to the front and clears the unseen count
  EXPECT_TRUE(fake_.window_shown());
  EXPECT_TRUE(fake_.is_active());
  EXPECT_TRUE(shell._window_visible.load());
  EXPECT_EQ(api_.clears.load(), 1);

  fake_.click_status_item();  // shown and in front: hides it
  EXPECT_FALSE(fake_.window_shown());
  EXPECT_FALSE(shell._window_visible.load());
  EXPECT_FALSE(shell._is_panel_visible_and_frontmost());
  EXPECT_EQ(api_.clears.load(), 1);

  fake_.click_status_item();
  EXPECT_TRUE(fake_.window_shown());
  EXPECT_EQ(api_.clears.load(), 2);
}

// No status bar is set up here: the reopen handler comes with the window, so that a panel without
// a status item can still be brought back.
TEST_F(ShellTest, StartingTheApplicationAgainShowsTheHiddenPanel) {
  DesktopShell& shell = make_shell();
  create_window(shell);
  shell.toggle_panel();  // shown and in front: hidden
  ASSERT_FALSE(shell._window_visible.load());
  fake_.reopen_application();
  EXPECT_TRUE(fake_.window_shown());
  EXPECT_TRUE(shell._window_visible.load());
  EXPECT_EQ(api_.clears.load(), 1);

  shell._app_quitting.store(true);  // while quitting nothing shows it again
  // Set by hand, since quitting is only pretended here; without it the panel would count as shown
  // already.
  shell._window_visible.store(false);
  fake_.clear_records();
  fake_.reopen_application();
  EXPECT_THAT(fake_.calls(), IsEmpty());
}

// Follows a count that was right when it was queued and is out of date when it is drawn. The click
// shows the panel and draws 0 directly, ahead of the queue; the queued 5 then finds the panel in
// front and draws 0 too.
TEST_F(ShellTest, ShowingThePanelDrawsZeroAtOnceAndAnEarlierCountCannotUndoIt) {
  DesktopShell& shell = make_shell();
  create_window(shell);
  setup_statusbar(shell);
  shell._window_visible.store(false);
  fake_.set_active(false);
  // Hidden, so the count is passed on as it is. No icon image was given, hence the warning sign in
  // the title.
  shell.update_status_icon(5);
  fake_.run_pending();
  ASSERT_EQ(fake_.status_title(), "⚠️5");

  // A poll counted 5 while the panel was hidden; its drawing is still queued when the user clicks.
  shell.update_status_icon(5);
  ASSERT_EQ(fake_.dispatches().back(), (FakeDesktop::Dispatch{"doSetStatusIcon: 5", false}));
  fake_.click_status_item();
  EXPECT_EQ(fake_.status_title(), "🛡️");  // at once, not when the Api next polls
  EXPECT_EQ(api_.clears.load(), 1);
  fake_.run_pending();
  EXPECT_EQ(fake_.status_title(), "🛡️");

  // With the user elsewhere again, counts show.
  fake_.set_active(false);
  shell.update_status_icon(2);
  fake_.run_pending();
  EXPECT_EQ(fake_.status_title(), "⚠️2");
}

// Each case breaks one thing and names all the lines it may leave in the boot log. Comparing the
// full list catches a failure that is swallowed, written twice, or that stops the steps after it.
TEST_F(ShellTest, EveryFailureOfTheDesktopIsOneBootLogLine) {
  struct Case {
    std::string op;  // the desktop operation told to fail; empty: the Api fails
    std::function<void(DesktopShell&, FakeDesktop&)> act;
    std::vector<std::string> lines;
  };
  // Marking the panel hidden makes the click take the showing path, whose steps the first cases
  // break one at a time.
  const auto click_hidden = [](DesktopShell& shell, FakeDesktop& fake) {
    shell._window_visible.store(false);
    fake.click_status_item();
  };
  const Case cases[] = {
      {"show_window", click_hidden, {"showing the panel window failed: boom"}},
      {"activate_ignoring_other_apps", click_hidden, {"activating the application failed: boom"}},
      {"", click_hidden, {"clearing the unseen count failed: boom"}},
      {"", [](DesktopShell&, FakeDesktop& fake) { fake.choose_quit_in_status_menu(); },
       {"quit from the status menu failed: boom"}},
      {"hide_window",
       [](DesktopShell&, FakeDesktop& fake) {
         // In front, the same click takes the hiding path.
         fake.set_active(true);
         fake.click_status_item();
       },
       {"hiding the panel window failed: boom"}},
      {"is_active", [](DesktopShell& shell, FakeDesktop&) { EXPECT_FALSE(shell._is_panel_visible_and_frontmost()); },
       {"asking whether the application is in front failed: boom"}},
      {"set_status_title", [](DesktopShell& shell, FakeDesktop&) { shell._do_update_status_icon(3); },
       {"drawing the unseen count failed: boom"}},
      {"set_status_image", [](DesktopShell& shell, FakeDesktop&) { shell._do_update_status_icon(3); },
       {"setting the status image failed: boom"}},
      {"dispatch", [](DesktopShell& shell, FakeDesktop&) { shell.update_status_icon(3); },
       {"drawing the unseen count failed: boom"}},
      {"dispatch", [](DesktopShell& shell, FakeDesktop&) { EXPECT_FALSE(shell.toggle_panel_from_thread()); },
       {"调度面板切换失败: boom"}},
      {"dispatch", [](DesktopShell& shell, FakeDesktop&) { shell.send_notification("t", "s", "m"); },
       {"send_notification: title='t' subtitle='s'", "handing the notification to the GUI thread failed: boom",
        "send_notification skipped: native notification unavailable"}},
      {"remove_delivered_notification",
       [](DesktopShell&, FakeDesktop& fake) { fake.click_notification("zorvane-1", {}); },
       {"removing a delivered notification failed: boom"}},
      {"",
       [](DesktopShell&, FakeDesktop& fake) {
         // Two things fail in this case, the Api and the completion, and both lines are expected:
         // the first failure must not keep the response from being completed.
         fake.click_notification("zorvane-1", [] { throw Error("boom"); });
       },
       {"clearing the unseen count failed: boom", "completing a notification response failed: boom"}},
      {"",
       [](DesktopShell&, FakeDesktop& fake) {
         // The callback refuses the options and then the plain 0 as well, so both attempts leave a
         // line. The Api has no part in it.
         fake.present_notification([](int) { throw Error("boom"); });
       },
       {"presenting a notification failed: boom", "presenting a notification without options failed: boom"}},
  };
  for (const Case& c : cases) {
    FakeDesktop fake;
    // Gives the shell an image, without which setting the image would never be reached and its
    // case would prove nothing.
    fake.set_application_icon(Image{});
    CountingApi api;
    DesktopShell shell(fake, resources_.path(), clock_, out_);
    shell.set_api(&api);
    create_window(shell);
    fake.call_from_worker([&] { shell.setup_statusbar_from_thread(); });
    // Drops the line the set-up wrote about the permission request, so only the action's own lines
    // are compared.
    boot_log_.clear();
    if (c.op.empty()) {
      api.fail_with = "boom";
    } else {
      fake.fail(c.op, "boom");
    }
    c.act(shell, fake);
    // Lifted before the queue runs, so that work the action may have left there does not fail a
    // second time and add lines.
    fake.clear_failures();
    fake.run_pending();
    EXPECT_EQ(boot_log_.lines(), c.lines) << (c.op.empty() ? "the Api" : c.op);
  }
}

// Quit is reachable only through the status item's menu, so the first choice, made before the item
// exists, must leave the count at 0.
TEST_F(ShellTest, TheStatusMenusQuitEndsTheApplication) {
  DesktopShell& shell = make_shell();
  create_window(shell);
  fake_.choose_quit_in_status_menu();  // no status item yet: no menu to choose from
  EXPECT_EQ(api_.quits.load(), 0);
  setup_statusbar(shell);
  fake_.choose_quit_in_status_menu();
  EXPECT_EQ(api_.quits.load(), 1);
  // Quitting from the menu does not show the panel, so nothing asks for the counts to be cleared.
  EXPECT_EQ(api_.clears.load(), 0);
}

// Tries the ways to the panel after quitting began: the click, the two direct calls, and the
// toggle from another thread. All of them stop before the window is touched.
TEST_F(ShellTest, AfterQuitBeganNothingShowsThePanel) {
  DesktopShell& shell = make_shell();
  create_window(shell);
  setup_statusbar(shell);
  shell._window_visible.store(false);
  shell._app_quitting.store(true);
  fake_.clear_records();

  fake_.click_status_item();
  shell.show_panel();
  shell.toggle_panel();
  bool toggled = false;
  fake_.call_from_worker([&] { toggled = shell.toggle_panel_from_thread(); });
  // True although the panel stayed hidden: the result says that the toggle ran, not what it did.
  EXPECT_TRUE(toggled);
  EXPECT_FALSE(fake_.window_shown());
  EXPECT_FALSE(shell._window_visible.load());
  EXPECT_EQ(api_.clears.load(), 0);
  // The dispatch is the only call recorded, so the closure reached the GUI thread and stopped
  // there.
  EXPECT_THAT(fake_.calls(), ElementsAre("dispatch: doTogglePanel:"));
}

// The panel counts as visible from the start even though no window exists, so the visible flag
// cannot be what stops these calls; the check for the window is.
TEST_F(ShellTest, BeforeTheWindowExistsShowingDoesNothing) {
  DesktopShell& shell = make_shell();
  shell.show_panel();
  shell.toggle_panel();
  EXPECT_THAT(fake_.calls(), IsEmpty());
  EXPECT_EQ(api_.clears.load(), 0);
}

// Before the set-up the call returns false without dispatching, so it can be made on the test's
// thread and does not block. Afterwards it waits, and therefore comes from a worker.
TEST_F(ShellTest, ToggleFromAnotherThreadWaitsOnlyAfterSetup) {
  DesktopShell& shell = make_shell();
  create_window(shell);
  EXPECT_FALSE(shell.toggle_panel_from_thread());
  EXPECT_THAT(fake_.dispatches(), IsEmpty());

  setup_statusbar(shell);
  // In front, so that the toggle hides the panel and its effect can be seen in the visible flag.
  fake_.set_active(true);
  bool toggled = false;
  fake_.call_from_worker([&] { toggled = shell.toggle_panel_from_thread(); });
  EXPECT_TRUE(toggled);
  EXPECT_EQ(fake_.dispatches().back(), (FakeDesktop::Dispatch{"doTogglePanel:", true}));
  EXPECT_FALSE(shell._window_visible.load());  // the state is final when the call returns
}

// Covers an item that was never there, a removal that does not wait, a removal that fails, and one
// that cannot be handed over.
TEST_F(ShellTest, RemovingTheStatusItem) {
  DesktopShell& shell = make_shell();
  shell.remove_status_item_from_thread();  // nothing to remove: nothing happens, nothing written
  EXPECT_THAT(fake_.calls(), IsEmpty());
  EXPECT_THAT(boot_log_.lines(), IsEmpty());

  setup_statusbar(shell);
  boot_log_.clear();
  shell.remove_status_item_from_thread(false);  // during quit: does not wait
  EXPECT_EQ(fake_.dispatches().back(), (FakeDesktop::Dispatch{"doRemoveStatusItem:", false}));
  // The item is still there because the removal is only queued; it goes when the queue is run.
  EXPECT_TRUE(fake_.has_status_item());
  fake_.run_pending();
  EXPECT_FALSE(fake_.has_status_item());
  EXPECT_FALSE(shell.has_status_item());

  // A failing removal is written down and the item is forgotten all the same.
  setup_statusbar(shell);
  // Needs the second set-up just before it: the first item is gone, and without one the removal
  // would return before it could fail.
  fake_.fail("remove_status_item", "bar is gone");
  fake_.call_from_worker([&] { shell.remove_status_item_from_thread(true); });
  EXPECT_FALSE(shell.has_status_item());
  fake_.fail("dispatch", "loop ended");
  // The shell already holds no item, yet the hand-over is still attempted, so its failure is
  // written down. It must be the last line.
  shell.remove_status_item_from_thread(false);
  // Looked for among others, since the second set-up also wrote its line about the permission.
  EXPECT_THAT(boot_log_.lines(), ::testing::Contains("移除状态栏图标失败: bar is gone"));
  EXPECT_EQ(boot_log_.lines().back(), "调度状态栏移除失败: loop ended");
}

// No status bar is set up: resizing needs only a desktop and a window, unlike the other calls from
// outside the GUI thread.
TEST_F(ShellTest, ResizeRunsOnTheGuiThreadAndItsFailuresAreWrittenDown) {
  DesktopShell& shell = make_shell();
  create_window(shell);
  shell.request_resize(520, 300);
  EXPECT_EQ(fake_.dispatches().back(), (FakeDesktop::Dispatch{"doResize: 520,300", false}));
  EXPECT_EQ(fake_.window_size(), std::make_pair(640, 460));  // not before the GUI thread runs it
  fake_.run_pending();
  EXPECT_EQ(fake_.window_size(), std::make_pair(520, 300));
  EXPECT_THAT(boot_log_.lines(), IsEmpty());

  // A size that no window can have is refused before it is handed over.
  for (const auto& [width, height] : {std::pair<long long, long long>{99999999999, 1}, {1, -99999999999}}) {
    // Both records are emptied for each size, so the checks below see this request alone. One size
    // is above the range in its width, the other below it in its height.
    fake_.clear_records();
    boot_log_.clear();
    shell.request_resize(width, height);
    EXPECT_THAT(fake_.dispatches(), IsEmpty());
    EXPECT_THAT(boot_log_.lines(), ElementsAre("窗口调整失败: size out of range: " + std::to_string(width) + "," +
                                               std::to_string(height)));
  }

  boot_log_.clear();
  fake_.fail("resize_window", "no screen");
  shell.request_resize(800, 600);
  fake_.run_pending();
  // The size from the first resize stands: the failed one changed nothing and left only its line.
  EXPECT_EQ(fake_.window_size(), std::make_pair(520, 300));
  EXPECT_THAT(boot_log_.lines(), ElementsAre("窗口调整失败: no screen"));

  // Work that cannot be handed over is the caller's to report.
  fake_.fail("dispatch", "loop ended");
  EXPECT_THROW(shell.request_resize(800, 600), Error);
}

// The work is queued and does run; it finds no window and returns without a line, so a resize that
// comes too early is not treated as a failure.
TEST_F(ShellTest, ResizeBeforeTheWindowExistsDoesNothing) {
  DesktopShell& shell = make_shell();
  shell.request_resize(520, 300);
  fake_.run_pending();
  EXPECT_EQ(fake_.window_size(), std::nullopt);
  EXPECT_THAT(boot_log_.lines(), IsEmpty());
}

// Pairs of input and cleaned text. Only control bytes go: of the sequence "\x1b[31m" the escape
// byte is dropped and "[31m" stays as plain text. The input with a zero byte is given its length,
// 10, because a C string would end at that byte.
TEST(NotificationText, LineBreaksBecomeBlanksAndControlsGo) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"a\r\nb", "a b"},
      {"a\nb\rc", "a b c"},
      {"a\n\r\nb", "a  b"},
      {"tab\tstays", "tab\tstays"},
      {std::string("n\0u\x1b[31ml\x7f", 10), "nu[31ml"},
      {"\x0b\x0c\x1f", ""},
      {"  kept  ", "  kept  "},
      {"bad\xff\xfe utf", "bad utf"},
      {"等待\r\n确认", "等待 确认"},
  };
  for (const Case& c : cases) EXPECT_EQ(_normalize_notification_text(c.input), c.expected);
  // A long text keeps its full length, as cleaning sets no limit.
  EXPECT_EQ(_normalize_notification_text(std::string(100000, 'x')).size(), 100000u);
}

// Compared as literal text, so key order, the blank after each separator, the escaped quotes and
// the unescaped Chinese characters are all fixed by this one case.
TEST(NotificationText, DeliveryTextIsOneLineOfJson) {
  EXPECT_EQ(notification_delivery_text("Zorvane", "待确认 · Terminal", "say \"yes\""),
            R"({"title": "Zorvane", "subtitle": "待确认 · Terminal", "message": "say \"yes\""})");
}

// Without a set-up there is no thread to hand the notification to, so it is dropped with a line
// and not kept for later. The title is cleaned before it is logged, and the apostrophe in it makes
// the quoted form use double quotes.
TEST_F(ShellTest, BeforeSetupSendingOnlyWritesTheBootLog) {
  DesktopShell& shell = make_shell();
  shell.send_notification("it's\ndone", "", "body");
  EXPECT_THAT(fake_.dispatches(), IsEmpty());
  EXPECT_THAT(boot_log_.lines(), ElementsAre("send_notification: title=\"it's done\" subtitle=''",
                                             "send_notification skipped: native notification unavailable"));
}

// Follows one notification from the caller to the posted request, with the queue stopped in
// between to show that sending only hands it over.
TEST_F(ShellTest, SendingHandsTheCleanedTextsToTheGuiThread) {
  DesktopShell& shell = make_shell();
  setup_statusbar(shell);
  boot_log_.clear();

  shell.send_notification("Zor\r\nvane\x07", "", "");
  // The set-up was the first dispatch, so the notification is the second.
  ASSERT_EQ(fake_.dispatches().size(), 2u);
  EXPECT_EQ(fake_.dispatches().back(),
            (FakeDesktop::Dispatch{R"(doDeliverNotification: {"title": "Zor vane", "subtitle": "", "message": ""})", false}));
  EXPECT_THAT(fake_.posted(), IsEmpty());
  fake_.run_pending();

  ASSERT_EQ(fake_.posted().size(), 1u);
  const NotificationRequest request = fake_.posted()[0];
  // The clock's 1700000000.1234 seconds times 1000, cut to whole milliseconds, after the prefix.
  EXPECT_EQ(request.identifier, "zorvane-1700000000123");
  EXPECT_EQ(request.title, "Zor vane");
  EXPECT_EQ(request.subtitle, std::nullopt);  // empty: not set
  EXPECT_EQ(request.body, std::nullopt);
  EXPECT_TRUE(request.default_sound);
  EXPECT_DOUBLE_EQ(request.trigger_seconds, 1.0);
  EXPECT_FALSE(request.repeats);
  EXPECT_THAT(boot_log_.lines(), ElementsAre("send_notification: title='Zor vane' subtitle=''",
                                             "通知已提交: title='Zor vane' subtitle=''"));

  // Within the same millisecond the identifier repeats.
  shell.send_notification("", "sub", "msg\tbody");
  fake_.run_pending();
  ASSERT_EQ(fake_.posted().size(), 2u);
  EXPECT_EQ(fake_.posted()[1].identifier, "zorvane-1700000000123");
  // An empty title is passed on as it is, whereas an empty subtitle or message is left unset.
  EXPECT_EQ(fake_.posted()[1].title, "");
  EXPECT_EQ(fake_.posted()[1].subtitle, "sub");
  EXPECT_EQ(fake_.posted()[1].body, "msg\tbody");
  EXPECT_EQ(boot_log_.lines().back(), "通知已提交: title='' subtitle='sub'");
}

// Unreadable text, an array, no text at all and an object with odd values each post one
// notification. In the last, the number 5 becomes the text "5" and null counts as empty.
TEST_F(ShellTest, DeliveryTextThatIsNotAnObjectPostsEmptyTexts) {
  DesktopShell& shell = make_shell();
  setup_statusbar(shell);
  for (const std::optional<std::string>& text :
       {std::optional<std::string>("not json"), std::optional<std::string>("[1,2]"), std::optional<std::string>(),
        std::optional<std::string>(R"({"title": 5, "message": null})")}) {
    // Called directly on the test's thread, so nothing is queued and nothing has to be run.
    shell.deliver_notification(text);
  }
  ASSERT_EQ(fake_.posted().size(), 4u);
  EXPECT_EQ(fake_.posted()[0].title, "");
  EXPECT_EQ(fake_.posted()[2].body, std::nullopt);
  EXPECT_EQ(fake_.posted()[3].title, "5");
  EXPECT_EQ(fake_.posted()[3].body, std::nullopt);
}

TEST_F(ShellTest, WithoutTheNotificationFrameworkNothingIsPosted) {
  // Must come before the shell is made, which reads it once.
  fake_.set_notifications_available(false);
  DesktopShell& shell = make_shell();
  EXPECT_FALSE(shell.un_available());
  EXPECT_EQ(shell.un_auth_options(), 0);
  EXPECT_EQ(shell.un_present_options(), 0);
  setup_statusbar(shell);
  EXPECT_THAT(boot_log_.lines(), ElementsAre("UserNotifications 不可用，通知将不可用"));
  EXPECT_EQ(fake_.authorization_options(), std::nullopt);

  boot_log_.clear();
  // The GUI thread can be reached, so this is handed over as usual and refused only there, which
  // makes the refusal the last line.
  shell.send_notification("t", "s", "m");
  fake_.run_pending();
  EXPECT_THAT(fake_.posted(), IsEmpty());
  EXPECT_EQ(boot_log_.lines().back(), "原生通知发送失败: UserNotifications unavailable");
}

// The sound is left out of the request while the notification is still posted.
TEST_F(ShellTest, WithoutTheSoundNotificationsAreSilent) {
  fake_.set_sound_available(false);
  DesktopShell& shell = make_shell();
  setup_statusbar(shell);
  EXPECT_TRUE(shell._do_send_native_notification("t", "", ""));
  ASSERT_EQ(fake_.posted().size(), 1u);
  EXPECT_FALSE(fake_.posted()[0].default_sound);
}

// Breaks the handlers, the permission request and the posting in turn, each with its own line.
TEST_F(ShellTest, NotificationCentreFailuresAreWrittenDown) {
  fake_.fail("set_notification_handlers", "no centre");
  DesktopShell& shell = make_shell();
  shell._setup_notification_center();
  EXPECT_THAT(boot_log_.lines(), ElementsAre("设置 UNUserNotificationCenter delegate 失败: no centre"));
  // Permission was not asked for: a failure to set the handlers ends the set-up there.
  EXPECT_EQ(fake_.authorization_options(), std::nullopt);

  fake_.clear_failures();
  fake_.fail("request_authorization", "denied");
  boot_log_.clear();
  shell._setup_notification_center();
  EXPECT_THAT(boot_log_.lines(), ElementsAre("请求通知权限失败: denied"));

  fake_.fail("post_notification", "centre busy");
  boot_log_.clear();
  // The caller on the GUI thread learns of the failure from the result, the maintainer from the
  // boot log.
  EXPECT_FALSE(shell._do_send_native_notification("t", "s", "m"));
  EXPECT_THAT(boot_log_.lines(), ElementsAre("原生通知发送失败: centre busy"));
}

// 18 is the sound and banner options together. When the callback refuses them it is called again
// with 0, so a notification that comes while the panel is in front is still shown.
TEST_F(ShellTest, NotificationsShowAsBannersWhileInFront) {
  DesktopShell& shell = make_shell();
  setup_statusbar(shell);
  std::vector<int> options;
  fake_.present_notification([&](int o) { options.push_back(o); });
  EXPECT_THAT(options, ElementsAre(18));

  options.clear();
  fake_.present_notification([&](int o) {
    options.push_back(o);
    if (o != 0) throw Error("options refused");
  });
  EXPECT_THAT(options, ElementsAre(18, 0));
  fake_.present_notification({});  // no completion handler: nothing to call
}

// Checks the whole answer to a click: the panel shown, the counts cleared once, the notification
// removed and the completion called.
TEST_F(ShellTest, ClickingANotificationShowsThePanelRemovesItAndCompletes) {
  DesktopShell& shell = make_shell();
  create_window(shell);
  setup_statusbar(shell);
  shell._window_visible.store(false);
  int completed = 0;
  fake_.click_notification("zorvane-1", [&] { ++completed; });
  EXPECT_TRUE(shell._window_visible.load());
  EXPECT_TRUE(fake_.window_shown());
  EXPECT_EQ(api_.clears.load(), 1);
  EXPECT_THAT(fake_.removed_notifications(), ElementsAre("zorvane-1"));
  EXPECT_EQ(completed, 1);

  // While quitting the panel stays hidden; the notification is still removed and completed.
  shell._window_visible.store(false);
  shell._app_quitting.store(true);
  // The flag above belongs to the shell and does not touch the fake's window, so that is hidden
  // separately; otherwise the check below would see the window from the first click.
  fake_.hide_window();
  fake_.fail("remove_delivered_notification", "gone already");
  fake_.click_notification("zorvane-2", [&] { ++completed; });
  fake_.click_notification(std::nullopt, {});
  EXPECT_FALSE(fake_.window_shown());
  EXPECT_EQ(api_.clears.load(), 1);
  // The failed removal did not stop the second completion. The last click had neither identifier
  // nor callback, so it adds none.
  EXPECT_EQ(completed, 2);
}

// A notification's buttons carry the application's identifiers behind a prefix, so that none can be
// taken for the desktop's "default"; a chosen one removes the notification and reaches the Api with
// the notification's subject, once.
TEST_F(ShellTest, AChosenActionReachesTheApiWithItsNotificationsSubjectOnce) {
  DesktopShell& shell = make_shell();
  setup_statusbar(shell);
  // The line break in the second title shows that button titles are cleaned like the other texts.
  shell.send_notification("Zorvane", "Needs Action", "Allow?", {{"1", "1. Yes"}, {"2", "2. No\nway"}}, "the subject");
  fake_.run_pending();
  ASSERT_EQ(fake_.posted().size(), 1u);
  const NotificationRequest posted = fake_.posted()[0];
  EXPECT_EQ(posted.identifier, "zorvane-1700000000123");
  EXPECT_THAT(posted.actions,
              ElementsAre(NotificationAction{"action:1", "1. Yes"}, NotificationAction{"action:2", "2. No way"}));
  boot_log_.clear();

  const struct {
    const char* why;
    std::string identifier;
    std::string action;
  } ignored[] = {
      {"the desktop's own action", posted.identifier, "default"},
      {"an identifier of the application's without the prefix", posted.identifier, "2"},
      {"a notification this shell did not send with actions", "zorvane-1", "action:2"},
  };
  // An ignored choice must leave the notification and its subject in place; the valid choice
  // further down still finds both.
  for (const auto& c : ignored) {
    fake_.choose_notification_action(c.identifier, c.action);
    EXPECT_THAT(api_.chosen, IsEmpty()) << c.why;
  }
  EXPECT_THAT(fake_.removed_notifications(), IsEmpty());
  // One line for each ignored choice.
  EXPECT_EQ(boot_log_.lines().size(), std::size(ignored));
  EXPECT_EQ(boot_log_.lines().back(),
            "notification action ignored: 'action:2' of 'zorvane-1' (not one this panel offers)");

  fake_.choose_notification_action(posted.identifier, "action:2");
  EXPECT_THAT(api_.chosen, ElementsAre(std::pair<std::string, std::string>("the subject", "2")));
  EXPECT_THAT(fake_.removed_notifications(), ElementsAre(posted.identifier));
  EXPECT_FALSE(fake_.window_shown());  // answering does not open the panel
  // A second button of the same notification (a desktop that kept it on screen) answers nothing.
  fake_.choose_notification_action(posted.identifier, "action:1");
  EXPECT_EQ(api_.chosen.size(), 1u);
}

// The first takes the plain identifier. The second finds it remembered and gets "-2". The third
// has no buttons, needs no entry and so keeps the shared one.
TEST_F(ShellTest, NotificationsWithActionsNeverShareAnIdentifier) {
  DesktopShell& shell = make_shell();
  setup_statusbar(shell);
  // Three in the same millisecond: the plain one keeps the shared identifier.
  shell.send_notification("a", "", "", {{"1", "1. Yes"}}, "first");
  shell.send_notification("b", "", "", {{"1", "1. Yes"}}, "second");
  shell.send_notification("c", "", "");
  fake_.run_pending();
  ASSERT_EQ(fake_.posted().size(), 3u);
  EXPECT_EQ(fake_.posted()[0].identifier, "zorvane-1700000000123");
  EXPECT_EQ(fake_.posted()[1].identifier, "zorvane-1700000000123-2");
  EXPECT_EQ(fake_.posted()[2].identifier, "zorvane-1700000000123");
  EXPECT_THAT(fake_.posted()[2].actions, IsEmpty());
  // Answered in the opposite order to the sending, so the subjects can only match if they were
  // looked up by identifier.
  fake_.choose_notification_action("zorvane-1700000000123-2", "action:1");
  fake_.choose_notification_action("zorvane-1700000000123", "action:1");
  EXPECT_THAT(api_.chosen, ElementsAre(std::pair<std::string, std::string>("second", "1"),
                                       std::pair<std::string, std::string>("first", "1")));
}

TEST_F(ShellTest, OnlyTheNewestNotificationsWithActionsAreRemembered) {
  DesktopShell& shell = make_shell();
  create_window(shell);
  setup_statusbar(shell);
  // With `<=` the loop sends one more than is remembered: 33 for a memory of 32. The last one
  // pushes out "subject 0".
  for (std::size_t i = 0; i <= NOTIFICATION_ACTION_MEMORY; ++i) {
    clock_.advance(1);
    shell.send_notification("t", "", "", {{"1", "1. Yes"}}, "subject " + std::to_string(i));
  }
  fake_.run_pending();
  const std::vector<NotificationRequest> posted = fake_.posted();
  ASSERT_EQ(posted.size(), NOTIFICATION_ACTION_MEMORY + 1);
  // The oldest was pushed out, so its button is ignored although the notification was posted.
  fake_.choose_notification_action(posted.front().identifier, "action:1");
  EXPECT_THAT(api_.chosen, IsEmpty());
  // A click on a notification forgets its buttons too.
  fake_.click_notification(posted[1].identifier, {});
  fake_.choose_notification_action(posted[1].identifier, "action:1");
  EXPECT_THAT(api_.chosen, IsEmpty());
  // The newest is still remembered, which shows that the limit drops from the old end.
  fake_.choose_notification_action(posted.back().identifier, "action:1");
  EXPECT_THAT(api_.chosen, ElementsAre(std::pair<std::string, std::string>(
                               "subject " + std::to_string(NOTIFICATION_ACTION_MEMORY), "1")));
}

// The choice is handed over once and not tried again when the Api throws; the failure ends at the
// shell as one line.
TEST_F(ShellTest, AnApiThatFailsToTakeAnActionIsABootLogLine) {
  DesktopShell& shell = make_shell();
  setup_statusbar(shell);
  shell.send_notification("t", "", "", {{"1", "1. Yes"}}, "s");
  fake_.run_pending();
  api_.fail_with = "queue full";
  boot_log_.clear();
  fake_.choose_notification_action(fake_.posted()[0].identifier, "action:1");
  EXPECT_THAT(boot_log_.lines(), ElementsAre("handing a notification action to the Api failed: queue full"));
}

// Control bytes, bytes that are not UTF-8 and very long texts go through the whole path together.
// The subtitle consists only of bytes that are dropped, so it ends empty and is left unset.
TEST_F(ShellTest, BadInputNeverCrashes) {
  DesktopShell& shell = make_shell();
  setup_statusbar(shell);
  const std::string huge(100000, 'y');
  const std::string controls = std::string("\0\x01\x1b]0;title\x07\x7f", 11);
  shell.send_notification(controls + huge, "\xff\xfe\xfd", huge);
  fake_.run_pending();
  ASSERT_EQ(fake_.posted().size(), 1u);
  EXPECT_EQ(fake_.posted()[0].title, "]0;title" + huge);
  EXPECT_EQ(fake_.posted()[0].subtitle, std::nullopt);
  EXPECT_EQ(fake_.posted()[0].body->size(), 100000u);
  // The smallest value is raised to 0 before anything is computed from it, so it draws the shield
  // like an ordinary 0.
  shell.update_status_icon(LLONG_MIN);
  fake_.run_pending();
  EXPECT_EQ(fake_.status_title(), "🛡️");
}

// Uses the real desktop without a GUI. The calls are made on the test's own thread, which also
// shows that none of them waits for a GUI thread that does not exist.
TEST(HeadlessShell, WithoutADesktopEverythingIsQuiet) {
  testing::BootLogCapture boot_log;
  HeadlessDesktop headless;
  std::ostringstream out;
  FakeClock clock;
  DesktopShell shell(headless, "/nonexistent", clock, out);
  EXPECT_FALSE(shell.has_appkit());
  EXPECT_FALSE(shell.un_available());

  shell.setup_statusbar_from_thread();
  EXPECT_FALSE(shell.reaches_gui_thread());
  EXPECT_FALSE(shell.toggle_panel_from_thread());
  shell.update_status_icon(4);
  shell.remove_status_item_from_thread();
  // Runs directly, finds no window and returns.
  shell.request_resize(10, 10);
  EXPECT_EQ(shell._load_statusbar_icon_image(), std::nullopt);
  EXPECT_TRUE(shell._is_panel_visible_and_frontmost());  // without a desktop the visible panel counts as seen
  shell._window_visible.store(false);
  EXPECT_FALSE(shell._is_panel_visible_and_frontmost());
  EXPECT_EQ(out.str(), "");

  shell.send_notification("t", "s", "m");
  EXPECT_THAT(boot_log.lines(), ElementsAre("send_notification: title='t' subtitle='s'",
                                            "send_notification skipped: native notification unavailable"));

  // The loop runs the start callback and blocks until quit.
  std::atomic<bool> started{false};
  // `run` blocks, so it gets a thread of its own. The test waits for the start callback before it
  // quits, and the join ends only if `quit` really releases the loop.
  std::thread loop([&] { headless.run([&] { started.store(true); }); });
  while (!started.load()) std::this_thread::yield();
  headless.quit();
  loop.join();
}

}  // namespace
}  // namespace zorvane::desktop
