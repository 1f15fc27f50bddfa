/*
 * Runs PanelApp on temporary folders with fake desktop, process, probe and clock objects, so that
 * its starts and clean-ups change real files, but in a throwaway home. Some tests call single
 * methods; the others run main(), mostly on a second thread because it stays in the GUI loop until
 * something quits it. Those watch the boot log or the fake runner to learn how far the start has
 * got, then quit and wait for main's future. What clean-up must restore is checked by comparing
 * the shell and Claude files with their contents beforehand.
 */
#include "panel/app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "common/boot_log.h"
#include "common/dirs.h"
#include "common/test_support.h"
#include "config/config_loader.h"
#include "desktop/fake_desktop.h"

namespace zorvane::panel {
namespace {

using zorvane::testing::BootLogCapture;
using zorvane::testing::TempDir;

const std::string kStart = "--- MONITOR_START: claude | 2025-01-01 10:00:00 ---\n";

// The order of the members matters. The folders, HOME and PATH are in place before the application
// is built, and the application is declared last, so it is destroyed first, while the objects it
// holds by reference still exist.
class AppTest : public ::testing::Test {
 protected:
  AppTest()
      : analyzer(monitor::AnalyzerSettings::from_json(default_config()), clock),
        app(options(), fake, runner, probe, clock, analyzer, out, err) {
    // Replaces the real process exit, which would end the test program. A promise takes one value,
    // so a second exit within one test would throw std::future_error.
    app.set_exit_for_testing([this](int status) { exits.set_value(status); });
  }

  // Also creates .claude in the temporary home, where the hook tests expect settings.json. Each
  // call names the same folders, so two applications built from it compete for one run folder.
  PanelApp::Options options() {
    std::filesystem::create_directories(home.file(".claude"));
    PanelApp::Options o;
    o.resource_dir = std::string(ZORVANE_SOURCE_DIR) + "/resources";
    o.log_dir = logs.path();
    o.executable = "/opt/zorvane/bin/zorvane";
    // Named but not created: main() has to make the folder, and a test checks that it is removed
    // again. Tests that need it without main() create it themselves.
    o.run_dir = tmp.file("run");
    o.settings_file = home.file("panel-settings.json");
    return o;
  }

  std::string log(const std::string& name, const std::string& content, double age_seconds) {
    const std::string path = logs.write(name, content);
    // The age counts back from the fake clock, not from real time. For 8 days that gives
    // 1736700000 - 691200 = 1736008800.
    zorvane::testing::set_mtime(path, clock.now() - age_seconds);
    return path;
  }
  bool boot_has(const BootLogCapture& boot, const std::string& line) {
    const auto lines = boot.lines();
    // Compares whole lines, so a boot line that merely contains the text does not count.
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  TempDir home;
  TempDir logs;
  TempDir tmp;
  TempDir empty_bin;
  zorvane::testing::ScopedHome scoped_home{home.path()};
  zorvane::testing::ScopedEnv path{"PATH", empty_bin.path()};  // no claude CLI to probe
  FakeClock clock{1'736'700'000};
  // Every PID counts as running unless a test sets another result for it; PID 4242 below relies on
  // this.
  FakeProcessProbe probe{ProbeResult::kExists};
  FakeProcessRunner runner;
  std::ostringstream out;
  std::ostringstream err;
  desktop::FakeDesktop fake;
  monitor::Analyzer analyzer;
  std::promise<int> exits;
  PanelApp app;
};

// Each log is built so that one property decides its fate: age, end marker, dead process, or a
// name that the clean-up must pass over.
TEST_F(AppTest, StaleLogsGoAtStart) {
  BootLogCapture boot;
  const double day = 86400;
  // The second number in a log's name is the PID. 4243 is gone; 4244 gives a refused probe, which
  // must not be taken for a dead process.
  probe.set_result(4243, ProbeResult::kNoSuchProcess);
  probe.set_result(4244, ProbeResult::kRefused);
  // 691200 s is past STALE_LOG_AGE_SECONDS (604800), so this log goes although its process still
  // exists.
  const std::string old_live = log("claude_1736000000_4242_a.log", kStart + "working\n", 8 * day);
  // Six days, 518400 s, is under that limit and PID 4242 exists, so neither reason applies; what
  // sets this log apart is its end marker.
  const std::string done = log("codex_1736000000_4242_b.log", kStart + "x\n--- MONITOR_END: 0 | 2025-01-01 10:01:00 ---\n", 6 * day);
  // Only a minute old and without an end marker, so nothing but the missing process can condemn
  // it.
  const std::string zombie = log("claude_1736000000_4243_c.log", kStart + "working\n", 60);
  // The name holds no PID to probe, so a recent log of this kind has to stay.
  const std::string no_pid = log("claude_x.log", kStart + "working\n", 60);
  const std::string live = log("claude_1736000000_4242_d.log", kStart + "working\n", 60);
  const std::string other_users = log("claude_1736000000_4244_e.log", kStart + "working\n", 60);
  // Nine days old and with a dead PID: without the leading dot it would go on both counts.
  const std::string hidden = log(".claude_1736000000_4243_f.log", kStart, 9 * day);
  const std::string not_a_log = log("notes.txt", "", 9 * day);

  app.cleanup_stale_logs();
  for (const std::string& gone : {old_live, done, zombie}) EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
  for (const std::string& kept : {no_pid, live, other_users, hidden, not_a_log})
    EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
  const auto lines = boot.lines();
  // Only the log with the dead process gets a line of its own; the other two deletions show up
  // just in the total of 3.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "开始清理旧日志...");
  EXPECT_EQ(lines[1], "发现僵尸任务 (PID 4243 不存在): claude_1736000000_4243_c.log");
  EXPECT_EQ(lines[2], "清理完成, 删除了 3 个旧文件");
}

TEST_F(AppTest, ClosingHidesUntilQuitting) {
  BootLogCapture boot;
  app.shell().create_panel_window(desktop::WindowOptions{"Zorvane", "http://x", 640, 460, true, "#F5F6FA", {}});
  // Drops the record of the window's creation, so that the comparison below sees only what closing
  // does.
  fake.clear_records();
  EXPECT_FALSE(app.on_closing());
  EXPECT_EQ(fake.calls(), std::vector<std::string>{"hide_window"});
  EXPECT_FALSE(app.shell()._window_visible);

  EXPECT_TRUE(app.quit_app());
  EXPECT_TRUE(app.shell()._app_quitting);
  // A repeated quit still answers true but does nothing more: the two boot lines below are the
  // total for both calls.
  EXPECT_TRUE(app.quit_app());
  EXPECT_EQ(boot.lines(), (std::vector<std::string>{"quit_app: begin fast-exit", "quit_app: exit requested"}));
  EXPECT_TRUE(app.on_closing());
}

TEST_F(AppTest, QuittingWritesDownTheDesktopStepsThatFailAndEndsTheLoopAllTheSame) {
  BootLogCapture boot;
  app.shell().create_panel_window(desktop::WindowOptions{"Zorvane", "http://x", 640, 460, true, "#F5F6FA", {}});
  fake.clear_records();
  // Both steps before the loop's end are made to fail. Neither failure may stop the quit, or
  // main() would stay in its loop.
  fake.fail("dispatch", "the GUI loop has ended");
  fake.fail("destroy_window", "no window system");
  EXPECT_TRUE(app.quit_app());
  EXPECT_EQ(boot.lines(), (std::vector<std::string>{"quit_app: begin fast-exit",
                                                    "request terminate failed: the GUI loop has ended",
                                                    "退出时销毁窗口失败: no window system", "quit_app: exit requested"}));
  // The failing calls are recorded too, which shows that each was tried once, in this order, and
  // that "quit" still came last.
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"dispatch: terminate:", "destroy_window", "quit"}));
}

TEST_F(AppTest, TheForceExitRestoresTheFilesAndEndsTheProcess) {
  BootLogCapture boot;
  zorvane::testing::ScopedEnv shell_env("SHELL", std::string("/bin/bash"));
  std::ofstream(home.file(".bashrc")) << "alias l=ls\n";
  // main() is not run here, so nobody else has made the run folder that takes the wrapper copy.
  ASSERT_TRUE(files::make_private_dir(app.run_dir()));
  ASSERT_TRUE(app.shell_integration().inject_shell_wrapper());
  ASSERT_TRUE(app.claude().inject_claude_hooks());
  // Set by hand instead of through quit_app, so that the timer is tested without the GUI steps of
  // a normal quit.
  app.shell()._app_quitting = true;
  std::future<int> status = exits.get_future();
  app._schedule_force_exit(0.1);  // at least 0.5 s
  ASSERT_EQ(status.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The file checks that follow need no further wait, because the clean-up has to be finished
  // before the exit function is called.
  EXPECT_EQ(status.get(), 0);
  EXPECT_TRUE(boot_has(boot, "quit_app: force exit fallback"));
  EXPECT_EQ(zorvane::testing::read_file(home.file(".bashrc")), "alias l=ls\n");
  // There was no settings file before the hooks went in, so restoring means removing it, not
  // leaving an empty one.
  EXPECT_FALSE(std::filesystem::exists(home.file(".claude/settings.json")));
}

TEST_F(AppTest, MainPutsEverythingInPlaceAndTakesItOutAtQuit) {
  BootLogCapture boot;
  zorvane::testing::ScopedEnv shell_env("SHELL", std::string("/bin/bash"));
  const std::string rc_before = "export EDITOR=vi\n";
  std::ofstream(home.file(".bashrc")) << rc_before;
  fake.set_available(true);
  // main() returns only after the GUI loop ends, so it needs its own thread while this one looks
  // at the running state.
  std::future<int> main_status = std::async(std::launch::async, [this] { return app.main(); });

  // Started once the status item is set up by the loop's start callback.
  for (int i = 0; i < 1000 && !boot_has(boot, "on_started() 完成"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(boot_has(boot, "on_started() 完成"));
  EXPECT_NE(zorvane::testing::read_file(home.file(".bashrc")).find("# >>> zorvane-session >>>"), std::string::npos);
  EXPECT_NE(zorvane::testing::read_file(home.file(".claude/settings.json")).find("ZORVANE_HOOK:stop"), std::string::npos);
  EXPECT_EQ(app.shell_integration().wrapper_copy(), tmp.file("run/session.sh"));
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp.file("run/session.sh")));
  ASSERT_NE(app.page_server(), nullptr);
  EXPECT_GT(app.page_server()->port(), 0);
  ASSERT_NE(app.api(), nullptr);
  // The log directory is still empty, so there are no tasks to report.
  EXPECT_EQ(app.api()->get_tasks(), Json::array());
  auto window = fake.window_options();
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->title, "Zorvane");
  EXPECT_EQ(window->url, app.page_server()->url());
  EXPECT_EQ(window->width, 640);
  EXPECT_EQ(window->height, 460);
  EXPECT_EQ(window->background_color, "#F5F6FA");

  // Quits by method name through the Api, the way the page does, rather than by calling the
  // application directly.
  EXPECT_EQ(app.api()->call("quit_app", Json::array()), true);
  ASSERT_EQ(main_status.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(main_status.get(), 0);
  EXPECT_EQ(zorvane::testing::read_file(home.file(".bashrc")), rc_before);
  EXPECT_FALSE(std::filesystem::exists(home.file(".claude/settings.json")));
  EXPECT_FALSE(std::filesystem::exists(tmp.file("run"))) << "the run folder, with the copy and the lock, is gone";

  const auto lines = boot.lines();
  const std::vector<std::string> order = {"main() 开始", "开始清理旧日志...", "PANEL_HTML=" + std::string(ZORVANE_SOURCE_DIR) +
                                                                                "/resources/panel.html exists=True",
                                          "GUI 循环即将启动", "on_started() 开始", "quit_app: begin fast-exit"};
  auto at = lines.begin();
  for (const std::string& line : order) {
    // Each search starts at the previous match, so other lines may come in between but the order
    // must hold. Once a line is missing, the position stays at the end and the later ones are
    // reported as well.
    at = std::find(at, lines.end(), line);
    EXPECT_NE(at, lines.end()) << "missing or out of order: " << line;
  }
  EXPECT_EQ(out.str().find("[Zorvane] panel: http://127.0.0.1:"), out.str().find("[Zorvane] panel:"));
}

TEST_F(AppTest, TheBrowserIsHandedAPageOfTheUsersOwnNeverTheToken) {
  BootLogCapture boot;
  PanelApp::Options o = options();
  o.open_browser = true;
  // Shares its folders with the fixture's application, which is never started in this test and so
  // does not hold the instance lock.
  PanelApp browsing(o, fake, runner, probe, clock, analyzer, out, err);
  browsing.set_exit_for_testing([](int) {});
  std::future<int> main_status = std::async(std::launch::async, [&] { return browsing.main(); });
  // However the checks below end, the application quits (a second quit does nothing), so that
  // the future's wait ends too.
  struct QuitAtEnd {
    PanelApp& app;
    // This object is declared after main_status and therefore destroyed before it. The other way
    // round, the future's destructor would wait for a main() that nobody had told to quit.
    ~QuitAtEnd() { app.quit_app(); }
  } quit_at_end{browsing};
  // The opener runs on a thread of its own.
  for (int i = 0; i < 1000 && runner.commands_ran().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(runner.commands_ran().size(), 1u) << err.str();
  ASSERT_NE(browsing.page_server(), nullptr);
  const std::string url = browsing.page_server()->url();
  const std::string& token = browsing.page_server()->token();
  // The search below needs a real token: an empty one would be found in every argument.
  ASSERT_EQ(token.size(), 64u);

  const std::vector<std::string> argv = runner.commands_ran()[0];
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(argv[0], platform_opener());
  for (const std::string& arg : argv)
    EXPECT_EQ(arg.find(token), std::string::npos) << "the token is on the command line: " << arg;
  const std::string page = argv[1];
  // rfind from position 0 matches only at the start, so this tests that the path begins with the
  // run folder.
  EXPECT_EQ(page.rfind(o.run_dir + "/", 0), 0u) << page;
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in the page's place would fail the
  // regular-file check.
  ASSERT_EQ(::lstat(page.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat(o.run_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_NE(zorvane::testing::read_file(page).find("location.replace(\"" + url + "\")"), std::string::npos);
  EXPECT_NE(out.str().find("[Zorvane] panel: " + url + "\n"), std::string::npos)
      << "the user's own terminal still shows it";

  EXPECT_EQ(browsing.api()->call("quit_app", Json::array()), true);
  ASSERT_EQ(main_status.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(main_status.get(), 0);
  EXPECT_FALSE(std::filesystem::exists(page)) << "the page goes with the clean-up";
}

// Starts `app.main()` on a thread of its own and waits until its loop has started.
std::future<int> start_main(PanelApp& app, const BootLogCapture& boot) {
  std::future<int> status = std::async(std::launch::async, [&app] { return app.main(); });
  // Gives up after about 10 s and returns the future anyway; the caller's own checks then show
  // that the start failed.
  for (int i = 0; i < 1000; ++i) {
    const auto lines = boot.lines();
    if (std::find(lines.begin(), lines.end(), "on_started() 完成") != lines.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  // Steps on by one character, so overlapping matches count: "aa" is found twice in "aaa", at 0
  // and at 1.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(AppTest, ASecondApplicationInTheSameHomeLeavesTheFirstAlone) {
  BootLogCapture boot;
  zorvane::testing::ScopedEnv shell_env("SHELL", std::string("/bin/bash"));
  const std::string rc_before = "export EDITOR=vi\n";
  // Here a settings file exists beforehand, so the clean-up must bring back this exact text
  // instead of removing the file.
  const std::string settings_before = "{\"model\": \"opus\"}";
  std::ofstream(home.file(".bashrc")) << rc_before;
  std::ofstream(home.file(".claude/settings.json")) << settings_before;
  fake.set_available(true);
  std::future<int> first = start_main(app, boot);
  // Whatever fails below, the first application is ended (the future waits for it).
  struct QuitAtTheEnd {
    PanelApp& app;
    ~QuitAtTheEnd() { app.quit_app(); }
  } quit_at_the_end{app};
  const std::string url = app.page_server() != nullptr ? app.page_server()->url() : "(no page server)";
  // Taken while the first application runs, so that any change the second start makes to its block
  // or hooks shows up.
  const std::string rc_running = zorvane::testing::read_file(home.file(".bashrc"));
  const std::string settings_running = zorvane::testing::read_file(home.file(".claude/settings.json"));
  EXPECT_EQ(count_of(rc_running, "# >>> zorvane-session >>>"), 1);

  {
    // The inner scope destroys the second application before the files are compared, so its
    // destructor is covered too. Its own desktop and streams keep its effects apart from the first
    // one's.
    desktop::FakeDesktop second_desktop;
    second_desktop.set_available(true);
    std::ostringstream second_out;
    std::ostringstream second_err;
    PanelApp second(options(), second_desktop, runner, probe, clock, analyzer, second_out, second_err);
    second.set_exit_for_testing([](int) {});
    std::future<int> second_status = std::async(std::launch::async, [&second] { return second.main(); });
    if (second_status.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the second start runs on: " << second_out.str();
      // Without this, get() below would block for good on a second application that had entered
      // its loop.
      second.quit_app();
    }
    EXPECT_EQ(second_status.get(), 0);
    EXPECT_EQ(second_out.str(), "[Zorvane] the panel already runs for this home directory\n[Zorvane] panel: " + url + "\n");
    EXPECT_EQ(second_err.str(), "");
    EXPECT_FALSE(second_desktop.window_options().has_value()) << "no second window";
  }
  // The second one has gone; the first one's block, hooks and copy stay.
  EXPECT_EQ(zorvane::testing::read_file(home.file(".bashrc")), rc_running);
  EXPECT_EQ(zorvane::testing::read_file(home.file(".claude/settings.json")), settings_running);
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp.file("run/session.sh")));

  EXPECT_TRUE(app.quit_app());
  ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(zorvane::testing::read_file(home.file(".bashrc")), rc_before);
  EXPECT_EQ(zorvane::testing::read_file(home.file(".claude/settings.json")), settings_before);
}

TEST_F(AppTest, ASecondStartWhileTheFirstStartsSaysSo) {
  // The first application holds the lock but has no address yet.
  ASSERT_TRUE(files::make_private_dir(tmp.file("run")));
  // Takes the lock directly and publishes nothing, which is the state between a start and its page
  // server. It is held until the test ends.
  InstanceLock starting = InstanceLock::acquire(tmp.file("run"));
  ASSERT_EQ(starting.state(), InstanceLock::State::kHeld);
  zorvane::testing::ScopedEnv shell_env("SHELL", std::string("/bin/bash"));
  PanelApp::Options o = options();
  // No address will ever appear, so waiting the default 5 s would only slow the test down.
  o.instance_wait_seconds = 0;
  PanelApp second(o, fake, runner, probe, clock, analyzer, out, err);
  second.set_exit_for_testing([](int) {});
  std::future<int> status = std::async(std::launch::async, [&second] { return second.main(); });
  if (status.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the second start runs on: " << out.str();
    second.quit_app();
  }
  EXPECT_EQ(status.get(), 0);
  EXPECT_EQ(out.str(), "[Zorvane] the panel already runs for this home directory (still starting)\n");
  // The test never creates these files, so finding one would mean that the second start had
  // installed something.
  EXPECT_FALSE(std::filesystem::exists(home.file(".bashrc")));
  EXPECT_FALSE(std::filesystem::exists(home.file(".claude/settings.json")));
  EXPECT_FALSE(std::filesystem::exists(tmp.file("run/session.sh")));
}

TEST_F(AppTest, ALogDirectoryThatCannotBeMadeEndsTheStart) {
  TempDir root;
  std::ofstream(root.file("file")) << "x";
  PanelApp::Options o = options();
  // The parent is a regular file, so creating the directory fails whatever rights the user has,
  // even for root.
  o.log_dir = root.file("file/logs");
  PanelApp broken(o, fake, runner, probe, clock, analyzer, out, err);
  // Called on this thread, since the start must fail before it reaches the GUI loop.
  EXPECT_EQ(broken.main(), 1);
  EXPECT_NE(err.str().find("zorvane: cannot create the log directory: "), std::string::npos) << err.str();
  EXPECT_FALSE(std::filesystem::exists(home.file(".claude/settings.json")));
}

}  // namespace
}  // namespace zorvane::panel
