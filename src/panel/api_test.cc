#include "panel/api.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/boot_log.h"
#include "common/test_support.h"
#include "config/config_loader.h"
#include "desktop/fake_desktop.h"
#include "panel/api_test_fixture.h"
#include "recorder/input_channel.h"

namespace zorvane::panel {
namespace {

using testing::TempDir;

TEST(LogDirTest, PathsInsideTheLogDirectoryOnly) {
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string path;
    std::string dir;
    bool inside;
  };
  const std::vector<Case> cases = {
      {"/l/a.log", "/l", true},
      {"/l/sub/a.log", "/l/", true},
      {"//l///a.log", "/l", true},
      {"/l/./x/../a.log", "/l", true},
      {"/l", "/l", false},
      {"/l/", "/l", false},
      {"/l/.", "/l", false},
      {"/lx/a.log", "/l", false},  // begins with the same letters
      {"/l/../lx/a.log", "/l", false},
      {"/l/../../etc/passwd", "/l", false},
      {"/etc/passwd", "/l", false},
      {"", "/l", false},
      {"   ", "/l", false},
      {std::string("/l/a\0b.log", 10), "/l", false},
      {"logs/a.log", "logs", true},  // both relative to the working directory
      {cwd + "/logs/a.log", "logs", true},
      {"a.log", "/", true},
  };
  for (const Case& c : cases) EXPECT_EQ(_is_under_log_dir(c.path, c.dir), c.inside) << "[" << c.path << "] in " << c.dir;
}

TEST_F(ApiTest, GetTasksGivesTheCardsNewestFirstAndDrawsTheCount) {
  log("claude_1736000000_11_a.log", kRunning);
  clock.advance(5);
  log("claude_1736000000_12_b.log", kWaiting);
  const Json tasks = api.get_tasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0]["log_file"], logs.file("claude_1736000000_12_b.log"));
  EXPECT_EQ(tasks[0]["status"], "WAITING");
  EXPECT_EQ(tasks[1]["status"], "RUNNING");
  EXPECT_EQ(count("doSetStatusIcon:"), 1);
  EXPECT_EQ(api.call("get_tasks", Json::array()), api.get_tasks());
}

class ApiWithoutLogDirTest : public ApiTest {
 protected:
  ApiWithoutLogDirTest() : ApiTest(true, true, "not yet") {}
};

TEST_F(ApiWithoutLogDirTest, GetTasksBeforeTheLogDirectoryExistsDoesNothing) {
  EXPECT_EQ(api.get_tasks(), Json::array());
  EXPECT_EQ(count("doSetStatusIcon:"), 0);
  EXPECT_FALSE(std::filesystem::exists(logs.file("not yet")));
}

TEST_F(ApiTest, RefreshTaskRefusesKeysOutsideTheLogDirectory) {
  TempDir elsewhere;
  const std::string outside = elsewhere.write("claude_1_2_x.log", kWaiting);
  const std::string sibling = logs.path() + "x/claude_1_2_x.log";
  for (const Json& key : {Json(""), Json("   "), Json(outside), Json(sibling), Json(logs.path() + "/../x.log"),
                          Json(logs.path()), Json(42), Json(nullptr), Json::array({logs.file("a.log")})}) {
    EXPECT_EQ(api.refresh_task(key), Json::parse(R"({"ok": false, "reason": "invalid_task"})")) << key;
  }
  EXPECT_EQ(api.refresh_task(logs.file("gone_1_2_x.log")), Json::parse(R"({"ok": false, "reason": "not_found"})"));
}

TEST_F(ApiTest, RefreshTaskOfAWaitingCardRecordsItSoThePollSendsNothing) {
  const std::string path = log("claude_1736000000_12_b.log", kRunning);
  api.get_tasks();  // the first poll records without notifying
  std::ofstream(path, std::ios::app) << "Do you want to make this edit?\n❯ 1. Yes\n  2. No\n";
  testing::set_mtime(path, clock.now());
  const Json refreshed = api.refresh_task(Json("  " + path + "  "));
  ASSERT_EQ(refreshed["ok"], true) << refreshed;
  EXPECT_EQ(refreshed["changed"], true);
  EXPECT_EQ(refreshed["task"]["status"], "WAITING");
  fake.clear_records();
  clock.advance(1);
  api.get_tasks();
  EXPECT_EQ(count("doDeliverNotification:"), 0);

  // Without the refresh, the same change notifies.
  const std::string other = log("claude_1736000000_13_c.log", kRunning);
  api.get_tasks();
  std::ofstream(other, std::ios::app) << "Do you want to run this command?\n❯ 1. Yes\n  2. No\n";
  testing::set_mtime(other, clock.now());
  fake.clear_records();
  api.get_tasks();
  EXPECT_EQ(count("doDeliverNotification:"), 1);
}

TEST_F(ApiTest, DeleteTaskDeletesOnlyInsideTheLogDirectory) {
  TempDir elsewhere;
  const std::string outside = elsewhere.write("claude_1_2_x.log", kRunning);
  const std::string inside = log("claude_1736000000_12_b.log", kRunning);
  const std::string link = logs.file("claude_1736000000_13_link.log");
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  api.get_tasks();

  api.delete_task(Json(outside));
  api.delete_task(Json(logs.path() + "/../" + std::filesystem::path(logs.path()).filename().string() + "x"));
  api.delete_task(Json(42));
  api.delete_task(Json(logs.path()));
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_TRUE(std::filesystem::exists(logs.path()));

  api.delete_task(Json(inside));
  EXPECT_FALSE(std::filesystem::exists(inside));
  // A link in the log directory is removed as a name; what it points to stays.
  api.delete_task(Json(link));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_EQ(api.call("delete_task", Json::array({inside})), nullptr);
}

// However a session leaves (deleted from the panel, its log removed behind the panel's back, or
// pushed off the list by newer ones), nothing the application kept about it stays: not its record
// (card, holds, notifications, unseen count, focus outcome), not the analyzer's screen or histories.
TEST_F(ApiTest, ASessionThatLeavesLeavesNothingBehind) {
  enum class Way { kDeleted, kVanished, kPushedOff };
  struct Row {
    const char* why;
    Way way;
    std::size_t logs_tracked_after;  // by the analyzer: only the newer logs, when there are any
  };
  const Row rows[] = {
      {"deleted from the panel", Way::kDeleted, 0},
      {"its log removed", Way::kVanished, 0},
      {"eight newer sessions", Way::kPushedOff, MAX_TASKS},
  };
  int n = 0;
  for (const Row& row : rows) {
    ++n;
    // A session that worked, was brought forward, then asked something the user has not seen.
    const std::string path = log("claude_1736000000_" + std::to_string(100 + n) + "_s.log", kRunning);
    api.get_tasks();
    api.focus_task(Json(path));
    clock.advance(1);
    std::ofstream(path, std::ios::app) << "Do you want to make this edit?\n❯ 1. Yes\n  2. No\n";
    testing::set_mtime(path, clock.now());
    api.get_tasks();
    ASSERT_EQ(api.unread_count(), 1) << row.why;
    const SessionRecord* record = api.TEST_book().find(path);
    ASSERT_NE(record, nullptr) << row.why;
    EXPECT_TRUE(record->waiting_hold && record->last_focus && record->notify.last_event && record->terminal_label)
        << row.why;
    EXPECT_GT(analyzer.screen_memory(path), 0u) << row.why;
    EXPECT_EQ(analyzer.tracked_file_count(), 1u) << row.why;

    std::vector<std::string> newer;
    switch (row.way) {
      case Way::kDeleted:
        api.delete_task(Json(path));
        break;
      case Way::kVanished:
        ASSERT_EQ(::unlink(path.c_str()), 0);
        break;
      case Way::kPushedOff:
        for (std::size_t i = 0; i < MAX_TASKS; ++i) {
          clock.advance(1);
          newer.push_back(log("claude_1736000000_" + std::to_string(200 + i) + "_n.log", kRunning));
        }
        break;
    }
    clock.advance(1);
    api.get_tasks();
    EXPECT_EQ(api.TEST_book().find(path), nullptr) << row.why;
    EXPECT_EQ(api.TEST_book().size(), newer.size()) << row.why;
    EXPECT_EQ(api.unread_count(), 0) << row.why;
    EXPECT_EQ(analyzer.screen_memory(path), 0u) << row.why;
    EXPECT_EQ(analyzer.tracked_file_count(), row.logs_tracked_after) << row.why;
    for (const std::string& p : newer) api.delete_task(Json(p));
    if (row.way == Way::kPushedOff) ::unlink(path.c_str());
    api.get_tasks();
    ASSERT_EQ(api.TEST_book().size(), 0u) << row.why;
  }
}

TEST_F(ApiTest, DeleteTaskNeverReachesThroughAFolderLinkInTheLogDirectory) {
  TempDir elsewhere;
  const std::string outside = elsewhere.write("claude_1_2_x.log", kRunning);
  std::filesystem::create_directory_symlink(elsewhere.path(), logs.file("folder"));
  api.delete_task(Json(logs.file("folder/claude_1_2_x.log")));
  EXPECT_TRUE(std::filesystem::exists(outside));
}

TEST_F(ApiTest, ALogOfAnotherUserIsNeverShownRefreshedFocusedOrDeleted) {
  if (!testing::can_give_files_away()) GTEST_SKIP() << "giving a log to another user needs root";
  testing::BootLogCapture boot;
  const std::string theirs = log("claude_1736000000_4242_theirs.log",
                                 kWaiting + "--- MONITOR_META tmux: /tmp/tmux-65534/default,1,0 ---\n");
  ASSERT_EQ(::chown(theirs.c_str(), testing::kOtherUid, testing::kOtherUid), 0);
  const std::string mine = log("claude_1736000000_4243_mine.log", kRunning);
  const Json tasks = api.get_tasks();
  ASSERT_EQ(tasks.size(), 1u) << tasks;
  EXPECT_EQ(tasks[0]["log_file"], mine);
  EXPECT_EQ(api.refresh_task(Json(theirs)), Json::parse(R"({"ok": false, "reason": "invalid_task"})"));
  EXPECT_FALSE(api.focus_task(Json(theirs)));
  EXPECT_EQ(api.last_focus_result().reason, theirs + " belongs to another user");
  EXPECT_EQ(terminal->calls, 0);
  api.delete_task(Json(theirs));
  EXPECT_TRUE(std::filesystem::exists(theirs));
  EXPECT_EQ(count("doDeliverNotification:"), 0);
}

class ApiSwappedLogDirTest : public ApiTest {
 protected:
  ApiSwappedLogDirTest() : ApiTest(true, true, "logs") {}
};

TEST_F(ApiSwappedLogDirTest, AFolderPutInThePlaceOfTheLogFolderByAnotherUserShowsNothing) {
  if (!testing::can_give_files_away()) GTEST_SKIP() << "giving a folder to another user needs root";
  testing::BootLogCapture boot;
  const std::string dir = logs.file("logs");
  std::filesystem::create_directory(dir);
  ::chmod(dir.c_str(), 0700);
  const std::string mine = dir + "/claude_1736000000_4243_mine.log";
  std::ofstream(mine) << kRunning;
  testing::set_mtime(mine, clock.now());
  ASSERT_EQ(api.get_tasks().size(), 1u);

  // The folder goes (a clean-up of /tmp); another user puts a link to a folder of theirs with a
  // forged waiting session in its place.
  std::filesystem::remove_all(dir);
  const std::string theirs = logs.file("theirs");
  std::filesystem::create_directory(theirs);
  const std::string forged = theirs + "/claude_1736000000_4244_forged.log";
  std::ofstream(forged) << kWaiting;
  testing::set_mtime(forged, clock.now());
  ASSERT_EQ(::chown(forged.c_str(), testing::kOtherUid, testing::kOtherUid), 0);
  ASSERT_EQ(::chown(theirs.c_str(), testing::kOtherUid, testing::kOtherUid), 0);
  std::filesystem::create_directory_symlink(theirs, dir);
  ASSERT_EQ(::lchown(dir.c_str(), testing::kOtherUid, testing::kOtherUid), 0);

  fake.clear_records();
  for (int i = 0; i < 3; ++i) {
    clock.advance(1);
    EXPECT_EQ(api.get_tasks(), Json::array());
  }
  EXPECT_EQ(count("doDeliverNotification:"), 0);
  EXPECT_FALSE(api.focus_task(Json(dir + "/claude_1736000000_4244_forged.log")));
  EXPECT_EQ(terminal->calls, 0);
  api.delete_task(Json(dir + "/claude_1736000000_4244_forged.log"));
  EXPECT_TRUE(std::filesystem::exists(forged));
  const auto lines = boot.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "日志目录不可用: log directory " + dir + " is a link made by another user"), 1)
      << lines.size();
}

TEST_F(ApiTest, FocusTaskOfADeadShellReportsIt) {
  const std::string path = log("claude_1736000000_4242_b.log", kRunning);
  probe.set_result(4242, ProbeResult::kNoSuchProcess);
  EXPECT_FALSE(api.focus_task(Json(path)));
  EXPECT_EQ(api.last_focus_result().reason, "pid dead: 4242");
  EXPECT_EQ(terminal->calls, 0);
}

TEST_F(ApiTest, FocusTaskRefusesPathsOutsideWithoutTouchingTheLastResult) {
  TempDir elsewhere;
  const std::string outside = elsewhere.write("claude_1736000000_4242_b.log", kRunning);
  for (const Json& path : {Json(outside), Json(""), Json(7), Json(logs.path() + "/../x/claude_1_2_x.log")})
    EXPECT_FALSE(api.focus_task(path)) << path;
  EXPECT_EQ(api.last_focus_result().to_json(), Json::parse(R"({"success": false, "provider": "", "reason": ""})"));
  EXPECT_EQ(terminal->calls, 0);
}

TEST_F(ApiTest, FocusTaskAsksTheTerminalAndKeepsTheOutcome) {
  const std::string path = log("claude_1736000000_4242_b.log", kClaudeStart + "--- MONITOR_META tty: /dev/pts/3 ---\nworking\n");
  EXPECT_TRUE(api.focus_task(Json(path)));
  EXPECT_EQ(terminal->calls, 1);
  EXPECT_EQ(api.last_focus_result().to_json(), Json::parse(R"({"success": true, "provider": "FakeTerm", "reason": ""})"));
}

class ApiFocusFailsTest : public ApiTest {
 protected:
  ApiFocusFailsTest() : ApiTest(false) {}
};

TEST_F(ApiFocusFailsTest, AMissIsWrittenToTheBootLog) {
  testing::BootLogCapture boot;
  const std::string path = log("claude_1736000000_4242_b.log",
                               kClaudeStart + "--- MONITOR_META tty: /dev/ttys004 ---\n"
                                              "--- MONITOR_META term_program: iTerm.app ---\nworking\n");
  EXPECT_FALSE(api.focus_task(Json(path)));
  const LastFocusResult result = api.last_focus_result();
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.reason, "FakeTerm: not matched");
  EXPECT_EQ(boot.lines(), std::vector<std::string>{"focus_task 未命中 tty=/dev/ttys004 term=iTerm.app reason=FakeTerm: not matched"});
}

TEST_F(ApiTest, ResizeWindowCutsFractionsAndLogsWhatIsNotANumber) {
  testing::BootLogCapture boot;
  api.resize_window(Json(520.7), Json(300));
  EXPECT_EQ(fake.pending(), 0u) << "no window yet: nothing happens";
  fake.call_from_worker([] {});
  shell.create_panel_window(desktop::WindowOptions{"Zorvane", "http://x", 640, 460, true, "#F5F6FA", {}});
  fake.clear_records();
  api.resize_window(Json(520.7), Json(300));
  api.resize_window(Json("640"), Json(" 480 "));
  api.resize_window(Json("wide"), Json(300));
  api.resize_window(Json(nullptr), Json(300));
  fake.run_pending();
  std::vector<std::string> resized;
  for (const std::string& call : fake.calls())
    if (call.starts_with("resize_window")) resized.push_back(call);
  EXPECT_EQ(resized, (std::vector<std::string>{"resize_window: 520,300", "resize_window: 640,480"}));
  ASSERT_EQ(boot.lines().size(), 2u);
  EXPECT_EQ(boot.lines()[0], "resize_window 调用失败: invalid size: wide, 300");
}

TEST_F(ApiTest, SettingsAndLanguage) {
  EXPECT_EQ(api.set_language(Json("fr")),
            Json::parse(R"({"ok": true, "language": "zh-CN", "supported_languages": ["zh-CN", "en-US"]})"));
  EXPECT_EQ(api.call("set_language", Json::array({"en_us"}))["language"], "en-US");
  const Json settings = api.get_settings();
  EXPECT_EQ(settings["language"], "en-US");
  EXPECT_EQ(settings["claude_capabilities"], ClaudeCapabilities{}.to_json());
  EXPECT_EQ(settings["claude_capabilities_checked_at"], 0);
  std::vector<std::string> keys;
  for (const auto& [k, v] : settings.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"language", "supported_languages", "claude_capabilities",
                                            "claude_capabilities_checked_at", "wrapped_commands"}));
  EXPECT_EQ(settings["wrapped_commands"],
            Json::array({"claude", "codex", "gemini", "opencode", "qwen", "copilot", "mvn", "gradle", "gradlew"}));
}

TEST_F(ApiTest, DebugOperationsReadAndSetTheCount) {
  const Json state = api.debug_get_state();
  std::vector<std::string> keys;
  for (const auto& [k, v] : state.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "unread_notification_count", "last_focus_result", "window_visible",
                                            "codex_parse_stats", "claude_cli_capabilities",
                                            "claude_cli_capabilities_checked_at"}));
  struct Case {
    Json count;
    long long value;
    long long after;
  };
  for (const Case& c : std::vector<Case>{{Json(3), 3, 3},
                                         {Json(" 7 "), 7, 7},
                                         {Json("+2"), 2, 2},
                                         {Json(3.9), 3, 3},
                                         {Json(-5), 0, 0},
                                         {Json("-5"), 0, 0},
                                         {Json("abc"), -1, 0},
                                         {Json("1e3"), -1, 0},
                                         {Json(nullptr), -1, 0},
                                         {Json("99999999999999999999999"), -1, 0}}) {
    api.debug_set_unread_count(Json(0));
    EXPECT_EQ(api.debug_set_unread_count(c.count), c.value) << c.count;
    EXPECT_EQ(api.debug_get_state()["unread_notification_count"], c.after) << c.count;
  }
}

class ApiWithoutEndpointTest : public ApiTest {
 protected:
  ApiWithoutEndpointTest() : ApiTest(true, false) {}
};

TEST_F(ApiWithoutEndpointTest, DebugOperationsAnswerOff) {
  EXPECT_EQ(api.debug_get_state(), Json::parse(R"({"enabled": false})"));
  EXPECT_EQ(api.debug_set_unread_count(Json(3)), -1);
  EXPECT_EQ(api.unread_count(), 0);
}

TEST_F(ApiTest, TheBridgeCallsByNameWithTheRightNumberOfArguments) {
  EXPECT_THROW(api.call("_check_notifications", Json::array()), UnknownOperation);
  EXPECT_THROW(api.call("nope", Json::array()), UnknownOperation);
  EXPECT_THROW(api.call("get_tasks", Json::array({1})), BadArguments);
  EXPECT_THROW(api.call("focus_task", Json::array()), BadArguments);
  EXPECT_THROW(api.call("resize_window", Json::array({1})), BadArguments);
  EXPECT_EQ(api.call("quit_app", Json::array()), true);
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(api.call("clear_unread_notifications", Json::array()), nullptr);
  for (std::string_view name : Api::operation_names()) EXPECT_FALSE(name.starts_with("_")) << name;
}

TEST_F(ApiTest, OpenLogsRunsTheOpenerOnTheLogDirectory) {
  runner.push_result(FakeProcessRunner::success());
  api.open_logs();
  EXPECT_EQ(runner.commands_ran(), (std::vector<std::vector<std::string>>{{platform_opener(), logs.path()}}));
  // A file manager that stays in the foreground of its opener does not hold up the call.
  EXPECT_TRUE(runner.options_given().at(0).detach);
  // An opener that cannot start fails the call.
  EXPECT_THROW(api.open_logs(), ApiError);
}

TEST_F(ApiTest, TheApplicationPollsOnlyWhileThePageIsSilent) {
  log("claude_1736000000_12_b.log", kRunning);
  EXPECT_TRUE(api.poll_unless_page_polls()) << "no page has polled yet";
  api.get_tasks();
  fake.clear_records();
  clock.advance(1.5);
  EXPECT_FALSE(api.poll_unless_page_polls());
  EXPECT_EQ(count("doSetStatusIcon:"), 0);
  clock.advance(0.6);
  EXPECT_TRUE(api.poll_unless_page_polls());
  EXPECT_EQ(count("doSetStatusIcon:"), 1);
}

}  // namespace
}  // namespace zorvane::panel

namespace zorvane::panel {
namespace {

// A waiting Claude session recorded with an input channel: its card offers the dialog's options,
// and answer_task types the chosen one's key through the channel, only while the dialog is there.
TEST_F(ApiTest, AnswerTaskTypesTheChosenOptionThroughTheInputChannel) {
  zorvane::testing::TempDir run;
  std::string error;
  auto channel = recorder::InputChannel::open(run.file("in.sock"), ::geteuid(), &error);
  ASSERT_TRUE(channel) << error;
  const std::string header = kClaudeStart + "--- MONITOR_META input_socket: " + run.file("in.sock") + " ---\n";
  const std::string path = log("claude_1736000000_" + std::to_string(::getpid()) + "_a.log",
                               header + "Do you want to make this edit?\n❯ 1. Yes\n  2. No\n");
  const Json tasks = api.get_tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]["choices"], Json::parse(R"([{"key": "1", "label": "Yes"}, {"key": "2", "label": "No"}])"));

  // Bad input: nothing is typed.
  EXPECT_EQ(api.call("answer_task", Json::array({path, "7"}))["success"], false);
  EXPECT_NE(api.answer_task(path, "Yes, always")["reason"].get<std::string>().find("offers no choice"),
            std::string::npos);
  EXPECT_EQ(api.answer_task("/etc/passwd", "1")["reason"], "not a session of the log folder");
  EXPECT_EQ(api.answer_task(logs.file("claude_1736000000_1_none.log"), "1")["reason"],
            "not a session of the log folder");
  EXPECT_THROW(api.call("answer_task", Json::array({path})), BadArguments);

  const Json answered = api.call("answer_task", Json::array({path, "No"}));
  EXPECT_EQ(answered, Json::parse(R"({"success": true, "reason": ""})"));
  std::string typed;
  for (int i = 0; i < 50 && typed.empty(); ++i) {
    for (const int fd : channel->fds()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) channel->service(fd, typed);
    }
  }
  EXPECT_EQ(typed, "2");
  // The offer is used up: a second answer waits for the next poll's.
  EXPECT_EQ(api.answer_task(path, "1")["reason"], "no choices were offered for this session");

  // The dialog changed between the offer and the answer.
  api.get_tasks();
  log("claude_1736000000_" + std::to_string(::getpid()) + "_a.log",
      header + "Do you want to delete calc.py?\n❯ 1. Yes\n  2. No\n");
  EXPECT_EQ(api.answer_task(path, "1")["reason"], "the dialog changed since the choice was offered");
  // A session without a way in offers no choices.
  const std::string plain = log("claude_1736000001_" + std::to_string(::getpid()) + "_b.log", kWaiting);
  for (const Json& task : api.get_tasks())
    if (task["task_key"] == plain) {
      EXPECT_FALSE(task.contains("choices"));
    }
}

}  // namespace
}  // namespace zorvane::panel
