/*
 * Drives one `Api` the way the page, the shell and the application do: session logs are written
 * into a temporary log folder, the test clock is moved, an operation is called, and then its JSON
 * answer, the files on disk, the session book and the calls recorded by the fakes are compared.
 * State carries over from one poll to the next, so most tests poll once to make a session known,
 * change its log or the clock, and only then check the step they are about. GUI work is only
 * queued by the `Api` and runs when the test calls `run_pending`. The later tests add a real input
 * channel on a socket and follow an answer from a card or a notification button to the bytes
 * typed.
 */
#include "panel/api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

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
  // Lets one row give the path in absolute form while its log directory stays relative: both must
  // be made absolute before they are compared.
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string path;
    std::string dir;
    bool inside;
  };
  // The test is lexical and works on whole components: "/l/./x/../a.log" becomes "/l/a.log" and
  // passes, while "/l/../lx/a.log" becomes "/lx/a.log" and fails although it starts with "/l". The
  // directory itself is not inside itself. The explicit length 10 keeps the bytes after the NUL in
  // the string; without it the path would end at "/l/a" and the row would test something else. The
  // last row covers a directory that already ends in the separator.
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
  // Makes the second log five seconds newer, which puts it first in the list although it was
  // written last.
  clock.advance(5);
  log("claude_1736000000_12_b.log", kWaiting);
  const Json tasks = api.get_tasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0]["log_file"], logs.file("claude_1736000000_12_b.log"));
  EXPECT_EQ(tasks[0]["status"], "WAITING");
  EXPECT_EQ(tasks[1]["status"], "RUNNING");
  // One poll draws the icon once, whatever the number of cards.
  EXPECT_EQ(count("doSetStatusIcon:"), 1);
  // Both sides poll, and C++ does not fix which goes first; the clock stands still between them,
  // so the two answers must be equal in either order.
  EXPECT_EQ(api.call("get_tasks", Json::array()), api.get_tasks());
}

class ApiWithoutLogDirTest : public ApiTest {
 protected:
  // The third argument names the log folder inside the temporary directory; nothing creates it
  // here.
  ApiWithoutLogDirTest() : ApiTest(true, true, "not yet") {}
};

// A poll before any recorder has made the folder is an ordinary empty answer: no error, no icon
// work, and the poll does not create the folder itself.
TEST_F(ApiWithoutLogDirTest, GetTasksBeforeTheLogDirectoryExistsDoesNothing) {
  EXPECT_EQ(api.get_tasks(), Json::array());
  EXPECT_EQ(count("doSetStatusIcon:"), 0);
  EXPECT_FALSE(std::filesystem::exists(logs.file("not yet")));
}

TEST_F(ApiTest, RefreshTaskRefusesKeysOutsideTheLogDirectory) {
  TempDir elsewhere;
  const std::string outside = elsewhere.write("claude_1_2_x.log", kWaiting);
  // A neighbour whose path begins with the same letters as the log folder but lacks the separator
  // after them.
  const std::string sibling = logs.path() + "x/claude_1_2_x.log";
  // Besides paths that lead outside, the keys include the folder itself and JSON values that are
  // not strings; each gets the same refusal as an answer, not an exception.
  for (const Json& key : {Json(""), Json("   "), Json(outside), Json(sibling), Json(logs.path() + "/../x.log"),
                          Json(logs.path()), Json(42), Json(nullptr), Json::array({logs.file("a.log")})}) {
    EXPECT_EQ(api.refresh_task(key), Json::parse(R"({"ok": false, "reason": "invalid_task"})")) << key;
  }
  // A key that is well placed but has no file behind it gets a reason of its own, so the page can
  // tell a vanished session from a bad key.
  EXPECT_EQ(api.refresh_task(logs.file("gone_1_2_x.log")), Json::parse(R"({"ok": false, "reason": "not_found"})"));
}

TEST_F(ApiTest, RefreshTaskOfAWaitingCardRecordsItSoThePollSendsNothing) {
  const std::string path = log("claude_1736000000_12_b.log", kRunning);
  api.get_tasks();  // the first poll records without notifying
  std::ofstream(path, std::ios::app) << "Do you want to make this edit?\n❯ 1. Yes\n  2. No\n";
  // Appending stamps the file with the real time; this puts it back on the test clock, by which
  // the sessions are judged.
  testing::set_mtime(path, clock.now());
  // Blanks around the key are dropped before it is looked up.
  const Json refreshed = api.refresh_task(Json("  " + path + "  "));
  ASSERT_EQ(refreshed["ok"], true) << refreshed;
  EXPECT_EQ(refreshed["changed"], true);
  EXPECT_EQ(refreshed["task"]["status"], "WAITING");
  // Forgets what was recorded so far, so that the count below belongs to the next poll alone.
  fake.clear_records();
  clock.advance(1);
  api.get_tasks();
  EXPECT_EQ(count("doDeliverNotification:"), 0);

  // Without the refresh, the same change notifies.
  const std::string other = log("claude_1736000000_13_c.log", kRunning);
  // Takes the new session in while it is still running; the poll after the append then sees a
  // change from running to waiting, which is what notifies.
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
  // A link whose own name lies in the log folder while its target lies outside.
  const std::string link = logs.file("claude_1736000000_13_link.log");
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  api.get_tasks();

  api.delete_task(Json(outside));
  // Resolves to a neighbour of the log folder, named like it plus an "x": the path starts with the
  // folder's full name and still leads out of it.
  api.delete_task(Json(logs.path() + "/../" + std::filesystem::path(logs.path()).filename().string() + "x"));
  api.delete_task(Json(42));
  api.delete_task(Json(logs.path()));
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_TRUE(std::filesystem::exists(logs.path()));

  api.delete_task(Json(inside));
  EXPECT_FALSE(std::filesystem::exists(inside));
  // A link in the log directory is removed as a name; what it points to stays.
  api.delete_task(Json(link));
  // `symlink_status` looks at the link itself; a plain `exists(link)` would follow it and answer
  // for the target.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  EXPECT_TRUE(std::filesystem::exists(outside));
  // Deleting a log that is already gone is not an error: the bridge answers null as it does for a
  // deletion that worked.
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
  // Gives each row a log name of its own (101, 102, 103), so that a leftover of one row cannot
  // pass for the session of the next.
  int n = 0;
  for (const Row& row : rows) {
    ++n;
    // A session that worked, was brought forward, then asked something the user has not seen.
    const std::string path = log("claude_1736000000_" + std::to_string(100 + n) + "_s.log", kRunning);
    api.get_tasks();
    // Leaves a focus outcome and a terminal label in the record, two of the things that have to
    // disappear later.
    api.focus_task(Json(path));
    clock.advance(1);
    std::ofstream(path, std::ios::app) << "Do you want to make this edit?\n❯ 1. Yes\n  2. No\n";
    testing::set_mtime(path, clock.now());
    api.get_tasks();
    ASSERT_EQ(api.unread_count(), 1) << row.why;
    const SessionRecord* record = api.TEST_book().find(path);
    ASSERT_NE(record, nullptr) << row.why;
    // Makes sure the record really holds each kind of state first; otherwise the checks after the
    // session has left would pass without showing anything.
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
        // Each new log is one second younger than the one before, so the session under test is the
        // oldest and is the one that no longer fits among the MAX_TASKS cards.
        for (std::size_t i = 0; i < MAX_TASKS; ++i) {
          clock.advance(1);
          newer.push_back(log("claude_1736000000_" + std::to_string(200 + i) + "_n.log", kRunning));
        }
        break;
    }
    clock.advance(1);
    api.get_tasks();
    EXPECT_EQ(api.TEST_book().find(path), nullptr) << row.why;
    // `newer` is empty for the first two ways, so the book must be empty there; for the third it
    // holds just the new sessions.
    EXPECT_EQ(api.TEST_book().size(), newer.size()) << row.why;
    EXPECT_EQ(api.unread_count(), 0) << row.why;
    EXPECT_EQ(analyzer.screen_memory(path), 0u) << row.why;
    EXPECT_EQ(analyzer.tracked_file_count(), row.logs_tracked_after) << row.why;
    for (const std::string& p : newer) api.delete_task(Json(p));
    // A session pushed off the list still has its log on disk. Once the newer logs are deleted it
    // would come back into the list, and the book would not be empty for the next row.
    if (row.way == Way::kPushedOff) ::unlink(path.c_str());
    api.get_tasks();
    ASSERT_EQ(api.TEST_book().size(), 0u) << row.why;
  }
}

TEST_F(ApiTest, DeleteTaskNeverReachesThroughAFolderLinkInTheLogDirectory) {
  TempDir elsewhere;
  const std::string outside = elsewhere.write("claude_1_2_x.log", kRunning);
  std::filesystem::create_directory_symlink(elsewhere.path(), logs.file("folder"));
  // By its text this path lies in the log folder, so the lexical test alone would let it through;
  // the folder link on the way has to be noticed as well.
  api.delete_task(Json(logs.file("folder/claude_1_2_x.log")));
  EXPECT_TRUE(std::filesystem::exists(outside));
}

TEST_F(ApiTest, ALogOfAnotherUserIsNeverShownRefreshedFocusedOrDeleted) {
  if (!testing::can_give_files_away()) GTEST_SKIP() << "giving a log to another user needs root";
  testing::BootLogCapture boot;
  // The log waits for an answer and names a tmux session, so it would both notify and give the
  // focus something to act on if it were taken for one of the user's own.
  const std::string theirs = log("claude_1736000000_4242_theirs.log",
                                 kWaiting + "--- MONITOR_META tmux: /tmp/tmux-65534/default,1,0 ---\n");
  ASSERT_EQ(::chown(theirs.c_str(), testing::kOtherUid, testing::kOtherUid), 0);
  const std::string mine = log("claude_1736000000_4243_mine.log", kRunning);
  const Json tasks = api.get_tasks();
  ASSERT_EQ(tasks.size(), 1u) << tasks;
  EXPECT_EQ(tasks[0]["log_file"], mine);
  EXPECT_EQ(api.refresh_task(Json(theirs)), Json::parse(R"({"ok": false, "reason": "invalid_task"})"));
  EXPECT_FALSE(api.focus_task(Json(theirs)));
  // Unlike a path outside the log folder, which leaves the last outcome alone, a log refused for
  // its owner is stored as the outcome, with the reason.
  EXPECT_EQ(api.last_focus_result().reason, theirs + " belongs to another user");
  EXPECT_EQ(terminal->calls, 0);
  api.delete_task(Json(theirs));
  EXPECT_TRUE(std::filesystem::exists(theirs));
  EXPECT_EQ(count("doDeliverNotification:"), 0);
}

class ApiSwappedLogDirTest : public ApiTest {
 protected:
  // Puts the log folder one level below the temporary directory, so that the test can remove it
  // and put something else in its place while the `Api` keeps running.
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
  // The folder is accepted first, so the refusals below show that it is examined again at later
  // polls and not just at the first one.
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
  // `lchown` changes the owner of the link itself; `chown` would follow it to the folder, which
  // already has the other owner.
  ASSERT_EQ(::lchown(dir.c_str(), testing::kOtherUid, testing::kOtherUid), 0);

  fake.clear_records();
  // Several polls in a row, because the reason for the refusal must reach the boot log once and
  // not with each poll: the `Api` remembers the last reason, and the count below expects a single
  // line.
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
  // 4242 is the process number in the log's name. With that process gone the focus stops before a
  // terminal is asked.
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
  // The outcome still has its initial values: paths outside the log folder are turned away before
  // anything is stored.
  EXPECT_EQ(api.last_focus_result().to_json(), Json::parse(R"({"success": false, "provider": "", "reason": ""})"));
  EXPECT_EQ(terminal->calls, 0);
}

TEST_F(ApiTest, FocusTaskAsksTheTerminalAndKeepsTheOutcome) {
  // The tty line in the log's header tells the focus which terminal device the session runs on.
  const std::string path = log("claude_1736000000_4242_b.log", kClaudeStart + "--- MONITOR_META tty: /dev/pts/3 ---\nworking\n");
  EXPECT_TRUE(api.focus_task(Json(path)));
  EXPECT_EQ(terminal->calls, 1);
  EXPECT_EQ(api.last_focus_result().to_json(), Json::parse(R"({"success": true, "provider": "FakeTerm", "reason": ""})"));
}

class ApiFocusFailsTest : public ApiTest {
 protected:
  // With false the fake terminal finds no match, so the request gets as far as the terminal and
  // then fails.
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
  // A miss leaves a single line, built from the tty and terminal program in the log's header and
  // the terminal's own reason.
  EXPECT_EQ(boot.lines(), std::vector<std::string>{"focus_task 未命中 tty=/dev/ttys004 term=iTerm.app reason=FakeTerm: not matched"});
}

TEST_F(ApiTest, ResizeWindowCutsFractionsAndLogsWhatIsNotANumber) {
  testing::BootLogCapture boot;
  api.resize_window(Json(520.7), Json(300));
  EXPECT_EQ(fake.pending(), 0u) << "no window yet: nothing happens";
  fake.call_from_worker([] {});
  shell.create_panel_window(desktop::WindowOptions{"Zorvane", "http://x", 640, 460, true, "#F5F6FA", {}});
  fake.clear_records();
  // 520.7 is cut to 520, not rounded to 521. The next call shows that numbers given as text are
  // accepted, with blanks around them.
  api.resize_window(Json(520.7), Json(300));
  api.resize_window(Json("640"), Json(" 480 "));
  api.resize_window(Json("wide"), Json(300));
  api.resize_window(Json(nullptr), Json(300));
  // The resizes were only queued by the calls above; they reach the window here, in the order of
  // the calls.
  fake.run_pending();
  std::vector<std::string> resized;
  for (const std::string& call : fake.calls())
    if (call.starts_with("resize_window")) resized.push_back(call);
  EXPECT_EQ(resized, (std::vector<std::string>{"resize_window: 520,300", "resize_window: 640,480"}));
  // One line for "wide" and one for null: a size that is not a number neither throws nor touches
  // the window.
  ASSERT_EQ(boot.lines().size(), 2u);
  EXPECT_EQ(boot.lines()[0], "resize_window 调用失败: invalid size: wide, 300");
}

TEST_F(ApiTest, SettingsAndLanguage) {
  // A language that is not supported is no failure: the answer is still ok and names the language
  // in force. The next call shows that the spelling is normalised, "en_us" to "en-US".
  EXPECT_EQ(api.set_language(Json("fr")),
            Json::parse(R"({"ok": true, "language": "zh-CN", "supported_languages": ["zh-CN", "en-US"]})"));
  EXPECT_EQ(api.call("set_language", Json::array({"en_us"}))["language"], "en-US");
  const Json settings = api.get_settings();
  EXPECT_EQ(settings["language"], "en-US");
  // Nothing has probed the Claude program in this test, so the capabilities are the defaults and
  // the time of the check is 0.
  EXPECT_EQ(settings["claude_capabilities"], ClaudeCapabilities{}.to_json());
  EXPECT_EQ(settings["claude_capabilities_checked_at"], 0);
  std::vector<std::string> keys;
  for (const auto& [k, v] : settings.items()) keys.push_back(k);
  // Compares the keys as a sequence, so their order in the answer is checked along with their
  // names.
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
  // `value` is what the call returns, `after` the count that is then stored. -1 means the input
  // was not understood and the count was left alone, whereas a negative number is understood and
  // raised to 0. Fractions are cut, a sign and blanks are accepted in text, but exponents and
  // numbers too large for the type are refused.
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
    // Starts each row from 0, so a count of 0 after a refused input shows that nothing of the row
    // before remains.
    api.debug_set_unread_count(Json(0));
    EXPECT_EQ(api.debug_set_unread_count(c.count), c.value) << c.count;
    EXPECT_EQ(api.debug_get_state()["unread_notification_count"], c.after) << c.count;
  }
}

class ApiWithoutEndpointTest : public ApiTest {
 protected:
  // The second argument switches the debug operations off.
  ApiWithoutEndpointTest() : ApiTest(true, false) {}
};

TEST_F(ApiWithoutEndpointTest, DebugOperationsAnswerOff) {
  EXPECT_EQ(api.debug_get_state(), Json::parse(R"({"enabled": false})"));
  // The same -1 as for input that is not understood; the count checked below stays at 0.
  EXPECT_EQ(api.debug_set_unread_count(Json(3)), -1);
  EXPECT_EQ(api.unread_count(), 0);
}

TEST_F(ApiTest, TheBridgeCallsByNameWithTheRightNumberOfArguments) {
  EXPECT_THROW(api.call("_check_notifications", Json::array()), UnknownOperation);
  EXPECT_THROW(api.call("nope", Json::array()), UnknownOperation);
  // Too many arguments are refused just like too few, before the operation runs.
  EXPECT_THROW(api.call("get_tasks", Json::array({1})), BadArguments);
  EXPECT_THROW(api.call("focus_task", Json::array()), BadArguments);
  EXPECT_THROW(api.call("resize_window", Json::array({1})), BadArguments);
  EXPECT_EQ(api.call("quit_app", Json::array()), true);
  EXPECT_EQ(quits, 1);
  // Operations without a result answer null over the bridge.
  EXPECT_EQ(api.call("clear_unread_notifications", Json::array()), nullptr);
  for (std::string_view name : Api::operation_names()) EXPECT_FALSE(name.starts_with("_")) << name;
}

TEST_F(ApiTest, OpenLogsRunsTheOpenerOnTheLogDirectory) {
  // Queues a result for one run only; the second `open_logs` below finds none and stands for an
  // opener that cannot start.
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
  // This poll is the application's own and does not count as one of the page; the silence is
  // measured from `get_tasks` below.
  EXPECT_TRUE(api.poll_unless_page_polls()) << "no page has polled yet";
  api.get_tasks();
  fake.clear_records();
  clock.advance(1.5);
  EXPECT_FALSE(api.poll_unless_page_polls());
  EXPECT_EQ(count("doSetStatusIcon:"), 0);
  // Now 1.5 + 0.6 = 2.1 seconds since the page's poll, just past the limit of 2, where 1.5 was
  // still within it.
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
  // A choice is matched by its key or its whole label; "Yes, always" merely begins like an option
  // and must not be taken for it.
  EXPECT_NE(api.answer_task(path, "Yes, always")["reason"].get<std::string>().find("offers no choice"),
            std::string::npos);
  EXPECT_EQ(api.answer_task("/etc/passwd", "1")["reason"], "not a session of the log folder");
  // Lies in the log folder but no such log exists; it gets the same reason as a path outside.
  EXPECT_EQ(api.answer_task(logs.file("claude_1736000000_1_none.log"), "1")["reason"],
            "not a session of the log folder");
  EXPECT_THROW(api.call("answer_task", Json::array({path})), BadArguments);

  // Chosen by its label "No", while what arrives in the channel is that option's key, "2".
  const Json answered = api.call("answer_task", Json::array({path, "No"}));
  EXPECT_EQ(answered, Json::parse(R"({"success": true, "reason": ""})"));
  std::string typed;
  // Waits up to 50 rounds and stops with the first bytes, so a key that arrives later is not part
  // of the comparison.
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
  // Overwrites the same log after the poll made its offer and without another poll. Option 1 is
  // "Yes" in both dialogs, so only the question tells them apart; typing "1" here would agree to
  // something the user never saw.
  log("claude_1736000000_" + std::to_string(::getpid()) + "_a.log",
      header + "Do you want to delete calc.py?\n❯ 1. Yes\n  2. No\n");
  EXPECT_EQ(api.answer_task(path, "1")["reason"], "the dialog changed since the choice was offered");
  // A session without a way in offers no choices.
  const std::string plain = log("claude_1736000001_" + std::to_string(::getpid()) + "_b.log", kWaiting);
  // This log names no input socket, so its card must lack the `choices` field altogether rather
  // than carry an empty list.
  for (const Json& task : api.get_tasks())
    if (task["task_key"] == plain) {
      EXPECT_FALSE(task.contains("choices"));
    }
}

// What the session's input channel received, looked for up to `tries` times 20 ms and until it
// stays quiet after the first key. The answers here are written before the call that makes them
// returns, so a few tries tell that nothing came.
std::string typed_into(recorder::InputChannel& channel, int tries = 50) {
  std::string typed;
  int quiet = 0;
  for (int i = 0; i < tries && quiet < 3; ++i) {
    bool came = false;
    for (const int fd : channel.fds()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        channel.service(fd, typed);
        came = true;
      }
    }
    // Silence counts only after something has come. A key in the first round is followed by three
    // quiet rounds and the loop ends after the fourth; if nothing comes, all `tries` rounds are
    // used and the result is empty.
    quiet = came || typed.empty() ? 0 : quiet + 1;
  }
  return typed;
}

// A recorded session waiting with a dialog, and the notification the next poll posts for it.
class NotificationAnswerTest : public ApiTest {
 protected:
  NotificationAnswerTest() {
    std::string error;
    channel = recorder::InputChannel::open(run.file("in.sock"), ::geteuid(), &error);
    // gtest's ASSERT macros return from the function and cannot be used in a constructor, so the
    // tests that type through the channel check it again at their start.
    EXPECT_TRUE(channel) << error;
    // Lets a button chosen on the fake desktop reach this `Api` through the shell, as it does in
    // the application.
    shell.set_api(&api);
    api.get_tasks();  // the first check only remembers
  }
  std::string header() const {
    return kClaudeStart + "--- MONITOR_META input_socket: " + run.file("in.sock") + " ---\n";
  }
  std::string session(const std::string& id) {
    return "claude_1736000000_" + std::to_string(::getpid()) + "_" + id + ".log";
  }
  // Writes the log with `dialog` on its screen, polls, and returns the notification posted.
  desktop::NotificationRequest wait_with(const std::string& name, const std::string& dialog) {
    clock.advance(10);
    log(name, header() + dialog);
    fake.run_pending();  // what earlier steps queued
    fake.clear_records();
    api.get_tasks();
    fake.run_pending();
    EXPECT_EQ(fake.posted().size(), 1u) << dialog;
    // A failed EXPECT does not stop the function, and `back()` on an empty list would be
    // undefined, so an empty request is returned then.
    return fake.posted().empty() ? desktop::NotificationRequest{} : fake.posted().back();
  }
  // The reasons of the notifications that said an answer was not typed, since the last call.
  std::vector<std::string> not_answered() {
    std::vector<std::string> reasons;
    for (const auto& d : fake.dispatches()) {
      const std::string prefix = "doDeliverNotification: ";
      if (!d.label.starts_with(prefix)) continue;
      const Json payload = *json_parse(d.label.substr(prefix.size()));
      // The subtitle marks such a notification; both languages are looked for, so the helper does
      // not depend on the language setting.
      if (payload["subtitle"].get<std::string>().find("未回答") != std::string::npos ||
          payload["subtitle"].get<std::string>().find("Not answered") != std::string::npos)
        reasons.push_back(payload["message"]);
    }
    fake.clear_records();
    return reasons;
  }

  zorvane::testing::TempDir run;
  zorvane::testing::BootLogCapture boot_log;
  // Declared after `run`, so the channel is gone before the temporary folder that holds its
  // socket.
  std::unique_ptr<recorder::InputChannel> channel;
};

// Four options, one more than the buttons a notification gets, so the tests see both the cut and
// an option that can be reached only from the card.
const std::string kEditDialog =
    "Do you want to make this edit?\n❯ 1. Yes\n  2. Yes, allow all edits\n  3. Maybe\n  4. No\n";

// The notification of a session that starts waiting carries the first options as buttons; choosing
// one only queues the answer on the GUI thread, and the worker types the option's key.
TEST_F(NotificationAnswerTest, AButtonTypesItsChoiceThroughTheInputChannelOffTheGuiThread) {
  ASSERT_TRUE(channel);
  const std::string path = logs.file(session("a"));
  const desktop::NotificationRequest posted = wait_with(session("a"), kEditDialog);
  // The first three options become buttons, each named "action:" plus the option's key; "4. No" is
  // left to the card.
  EXPECT_EQ(posted.actions,
            (std::vector<desktop::NotificationAction>{
                {"action:1", "1. Yes"}, {"action:2", "2. Yes, allow all edits"}, {"action:3", "3. Maybe"}}));

  fake.choose_notification_action(posted.identifier, "action:3");
  // The choice has become one queued job and nothing more; the check after it finds the channel
  // still empty.
  EXPECT_EQ(answer_worker.pending(), 1u);
  EXPECT_EQ(typed_into(*channel, 5), "");  // nothing on the GUI thread
  EXPECT_EQ(answer_worker.run_due(), 1u);
  EXPECT_EQ(typed_into(*channel), "3");
  // Once the answer is typed, the notification it came from is withdrawn.
  EXPECT_THAT(fake.removed_notifications(), ::testing::ElementsAre(posted.identifier));
  EXPECT_THAT(not_answered(), ::testing::IsEmpty());
  EXPECT_THAT(boot_log.lines(), ::testing::Contains("answer from notification: " + path +
                                                    " question=\"Do you want to make this edit?\" choice=\"3 Maybe\" "
                                                    "route=input_channel result=typed"));
  // Used up: the card offers nothing until the next poll reads the screen again.
  EXPECT_EQ(api.answer_task(path, "1")["reason"], "no choices were offered for this session");
}

// A session without a way in offers no choices, and its notification no buttons.
TEST_F(NotificationAnswerTest, ASessionThatCannotBeAnsweredGetsNoButtons) {
  clock.advance(10);
  // The dialog is the usual waiting one, but the log names no input socket, so there is no route
  // for an answer.
  log(session("p"), kWaiting);
  fake.clear_records();
  api.get_tasks();
  fake.run_pending();
  ASSERT_EQ(fake.posted().size(), 1u);
  EXPECT_THAT(fake.posted()[0].actions, ::testing::IsEmpty());
}

// A button answers the dialog its notification showed, or nothing: each refusal types nothing and
// tells the user why in a notification of its own.
TEST_F(NotificationAnswerTest, AButtonForADialogThatIsGoneTypesNothing) {
  ASSERT_TRUE(channel);
  // Its options 1 and 2 also exist as keys in the first dialog, so the chosen key alone cannot
  // show that the dialog has changed.
  const std::string other = "Do you want to delete calc.py and everything else?\n❯ 1. Yes\n  2. No\n";
  const struct Case {
    const char* why;
    // What happens to the session between the notification and the press of its button.
    std::function<void(const std::string& name)> meanwhile;
    std::string action;
    std::string reason;
  } cases[] = {
      {"the screen shows another dialog", [&](const std::string& name) { log(name, header() + other); }, "action:1",
       "the dialog changed since the choice was offered"},
      {"a later poll offered another dialog (and notified it)",
       [&](const std::string& name) { wait_with(name, other); }, "action:1",
       "the dialog changed since the choice was offered"},
      {"answered from the card meanwhile",
       [&](const std::string& name) {
         EXPECT_EQ(api.answer_task(logs.file(name), "4")["success"], true);
         // The answer from the card arrives as the key and a carriage return. Reading it out here
         // also empties the channel, so the later check sees only what the button would type.
         EXPECT_EQ(typed_into(*channel), "4\r");
       },
       "action:1", "no choices were offered for this session"},
      {"a choice the dialog does not offer", [](const std::string&) {}, "action:9",
       "the dialog offers no choice \"9\""},
      {"the session ended",
       [&](const std::string& name) {
         // The dialog is still on the screen, but the end line follows it: the end of the session
         // decides, not what the screen shows.
         log(name, header() + kEditDialog + "--- MONITOR_END: 0 | 2025-01-01 10:00:09 ---\n");
       },
       "action:1", "the session has ended"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = session("r" + std::to_string(++n));
    const desktop::NotificationRequest posted = wait_with(name, kEditDialog);
    ASSERT_FALSE(posted.actions.empty()) << c.why;
    c.meanwhile(name);
    fake.clear_records();
    // The identifier is that of the first notification, even where a later poll has posted another
    // one for the same session.
    fake.choose_notification_action(posted.identifier, c.action);
    answer_worker.run_due();
    EXPECT_EQ(typed_into(*channel, 5), "") << c.why;
    EXPECT_THAT(not_answered(), ::testing::ElementsAre(c.reason)) << c.why;
    std::filesystem::remove(logs.file(name));  // the next case's poll notifies its own session only
  }
}

// Without a worker of the test's own, the Api's own thread answers: never the caller's.
TEST_F(NotificationAnswerTest, TheApisOwnWorkerAnswers) {
  ASSERT_TRUE(channel);
  // Declared before `own`, so it outlives the worker thread that fulfils it: `own` is destroyed
  // first and finishes a running answer as it goes.
  std::promise<std::thread::id> answered_on;
  // `answer_worker` is left at nullptr, which makes the `Api` start its own thread. The send
  // function given here stands in for the input channel and reports success.
  Api own(Api::Services{logs.path(), analyzer, probe, clock, shell, settings, claude, focus_service, runner, true,
                        [] { return true; },
                        [&](const std::string&, const std::string& text, std::string*) {
                          // A promise can be fulfilled once only, so just the option's key counts;
                          // other text that is sent is accepted and ignored.
                          if (text == "2") answered_on.set_value(std::this_thread::get_id());
                          return true;
                        }});
  const std::string path = log(session("t"), header() + kEditDialog);
  own.get_tasks();
  // Called directly, because the shell is tied to the fixture's `api` and not to `own`. The
  // subject is built by hand and has to describe the very dialog the card offers, question and all
  // four options, or the answer would be refused as meant for another dialog.
  own.notification_action_chosen(
      notified_dialog_subject(
          {path,
           {"Do you want to make this edit?",
            {{"1", "Yes", 1}, {"2", "Yes, allow all edits", 2}, {"3", "Maybe", 3}, {"4", "No", 4}}}}),
      "2");
  auto answered = answered_on.get_future();
  // The limit turns an answer that never comes into a failed test instead of one that hangs.
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(answered.get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace zorvane::panel
