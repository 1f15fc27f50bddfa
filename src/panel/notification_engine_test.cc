/*
 * Checks which changes of a card lead to a notification, what the notification says and how unseen
 * ones are counted. The fixture feeds hand-made cards to an engine on a fake clock and a fake
 * desktop, then reads the queued GUI work back from the desktop's records. Table tests call the
 * free functions directly, with the remembered state and the time passed in as plain values. What
 * one poll remembers decides the next, so most engine tests spend the first check on a poll that
 * cannot notify. The last test runs real threads to show that a check holding the owner's lock
 * does not wait for the GUI thread.
 */
#include "panel/notification_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "common/test_support.h"
#include "config/config_loader.h"
#include "desktop/fake_desktop.h"

namespace zorvane::panel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A card of `log` with the fields the notifications look at.
TaskRecord card_of(const std::string& log, const std::string& tool, Status status, const std::string& message,
                   double signal_ts = 0) {
  TaskRecord t;
  // Both keys are the log's path, so a test can look up the book's record and compare a notified
  // dialog's task_key with the same string.
  t.task_key = t.log_file = log;
  t.tool = tool;
  t.status = status;
  t.message = message;
  t.signal_ts = signal_ts;
  return t;
}

const std::string kClaudeStart = "--- MONITOR_START: claude | 2025-01-01 10:00:00 ---\n";
const std::string kCodexStart = "--- MONITOR_START: codex | 2025-01-01 10:00:00 ---\n";

// Joins a real engine, shell, cards and book to fake clock, process probe and desktop. The engine
// reads `language` through a lambda at the time of use, so a test can switch the language after
// construction.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest()
      : analyzer(monitor::AnalyzerSettings::from_json(default_config()), clock),
        cards(book, analyzer, probe, clock),
        shell(fake, dir.path(), clock, out),
        engine(cards, shell, clock, [this] { return language; }) {
    // The status bar is set up from a worker, as the shell's method expects, before any test asks
    // for icon updates.
    fake.call_from_worker([&] { shell.setup_statusbar_from_thread(); });
    fake.set_active(false);  // the user works in another application unless a test says otherwise
    // Drops what the set-up itself recorded; otherwise it would turn up in a test's first sent()
    // or icon_updates().
    fake.clear_records();
  }

  TaskRecord task(const std::string& log, const std::string& tool, Status status, const std::string& message,
                  double signal_ts = 0) {
    return card_of(log, tool, status, message, signal_ts);
  }

  // The notifications handed to the GUI thread since the last call, as (title, subtitle, body).
  std::vector<NotificationPayload> sent() {
    std::vector<NotificationPayload> out;
    const std::string prefix = "doDeliverNotification: ";
    for (const auto& d : fake.dispatches()) {
      // rfind with position 0 matches at the start of the label only, so this is a prefix test.
      if (d.label.rfind(prefix, 0) != 0) continue;
      // A delivery must be queued without waiting, because the engine is called with its owner's
      // lock held.
      EXPECT_FALSE(d.wait);
      // The rest of the label is the notification as JSON, with the body under "message". The
      // parse result is dereferenced unchecked, so a change of that label's format breaks this
      // helper first.
      const Json record = *json_parse(d.label.substr(prefix.size()));
      out.push_back({record["title"], record["subtitle"], record["message"]});
    }
    // Clears every record, icon updates included. A test that needs both sent() and icon_updates()
    // for the same poll cannot call one after the other: the second would find nothing.
    fake.clear_records();
    return out;
  }
  // The counts drawn on the icon since the last call (each update_status_icon queues one).
  std::vector<std::string> icon_updates() {
    std::vector<std::string> out;
    for (const auto& d : fake.dispatches()) {
      // 17 is the length of "doSetStatusIcon: ", so what remains is the drawn count, such as "2".
      if (d.label.rfind("doSetStatusIcon: ", 0) == 0) out.push_back(d.label.substr(17));
    }
    fake.clear_records();
    return out;
  }
  // One poll as the panel runs it: the check, then the sessions that left the cards are forgotten.
  void poll(const std::vector<TaskRecord>& tasks, double seconds_later = 1) {
    // The clock moves before the check, so `seconds_later` is the gap between the previous poll
    // and this one.
    clock.advance(seconds_later);
    engine._check_notifications(tasks);
    std::set<std::string> live;
    for (const TaskRecord& t : tasks) live.insert(t.log_file);
    // Pruning comes after the check and drops the records of logs missing from `tasks`. A test
    // that leaves a card out of a poll therefore also loses that session's memory and its unseen
    // count.
    book.prune(live);
  }
  // What the book remembers of a log for the notifications.
  const NotifyMemory& memory(const std::string& log) {
    // find() gives null for a log the book does not hold, so a forgotten session is reported with
    // its path before its record is read.
    EXPECT_TRUE(book.find(log) != nullptr) << log;
    return book.record(log).notify;
  }
  long long unread_of(const std::string& log) {
    const SessionRecord* record = book.find(log);
    // A log without a record counts as 0, so this also works after the log has been pruned.
    return record != nullptr ? record->unread : 0;
  }

  // The order of these members matters: analyzer, cards, shell and engine are built from members
  // declared above them, and they are destroyed in reverse, so the engine goes before its
  // collaborators.
  testing::TempDir dir;
  testing::BootLogCapture boot_log;
  // Seconds since the epoch; the hook signals in the tests below lie close to this start.
  FakeClock clock{1'735'700'000};
  FakeProcessProbe probe{ProbeResult::kExists};
  monitor::Analyzer analyzer;
  SessionBook book;
  TaskCards cards;
  desktop::FakeDesktop fake;
  std::ostringstream out;
  desktop::DesktopShell shell;
  std::string language = "en-US";
  NotificationEngine engine;
};

TEST_F(EngineTest, FirstPollOnlyRecords) {
  // The fingerprint is read from the log's screen as well as from the card, so this test needs a
  // real file.
  const auto log = dir.write("claude_1_2_a.log", kClaudeStart + "Do you want to proceed?\n❯ 1. Yes\n  2. No\n");
  poll({task(log, "claude", Status::kWaiting, "Do you want to proceed?"),
        task(dir.file("codex_1_3_b.log"), "codex", Status::kIdle, "DONE", 42.5)});
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_TRUE(engine.TEST_first_check_done());
  EXPECT_EQ(memory(log).status, Status::kWaiting);
  // The message comes first, then the screen's waiting lines, joined by " | ". The question stands
  // both in the message and on the screen but appears once.
  EXPECT_EQ(memory(log).waiting_fingerprint, "Do you want to proceed? | ❯ 1. Yes | 2. No");
  // Remembering without notifying keeps the fraction of the signal; a delivered signal is stored
  // in whole seconds instead.
  EXPECT_DOUBLE_EQ(memory(dir.file("codex_1_3_b.log")).signal_ts, 42.5);
  EXPECT_EQ(engine.unread_count(), 0);

  // Still the same question: nothing. Away and back: a notification, as none was sent for it yet.
  poll({task(log, "claude", Status::kWaiting, "Do you want to proceed?")});
  EXPECT_THAT(sent(), IsEmpty());
  // Leaving WAITING makes the next poll a fresh change of status. The question is the same as
  // before, but its key was never delivered, so no repeat rule holds it back.
  poll({task(log, "claude", Status::kRunning, "working")});
  poll({task(log, "claude", Status::kWaiting, "Do you want to proceed?")});
  const auto notes = sent();
  ASSERT_EQ(notes.size(), 1u);
  // The subtitle is the bare badge because the card names no terminal, and the body is one line
  // because it has no detail.
  EXPECT_EQ(notes[0], (NotificationPayload{"Zorvane", "Needs Action", "Do you want to proceed?"}));
  EXPECT_EQ(engine.unread_count(), 1);
}

TEST_F(EngineTest, AChangedQuestionNotifiesAgain) {
  const auto log = dir.write("claude_1_2_a.log", kClaudeStart + "Do you want to proceed?\n❯ 1. Yes\n  2. No\n");
  poll({task(log, "claude", Status::kRunning, "working")});
  // This message is a generic one, so it is left out of the fingerprint, and the key checked below
  // comes from the screen alone.
  poll({task(log, "claude", Status::kWaiting, "等待确认输入")});
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(memory(log).last_event->priority, PRIORITY_WAITING);
  EXPECT_EQ(memory(log).last_event->dedupe_key, log + ":WAITING:Do you want to proceed? | ❯ 1. Yes | 2. No");

  // Status and fingerprint both equal the remembered ones, so these polls do not even produce a
  // candidate event.
  poll({task(log, "claude", Status::kWaiting, "等待确认输入")});
  poll({task(log, "claude", Status::kWaiting, "等待确认输入")});
  EXPECT_THAT(sent(), IsEmpty());

  // A new numbered choice on screen changes the fingerprint.
  dir.write("claude_1_2_a.log", kClaudeStart + "Do you want to proceed?\n❯ 1. Yes\n  2. Yes, and don't ask again\n  3. No\n");
  // Three seconds after the first notification the new one still passes: its key differs, and its
  // priority of 300 equals the last one's, while the 8 s rule stops only lower priorities.
  poll({task(log, "claude", Status::kWaiting, "等待确认输入")});
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(engine.unread_count(), 2);
}

// Question A is delivered, then B, then A returns. B in between matters: without it the rule
// against the key delivered last would stop A at any distance, and the 5 s window would not be
// tested.
TEST_F(EngineTest, AKeyThatComesBackNotifiesUnlessTooSoon) {
  struct Case {
    // Counted from A's first delivery, not from B's.
    double seconds_before_return;
    std::size_t notifications;
  };
  for (const Case c : {Case{2, 2}, Case{6, 3}}) {
    // A new book, cards and engine for each case, so that no key or time from the previous case
    // suppresses anything here.
    SessionBook fresh_book;
    TaskCards fresh_cards(fresh_book, analyzer, probe, clock);
    NotificationEngine fresh(fresh_cards, shell, clock, [this] { return language; });
    const std::string log = dir.file("codex_9_9_k.log");
    fresh._check_notifications({task(log, "codex", Status::kRunning, "")});
    clock.advance(1);
    fresh._check_notifications({task(log, "codex", Status::kWaiting, "Apply patch A?")});
    clock.advance(1);
    fresh._check_notifications({task(log, "codex", Status::kWaiting, "Apply patch B?")});
    // One second has already passed between A and B. For the case 6 this adds 5, so A returns 6 s
    // after its delivery, outside the 5 s window; for the case 2 it adds 1, and A is suppressed.
    clock.advance(c.seconds_before_return - 1);
    fresh._check_notifications({task(log, "codex", Status::kWaiting, "Apply patch A?")});
    EXPECT_EQ(sent().size(), c.notifications) << c.seconds_before_return;
  }
}

TEST_F(EngineTest, LowerPriorityIdleRightAfterWaitingIsSkipped) {
  const std::string log = dir.file("codex_1_2_c.log");
  // The first check never notifies, so it is spent on a running card; the change that follows is
  // then free to notify.
  poll({task(log, "codex", Status::kRunning, "")});
  poll({task(log, "codex", Status::kWaiting, "Allow command?")});
  ASSERT_EQ(sent().size(), 1u);
  poll({task(log, "codex", Status::kIdle, "等待输入")}, 3);   // 3 s later: within the 8 s of the higher priority
  poll({task(log, "codex", Status::kIdle, "等待输入")}, 10);  // still idle: no text event at all
  EXPECT_THAT(sent(), IsEmpty());

  // Once the 8 s are over, a fresh idle notifies.
  poll({task(log, "codex", Status::kRunning, "")});
  // This is 3 + 10 + 1 + 9 = 23 s after the waiting notification. The running poll before it is
  // needed as well, because idle text notifies only on a change into IDLE.
  poll({task(log, "codex", Status::kIdle, "等待输入")}, 9);
  const auto notes = sent();
  ASSERT_EQ(notes.size(), 1u);
  // The card's message is a generic one, so the body falls back to the hint instead of repeating
  // it.
  EXPECT_EQ(notes[0].body, "Click notification to open panel details");
  EXPECT_EQ(memory(log).last_event->priority, PRIORITY_IDLE_TEXT);
}

TEST_F(EngineTest, ClaudeIdleNotifiesOnlyThroughNewSignals) {
  const std::string log = dir.file("claude_1_2_d.log");
  poll({task(log, "claude", Status::kRunning, "")});
  poll({task(log, "claude", Status::kIdle, "AI 已完成回复", 0)});  // no signal: never
  EXPECT_THAT(sent(), IsEmpty());
  poll({task(log, "claude", Status::kRunning, "")});
  // The signal is cut to whole seconds, 1735700003, which goes into the key and into the session's
  // memory.
  poll({task(log, "claude", Status::kIdle, "AI 已完成回复", 1'735'700'003.9)});
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(memory(log).last_event->dedupe_key, log + ":IDLE:signal:1735700003");
  EXPECT_EQ(memory(log).signal_ts, 1'735'700'003);

  // The 30 s gaps here keep the 5 s and 8 s windows out of play; silence must come from the signal
  // not being newer.
  poll({task(log, "claude", Status::kIdle, "AI 已完成回复", 1'735'700'003.9)}, 30);
  poll({task(log, "claude", Status::kRunning, "")}, 30);
  poll({task(log, "claude", Status::kIdle, "AI 已完成回复", 1'735'700'003.2)}, 30);  // same second: old signal
  EXPECT_THAT(sent(), IsEmpty());
  // The session was already idle at the previous poll. A newer signal notifies all the same, since
  // it marks another finished reply, whereas idle text needs a change of status.
  poll({task(log, "claude", Status::kIdle, "AI 已完成回复", 1'735'700'050)});
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(EngineTest, SignalsSeenAtStartDoNotNotifyLater) {
  const std::string log = dir.file("claude_1_2_e.log");
  // Swallowed by the first check, which still records the signal. When the session later returns
  // to idle with the same signal, it is not newer than the known one.
  poll({task(log, "claude", Status::kIdle, "", 1'735'699'990.5)});
  poll({task(log, "claude", Status::kRunning, "")});
  poll({task(log, "claude", Status::kIdle, "", 1'735'699'990.5)});
  EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(EngineTest, AVisiblePanelInFrontGetsNotificationsButNoUnseenCount) {
  // Overrides the fixture's setting. The notification is still delivered; being in front only
  // keeps it out of the unseen count.
  fake.set_active(true);
  const std::string log = dir.file("codex_1_2_f.log");
  poll({task(log, "codex", Status::kRunning, "")});
  poll({task(log, "codex", Status::kWaiting, "Allow?")});
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(engine.unread_count(), 0);
  EXPECT_EQ(unread_of(log), 0);
}

TEST_F(EngineTest, RunningAgainClearsTheSessionsUnseenNotifications) {
  const std::string a = dir.file("codex_1_2_g.log");
  const std::string b = dir.file("codex_1_3_h.log");
  poll({task(a, "codex", Status::kRunning, ""), task(b, "codex", Status::kRunning, "")});
  poll({task(a, "codex", Status::kWaiting, "Allow a?"), task(b, "codex", Status::kWaiting, "Allow b?")});
  EXPECT_EQ(engine.unread_count(), 2);
  // Throws away the icon updates of the two deliveries, so that the list checked below holds those
  // of the next poll alone.
  icon_updates();
  // Session a goes from WAITING to RUNNING, so its notification counts as seen. Session b still
  // shows the same question and keeps its own count, which leaves a total of 1.
  poll({task(a, "codex", Status::kRunning, ""), task(b, "codex", Status::kWaiting, "Allow b?")});
  EXPECT_EQ(engine.unread_count(), 1);
  EXPECT_THAT(icon_updates(), ElementsAre("1"));
  EXPECT_EQ(unread_of(a), 0);
  EXPECT_EQ(unread_of(b), 1);
}

TEST_F(EngineTest, ALogThatLeftTheCardsIsForgotten) {
  const std::string a = dir.file("codex_1_2_i.log");
  const std::string b = dir.file("codex_1_3_j.log");
  poll({task(a, "codex", Status::kRunning, ""), task(b, "codex", Status::kRunning, "")});
  poll({task(a, "codex", Status::kWaiting, "Allow a?"), task(b, "codex", Status::kIdle, "ok")});
  EXPECT_EQ(engine.unread_count(), 2);
  // Fills other parts of the record too, so the test shows that the whole record goes, not just
  // the notification memory.
  book.record(a).waiting_hold = HoldEntry{"m", "f"};
  book.record(a).idle_hold = HoldEntry{"m", "f"};
  book.record(a).forced_done = ForcedDoneEntry{};

  poll({task(b, "codex", Status::kIdle, "ok")});  // a's log was deleted
  // Dropping the record also takes its unseen notification off the total, from 2 to 1.
  EXPECT_EQ(engine.unread_count(), 1);
  EXPECT_EQ(book.find(a), nullptr);
  EXPECT_EQ(book.paths(), std::vector<std::string>{b});
  EXPECT_EQ(memory(b).delivered_at.size(), 1u);
  EXPECT_TRUE(memory(b).last_event);

  // Coming back, the log starts anew: no previous status, and WAITING notifies.
  poll({task(a, "codex", Status::kWaiting, "Allow a?"), task(b, "codex", Status::kIdle, "ok")}, 10);
  // sent() was not called before, so the three are the first a and b and now a again. With its old
  // memory a would have been silent, as its key was the one delivered last.
  EXPECT_EQ(sent().size(), 3u);
}

TEST_F(EngineTest, DeliveryMemoryExpiresAndKeepsLogsWithColons) {
  // Dedupe keys begin with the log's path and use colons as separators, so code that cut a key at
  // its first colon would take this log for another one.
  const std::string odd = dir.path() + "/codex_1_2_x:y.log";
  poll({task(odd, "codex", Status::kRunning, "")});
  poll({task(odd, "codex", Status::kWaiting, "Allow?")});
  ASSERT_EQ(memory(odd).delivered_at.size(), 1u);
  poll({task(odd, "codex", Status::kWaiting, "Allow?")}, 100);
  EXPECT_EQ(memory(odd).delivered_at.size(), 1u);  // its log is live although the path holds a colon
  // 100 + 501 = 601 s after the delivery, just past the 600 s limit. The card itself has not
  // changed, so this poll adds no new entry.
  poll({task(odd, "codex", Status::kWaiting, "Allow?")}, 501);
  EXPECT_THAT(memory(odd).delivered_at, IsEmpty());  // over 600 s old
}

TEST_F(EngineTest, ClearingUnseenNotifications) {
  // Counted straight in the book, past the engine, so no icon update is queued yet.
  for (int i = 0; i < 3; ++i) book.count_unread("/l/a.log");
  for (int i = 0; i < 2; ++i) book.count_unread("/l/b.log");
  // A blank path and an unknown log both clear nothing, and neither redraws the icon.
  EXPECT_EQ(engine._clear_unread_for_task("  "), 0);
  EXPECT_EQ(engine._clear_unread_for_task("/l/none.log"), 0);
  EXPECT_THAT(icon_updates(), IsEmpty());
  // The path is trimmed before the lookup. Three of the five unseen notifications go, and the icon
  // is redrawn once with the remaining 2.
  EXPECT_EQ(engine._clear_unread_for_task(" /l/a.log "), 3);
  EXPECT_EQ(engine.unread_count(), 2);
  EXPECT_THAT(icon_updates(), ElementsAre("2"));

  // Puts the total out of step on purpose: log b still has 2 unseen while the total says 1.
  // Clearing returns b's own 2, and the total stops at 0 instead of going to -1.
  book.set_unread_total(1);  // never below 0
  EXPECT_EQ(engine._clear_unread_for_task("/l/b.log"), 2);
  EXPECT_EQ(engine.unread_count(), 0);
  EXPECT_THAT(icon_updates(), ElementsAre("0"));

  engine._mark_notification_seen_or_unread("/l/c.log");
  // An empty log counts nothing, which is why the total below is 1 and not 2.
  engine._mark_notification_seen_or_unread("");
  EXPECT_EQ(engine.unread_count(), 1);
  engine.clear_unread_notifications();
  EXPECT_EQ(engine.unread_count(), 0);
  EXPECT_EQ(unread_of("/l/c.log"), 0);
  // A single update: marking a notification as unseen does not redraw the icon by itself, clearing
  // does.
  EXPECT_THAT(icon_updates(), ElementsAre("0"));
}

TEST_F(EngineTest, EventsOfSingleTasks) {
  const std::string log = dir.file("gemini_1_2_z.log");
  const std::optional<std::string> none;
  const std::optional<Status> no_status;
  // A blank log gives no event even for a waiting card, since the dedupe key would have no session
  // to name.
  EXPECT_EQ(_build_notification_event(task("  ", "codex", Status::kWaiting, "x"), no_status, "x", none), std::nullopt);
  EXPECT_EQ(_build_notification_event(task(log, "gemini", Status::kRunning, "x"), no_status, "", none), std::nullopt);
  EXPECT_EQ(_build_notification_event(task(log, "gemini", Status::kDone, "x"), no_status, "", none), std::nullopt);
  // With no previous status, idle counts as a change. The key uses the message with its blanks
  // folded.
  EXPECT_EQ(_build_notification_event(task(log, "gemini", Status::kIdle, " Ready   now "), no_status, "", none),
            (NotificationEvent{Status::kIdle, 100, 0, log + ":IDLE:text:Ready now"}));
  TaskRecord no_message = task(log, "gemini", Status::kIdle, "");
  // With an empty message the subtitle becomes the key's text, so two different idle states still
  // get different keys.
  no_message.subtitle = "Waiting for next input · WezTerm";
  EXPECT_EQ(_build_notification_event(no_message, Status::kRunning, "", none),
            (NotificationEvent{Status::kIdle, 100, 0, log + ":IDLE:text:Waiting for next input · WezTerm"}));
  // A signal time that is not positive counts as no signal, so the event falls back to idle text
  // with priority 100.
  EXPECT_EQ(_build_notification_event(task(log, "gemini", Status::kIdle, "x", -5), no_status, "", none)->priority, 100);
  // The tool's name is compared without regard to case: "CLAUDE" follows Claude's rule and gets no
  // idle event without a signal.
  EXPECT_EQ(_build_notification_event(task(log, "CLAUDE", Status::kIdle, "x"), no_status, "", none), std::nullopt);
  // Waiting: the question now against the question at the previous check.
  EXPECT_EQ(
      _build_notification_event(task(log, "gemini", Status::kWaiting, "Trust?"), Status::kWaiting, "Trust?", "Trust?"),
      std::nullopt);
  EXPECT_EQ(
      _build_notification_event(task(log, "gemini", Status::kWaiting, "Trust?"), Status::kWaiting, "Trust?", "Allow?"),
      (NotificationEvent{Status::kWaiting, 300, 0, log + ":WAITING:Trust?"}));
  // The same question counts again when the session was not waiting at the previous check; the
  // comparison of questions applies only from WAITING to WAITING.
  EXPECT_EQ(
      _build_notification_event(task(log, "gemini", Status::kWaiting, "Trust?"), Status::kRunning, "Trust?", "Trust?"),
      (NotificationEvent{Status::kWaiting, 300, 0, log + ":WAITING:Trust?"}));

  // Leaving WAITING drops the remembered question.
  engine._check_notifications({});
  poll({task(log, "gemini", Status::kWaiting, "Trust?")});
  EXPECT_EQ(memory(log).waiting_fingerprint, "Trust?");
  poll({task(log, "gemini", Status::kRunning, "")});
  EXPECT_EQ(memory(log).waiting_fingerprint, std::nullopt);
}

TEST_F(EngineTest, WaitingFingerprints) {
  // The blank lines between question and choices must not show up in the fingerprint.
  const auto log = dir.write("claude_1_2_w.log", kClaudeStart + "Edit file?\n" + std::string(3, '\n') +
                                                     "❯ 1. Yes\n  2. Yes, allow all\n  3. No\n");
  // Blanks and capitals in the tool's name and extra blanks in the message must not change the
  // fingerprint, or the same question would notify twice.
  EXPECT_EQ(engine._build_waiting_fingerprint(task(log, " Claude ", Status::kWaiting, " Edit   file? ")),
            "Edit file? | ❯ 1. Yes | 2. Yes, allow all | 3. No");
  // A generic message is left out; "Edit file?" alone is no waiting line.
  EXPECT_EQ(engine._build_waiting_fingerprint(task(log, "claude", Status::kWaiting, "Awaiting confirmation")),
            "❯ 1. Yes | 2. Yes, allow all | 3. No");
  const std::string none = dir.file("missing.log");
  // With no screen to read, a generic message is better than nothing and is used after all;
  // without any message the fingerprint is empty.
  EXPECT_EQ(engine._build_waiting_fingerprint(task(none, "claude", Status::kWaiting, "等待确认输入")), "等待确认输入");
  EXPECT_EQ(engine._build_waiting_fingerprint(task(none, "claude", Status::kWaiting, "")), "");
}

// The decision for one card, from what was remembered of its session and the time.
TEST(NotificationDecision, Table) {
  const std::string log = "/logs/codex_1_2_a.log";
  // Any number works, since the function reads no clock. The signals below are far larger than
  // this, because a signal is compared with the known signal and not with the time.
  const double now = 1000;
  const auto card = [&](const std::string& tool, Status status, const std::string& message, double signal_ts = 0) {
    return card_of(log, tool, status, message, signal_ts);
  };
  const auto memory = [](std::optional<Status> status, std::optional<std::string> fingerprint = std::nullopt,
                         std::optional<DeliveredEvent> last = std::nullopt, std::map<std::string, double> at = {},
                         double signal_ts = 0) {
    NotifyMemory m;
    m.status = std::move(status);
    m.waiting_fingerprint = std::move(fingerprint);
    m.last_event = std::move(last);
    m.delivered_at = std::move(at);
    m.signal_ts = signal_ts;
    return m;
  };
  // The expected keys are written out here, so a change of the key's format fails the table.
  const std::string wait_a = log + ":WAITING:Apply A?";
  const std::string wait_b = log + ":WAITING:Apply B?";
  const std::string idle_text = log + ":IDLE:text:ok";
  // One session's memory, one card and the expected outcome; `why` names the row when a check
  // fails.
  struct Row {
    const char* why;
    NotifyMemory previous;
    TaskRecord task;
    std::string fingerprint;
    std::optional<std::string> notifies;  // the dedupe key of the notification, if one
    bool seen_again = false;
  };
  // Each suppressing rule has rows where no other rule could give the answer. For the 5 s rule the
  // last event is wait_b, so the rule on the last key stays out; wait_a was delivered at 998 or
  // 994, that is 2 or 6 s before 1000. For the last key, 60 s have passed and delivered_at is
  // empty. For the priority rule, text at 100 follows a waiting at 300 by 3 or 9 s.
  const Row rows[] = {
      {"starts waiting", memory(Status::kRunning), card("codex", Status::kWaiting, "Apply A?"), "Apply A?", wait_a},
      {"a session never seen that waits", memory(std::nullopt), card("codex", Status::kWaiting, "Apply A?"), "Apply A?",
       wait_a},
      {"the same question again", memory(Status::kWaiting, "Apply A?"), card("codex", Status::kWaiting, "Apply A?"),
       "Apply A?", std::nullopt},
      {"a changed question", memory(Status::kWaiting, "Apply B?"), card("codex", Status::kWaiting, "Apply A?"),
       "Apply A?", wait_a},
      {"the same key within 5 s",
       memory(Status::kRunning, std::nullopt, DeliveredEvent{wait_b, 300, now - 1}, {{wait_a, now - 2}}),
       card("codex", Status::kWaiting, "Apply A?"), "Apply A?", std::nullopt},
      {"the same key after 5 s",
       memory(Status::kRunning, std::nullopt, DeliveredEvent{wait_b, 300, now - 1}, {{wait_a, now - 6}}),
       card("codex", Status::kWaiting, "Apply A?"), "Apply A?", wait_a},
      {"the key delivered last", memory(Status::kRunning, std::nullopt, DeliveredEvent{wait_a, 300, now - 60}),
       card("codex", Status::kWaiting, "Apply A?"), "Apply A?", std::nullopt},
      {"idle text within 8 s of a waiting", memory(Status::kWaiting, "Apply A?", DeliveredEvent{wait_a, 300, now - 3}),
       card("codex", Status::kIdle, "ok"), "", std::nullopt},
      {"idle text 9 s after a waiting", memory(Status::kRunning, std::nullopt, DeliveredEvent{wait_a, 300, now - 9}),
       card("codex", Status::kIdle, "ok"), "", idle_text},
      {"still idle", memory(Status::kIdle), card("codex", Status::kIdle, "ok"), "", std::nullopt},
      {"claude idle without a signal", memory(Status::kRunning), card("claude", Status::kIdle, "ok"), "", std::nullopt},
      {"claude idle with a newer signal", memory(Status::kIdle, std::nullopt, std::nullopt, {}, 1'700'000'000.5),
       card("claude", Status::kIdle, "ok", 1'700'000'001.2), "", log + ":IDLE:signal:1700000001"},
      {"claude idle with the signal of the same second",
       memory(Status::kRunning, std::nullopt, std::nullopt, {}, 1'700'000'001),
       card("claude", Status::kIdle, "ok", 1'700'000'001.9), "", std::nullopt},
      {"back at work after waiting", memory(Status::kWaiting, "Apply A?"), card("codex", Status::kRunning, ""), "",
       std::nullopt, true},
      {"back at work after idle", memory(Status::kIdle), card("codex", Status::kRunning, ""), "", std::nullopt, true},
      {"still at work", memory(Status::kRunning), card("codex", Status::kRunning, ""), "", std::nullopt},
      {"ended", memory(Status::kWaiting, "Apply A?"), card("codex", Status::kDone, ""), "", std::nullopt},
  };
  for (const Row& row : rows) {
    const NotifyDecision d = decide_notification(row.previous, row.task, row.fingerprint, now);
    EXPECT_EQ(d.notification ? std::optional<std::string>(d.notification->dedupe_key) : std::nullopt, row.notifies)
        << row.why;
    EXPECT_EQ(d.seen_again, row.seen_again) << row.why;
    // The status is remembered even when the notification is suppressed, so a suppressed change is
    // not tried again at the next poll.
    EXPECT_EQ(d.next.status, row.task.status) << row.why;
    if (d.notification) {
      // Both memories of a delivery carry the time `now`: the last event serves the last-key and
      // priority rules, the map of keys the 5 s rule.
      EXPECT_EQ(d.next.last_event, (DeliveredEvent{*row.notifies, d.notification->priority, now})) << row.why;
      EXPECT_EQ(d.next.delivered_at.at(*row.notifies), now) << row.why;
    } else {
      // A suppressed event leaves the last delivery untouched, so its time windows run from what
      // was delivered and are not extended by attempts.
      EXPECT_EQ(d.next.last_event, row.previous.last_event) << row.why;
    }
    if (row.task.status == Status::kWaiting) {
      // Holds for suppressed rows as well: the question is known from now on, and only another one
      // or a new change into WAITING brings a candidate.
      EXPECT_EQ(d.next.waiting_fingerprint, row.fingerprint) << row.why;
    } else {
      EXPECT_EQ(d.next.waiting_fingerprint, std::nullopt) << row.why;
    }
  }

  // A delivered signal becomes the known one; deliveries older than 600 s are forgotten.
  const NotifyDecision signal = decide_notification(
      memory(Status::kRunning, std::nullopt, std::nullopt, {{"old", now - 601}, {"recent", now - 599}}, 5),
      card("claude", Status::kIdle, "", 1'700'000'001.7), "", now);
  // 1700000001.7 is stored as whole seconds, so another signal within that second is not newer.
  EXPECT_EQ(signal.next.signal_ts, 1'700'000'001);
  // 601 s is over the limit of 600 s and 599 s is not. The entries' names do not matter; expiry
  // looks at their times alone.
  EXPECT_EQ(signal.next.delivered_at.count("old"), 0u);
  EXPECT_EQ(signal.next.delivered_at.count("recent"), 1u);

  // A card without a log changes nothing.
  TaskRecord no_log = card("codex", Status::kWaiting, "Apply A?");
  no_log.log_file = " ";
  const NotifyDecision nothing = decide_notification(memory(Status::kRunning), no_log, "Apply A?", now);
  // The memory comes back whole: even the status stays RUNNING although the card is waiting.
  EXPECT_EQ(nothing, (NotifyDecision{memory(Status::kRunning), std::nullopt, false}));
}

TEST(NotificationCompactText, FoldsRemovesAndCuts) {
  struct Case {
    std::string input;
    std::size_t limit;
    std::string expected;
  };
  const std::string hundred(100, 'a');
  const std::string exactly(88, 'b');
  // The limit counts characters, not bytes, and includes the mark: 100 letters at 88 become 87 and
  // "…", while exactly 88 stay whole. Seven Chinese characters at 4 keep three. A limit of 0 still
  // gives the mark. The string with a zero byte needs its explicit length of 6, or it would end
  // after "x". A byte that is not valid UTF-8 is dropped.
  const Case cases[] = {
      {hundred, 88, std::string(87, 'a') + "…"},
      {exactly, 88, exactly},
      {"  a\t\tb\nc\r\n  ", 72, "a b c"},
      {std::string("x\0y\x1bz\x7f", 6), 72, "xyz"},
      {"\x1c\x1dq", 72, "q"},
      {"abc", 0, "…"},
      {"abc", 1, "…"},
      {"abc", 3, "abc"},
      {"等待确认输入啊", 4, "等待确…"},
      {"bad\xff" "utf", 72, "badutf"},
  };
  for (const Case& c : cases) EXPECT_EQ(_notification_compact_text(c.input, c.limit), c.expected) << c.input;
  // Uses the default limit of 72: 71 characters and the mark.
  EXPECT_EQ(_notification_compact_text(std::string(100000, 'm')), std::string(71, 'm') + "…");
}

TEST(NotificationStatusLabel, FirstMatchingRow) {
  struct Case {
    Status status;
    long long exit_code;
    std::string label;
  };
  // The order of the tests behind the labels shows for DONE: 137 must be tried before the general
  // failure, which it would also match. An exit code of -1 counts as completed, not as failed, and
  // other statuses ignore the code.
  const Case cases[] = {
      {Status::kDone, 137, "Closed"},    {Status::kDone, 1, "Failed"},          {Status::kDone, 0, "Completed"},
      {Status::kDone, -1, "Completed"},  {Status::kWaiting, 0, "Needs Action"}, {Status::kIdle, -1, "Awaiting Input"},
      {Status::kRunning, -1, "Running"},
  };
  for (const Case& c : cases) EXPECT_EQ(_notification_status_label(c.status, c.exit_code, "en"), c.label) << c.status;
  EXPECT_EQ(_notification_status_label(Status::kDone, 137, "zh"), "已关闭");
}

TEST_F(EngineTest, Payloads) {
  // `detail` and `question` come last and have defaults, so rows that do not need them can leave
  // them out.
  struct Case {
    std::string lang;
    Status status;
    std::string message;
    std::string subtitle;
    long long exit_code;
    std::string terminal_label;
    NotificationPayload expected;
    std::string detail = "";
    std::string question = "";
  };
  // The subtitle is the badge, then " · " and the trimmed terminal name; "Needs Action · " has 15
  // characters, so 48 of the name and the mark fill the 64. For the body, a generic message gives
  // way to the card's subtitle without its terminal, as in "Closed · 12s", or to a hint. A long
  // question is cut at 2 × 88 = 176 characters: 175 and the mark.
  const Case cases[] = {
      {"en-US",
       Status::kIdle,
       "等待输入",
       "",
       -1,
       " iTerm2 ",
       {"Zorvane", "Awaiting Input · iTerm2", "Click notification to open panel details"}},
      {"zh-CN", Status::kIdle, "等待输入", "", -1, "", {"Zorvane", "等待输入", "点击通知打开面板查看详情"}},
      {"en-US",
       Status::kIdle,
       "",
       "Waiting for next input · Warp",
       -1,
       "Warp",
       {"Zorvane", "Awaiting Input · Warp", "Click notification to open panel details"}},
      {"en-US",
       Status::kDone,
       "[进程已终止]",
       "Closed · 12s · Warp",
       137,
       "Warp",
       {"Zorvane", "Closed · Warp", "Closed · 12s"}},
      {"en-US", Status::kDone, "build\tfailed\n", "", 2, "", {"Zorvane", "Failed", "build failed"}},
      {"en-US", Status::kRunning, "初始化...", "", -1, "", {"Zorvane", "Running", "Running..."}},
      {"en-US", Status::kRunning, "", " ", -1, "", {"Zorvane", "Running", "Click the menu bar icon to open the panel"}},
      {"zh-CN", Status::kRunning, "", "", -1, "", {"Zorvane", "运行中", "点击状态栏打开面板查看详情"}},
      {"en-US",
       Status::kWaiting,
       std::string(100, 'q'),
       "",
       -1,
       std::string(80, 'T'),
       {"Zorvane", "Needs Action · " + std::string(48, 'T') + "…", std::string(87, 'q') + "…"}},
      // What the dialog asks about, on its own line under the question; cleaned and cut the same way.
      {"en-US",
       Status::kWaiting,
       "Do you want to proceed?",
       "",
       -1,
       "",
       {"Zorvane", "Needs Action", "Do you want to proceed?\nBash: touch notes.txt && ls -la"},
       "Bash: touch notes.txt\t&& ls -la\x07"},
      {"en-US",
       Status::kWaiting,
       "Apply this change?",
       "",
       -1,
       "",
       {"Zorvane", "Needs Action", "Apply this change?\n" + std::string(87, 'e') + "…"},
       std::string(120, 'e')},
      // Only a waiting session's notification says it.
      {"en-US", Status::kRunning, "Clauding", "", -1, "", {"Zorvane", "Running", "Clauding"}, "Bash: make"},
      // The card's message is cut at 40 characters; the question comes whole, as far as two lines
      // of the body hold it, over the detail.
      {"en-US",
       Status::kWaiting,
       "Do you want to make this edit to calc...",
       "",
       -1,
       "",
       {"Zorvane", "Needs Action", "Do you want to make this edit to calculator_with_a_long_name.py?\nEdit: calc.py"},
       "Edit: calc.py",
       "Do you want to make this edit to calculator_with_a_long_name.py?"},
      {"en-US",
       Status::kWaiting,
       "qqq...",
       "",
       -1,
       "",
       {"Zorvane", "Needs Action", std::string(175, 'q') + "…"},
       "",
       std::string(200, 'q')},
      // A question is a waiting session's only.
      {"en-US", Status::kIdle, "Typing", "", -1, "", {"Zorvane", "Awaiting Input", "Typing"}, "", "Do you want to?"},
  };
  for (const Case& c : cases) {
    // Set before the payload is built, since the engine asks for the language at that moment.
    language = c.lang;
    TaskRecord t = task(dir.file("codex_1_2_p.log"), "codex", c.status, c.message);
    t.subtitle = c.subtitle;
    t.exit_code = c.exit_code;
    t.terminal_label = c.terminal_label;
    t.detail = c.detail;
    t.question = c.question;
    EXPECT_EQ(engine._build_notification_payload(t), c.expected) << c.message;
  }
}

// What the shell hands on when a notification's button is chosen.
class ChoosingApi : public desktop::PanelApi {
 public:
  void request_clear_unread() override {}
  bool quit_app() override { return true; }
  void notification_action_chosen(const std::string& subject, const std::string& action) override {
    // Keeps the raw subject; the test parses it itself to check what travelled with the button.
    chosen.emplace_back(subject, action);
  }
  std::vector<std::pair<std::string, std::string>> chosen;
};

// A waiting card that offers choices gets its first ones as the notification's buttons, and a
// button comes back with the session and the dialog they were read from; other cards get none.
TEST_F(EngineTest, AWaitingCardsChoicesBecomeTheNotificationsButtons) {
  using desktop::NotificationAction;
  using monitor::Choice;
  ChoosingApi api;
  shell.set_api(&api);
  // One choice more than the three buttons allowed, so the cut and the full list in the subject
  // can be told apart.
  const std::vector<Choice> four = {
      {"1", "Yes", 1}, {"2", "Yes, and don't ask again", 2}, {"3", "Maybe", 3}, {"4", "No", 4}};
  const std::vector<Choice> row = {{"1", "Allow once", 1}, {"2", "Reject", 2}};
  // The card's choices and the record's are given separately because buttons appear only when the
  // two agree. A button must answer the dialog the user saw.
  const struct Case {
    const char* why;
    Status status;
    std::vector<Choice> on_card;
    std::vector<Choice> offered;  // what the session's record offers
    std::vector<NotificationAction> buttons;
  } cases[] = {
      {"four choices: the first three, in order",
       Status::kWaiting,
       four,
       four,
       {{"1", "1. Yes"}, {"2", "2. Yes, and don't ask again"}, {"3", "3. Maybe"}}},
      {"two choices: both", Status::kWaiting, row, row, {{"1", "1. Allow once"}, {"2", "2. Reject"}}},
      {"a session that cannot be answered offers no choices", Status::kWaiting, {}, {}, {}},
      {"a card that disagrees with its record", Status::kWaiting, row, four, {}},
      {"an idle session", Status::kIdle, {}, {}, {}},
  };
  poll({});  // the first check only remembers
  int n = 0;
  for (const Case& c : cases) {
    // A new log per case, so the repeat rules, which work per session, cannot silence a later
    // case.
    const std::string log = dir.file("codex_1_" + std::to_string(++n) + "_b.log");
    poll({task(log, "codex", Status::kRunning, "")});
    // Planted by hand, as no log file is read here. Its question has a second line that the card's
    // message lacks; the subject has to carry this fuller text.
    book.record(log).waiting_dialog = WaitingDialog{"", "Apply the patch?\n  (src/calc.py)", c.offered};
    TaskRecord card = task(log, "codex", c.status, c.status == Status::kWaiting ? "Apply the patch?" : "Done");
    card.choices = c.on_card;
    // Empties the records, so that the one posted request checked below belongs to this case.
    fake.clear_records();
    poll({card});
    // The check has only queued the delivery; the request is posted when the GUI work runs.
    fake.run_pending();
    ASSERT_EQ(fake.posted().size(), 1u) << c.why;
    const desktop::NotificationRequest posted = fake.posted()[0];
    std::vector<NotificationAction> buttons;
    // The posted identifiers carry the shell's prefix; it is cut off to compare the bare choice
    // keys.
    for (const NotificationAction& a : posted.actions)
      buttons.push_back({a.identifier.substr(desktop::NOTIFICATION_ACTION_PREFIX.size()), a.title});
    EXPECT_EQ(buttons, c.buttons) << c.why;
    if (c.buttons.empty()) continue;
    api.chosen.clear();
    // Chooses the last button by its prefixed identifier, as the desktop knows it. The API must
    // receive the bare key, "3" in the first case.
    fake.choose_notification_action(posted.identifier, posted.actions.back().identifier);
    ASSERT_EQ(api.chosen.size(), 1u) << c.why;
    EXPECT_EQ(api.chosen[0].second, c.buttons.back().identifier) << c.why;
    // The whole dialog travels, its options beyond the buttons too, and the question as read.
    EXPECT_EQ(parse_notified_dialog_subject(api.chosen[0].first),
              (NotifiedDialog{log, {"Apply the patch?\n  (src/calc.py)", c.offered}}))
        << c.why;
  }
}

TEST(NotifiedDialogSubject, RoundTripsExactlyAndRefusesAnythingElse) {
  // Quotes, a line break, a backslash, a tab, non-ASCII text, an empty key and an empty dialog are
  // the values most likely to be lost or changed on the way through JSON.
  const NotifiedDialog dialogs[] = {
      {"/logs/claude_1_2_a.log", {"Do you want to make this edit?", {{"1", "Yes", 1}, {"2", "No", 2}}}},
      {"/logs/with \"quotes\" and\nline.log", {"Allow 「rm」 \\ & <b>?\t", {{"", "Allow once", 1}}}},
      {"", {"", {}}},
  };
  for (const NotifiedDialog& d : dialogs) {
    const std::string subject = notified_dialog_subject(d);
    // The line break inside the second path has to be escaped, since a subject is a single line.
    EXPECT_EQ(subject.find('\n'), std::string::npos) << subject;
    EXPECT_EQ(parse_notified_dialog_subject(subject), d) << subject;
  }
  // In order: empty, no JSON, JSON of the wrong kind, no task_key, choices that are no list, a
  // choice without its third field, and a question that is no string. Each is refused whole; no
  // partly filled dialog comes back.
  for (const char* bad : {"", "not json", "[]", R"json({"question": "q", "choices": []})json",
                          R"json({"task_key": "k", "question": "q", "choices": {}})json",
                          R"json({"task_key": "k", "question": "q", "choices": [{"key": "1", "label": "Yes"}]})json",
                          R"json({"task_key": "k", "question": 5, "choices": []})json"}) {
    EXPECT_EQ(parse_notified_dialog_subject(bad), std::nullopt) << bad;
  }
}

TEST_F(EngineTest, AChoiceThatWasNotTypedIsANotificationWithTheReason) {
  // With an empty title the separator goes too, leaving "Not answered" and not a dangling colon.
  for (const auto& [lang, title, subtitle] :
       {std::tuple<std::string, std::string, std::string>{"en-US", "2. No", "Not answered: 2. No"},
        {"zh-CN", "2. No", "未回答：2. No"},
        {"en-US", "", "Not answered"}}) {
    language = lang;
    // The reason is passed on as given and is not translated: the Chinese row keeps the English
    // text under its Chinese subtitle.
    EXPECT_EQ(engine._build_not_answered_payload(title, "the dialog changed since the choice was offered"),
              (NotificationPayload{"Zorvane", subtitle, "the dialog changed since the choice was offered"}));
  }
  language = "en-US";
  engine.notify_not_answered("1. Yes", "the session has ended");
  EXPECT_THAT(sent(), ElementsAre(NotificationPayload{"Zorvane", "Not answered: 1. Yes", "the session has ended"}));
  fake.run_pending();
  ASSERT_EQ(fake.posted().size(), 1u);
  EXPECT_THAT(fake.posted()[0].actions, IsEmpty());
  // Not counted as unseen although the user is in another application: this notice belongs to no
  // session whose return to work could clear it.
  EXPECT_EQ(engine.unread_count(), 0);
}

// The engine runs under the Api lock. Here the GUI thread is held up behind that lock by work of
// its own; a check that waited for the GUI thread while holding the lock would never finish.
class LockedApi : public desktop::PanelApi {
 public:
  // GUI work that needs the Api lock.
  void wait_for_lock() {
    // Set before the lock is requested; after it the thread would be blocked and could not report
    // that it had arrived.
    entered.store(true);
    std::lock_guard guard(lock);
  }
  // Showing the panel asks for the unseen count to be cleared; the flag proves at the end that the
  // GUI work got that far.
  void request_clear_unread() override { clear_requested.store(true); }
  bool quit_app() override { return true; }
  void notification_action_chosen(const std::string&, const std::string&) override {}
  std::mutex lock;
  std::atomic<bool> entered{false};
  std::atomic<bool> clear_requested{false};
};

TEST(EngineThreads, NoWaitingForTheGuiThreadUnderTheApiLock) {
  testing::TempDir dir;
  testing::BootLogCapture boot_log;
  FakeClock clock;
  FakeProcessProbe probe;
  monitor::Analyzer analyzer(monitor::AnalyzerSettings::from_json(default_config()), clock);
  SessionBook book;
  TaskCards cards(book, analyzer, probe, clock);
  desktop::FakeDesktop fake;
  std::ostringstream out;
  desktop::DesktopShell shell(fake, dir.path(), clock, out);
  NotificationEngine engine(cards, shell, clock, [] { return std::string("en-US"); });
  LockedApi api;
  shell.set_api(&api);
  shell.create_panel_window({});
  // With the window hidden and the application in the background, the notification below counts as
  // unseen and show_panel has something to do.
  shell._window_visible.store(false);
  fake.set_active(false);

  std::promise<void> worker_done;
  std::thread gui([&] {
    fake.run([&] {
      shell.setup_statusbar_from_thread();
      const std::string log = dir.file("codex_1_2_t.log");
      // Taken before the GUI work is queued, so that work is certain to block on it and stays
      // blocked until the unlock below.
      std::unique_lock guard(api.lock);
      // The GUI thread blocks on the Api lock, then shows the panel.
      fake.dispatch("doShowPanel:", [&] { api.wait_for_lock(); shell.show_panel(); }, false);
      while (!api.entered.load()) std::this_thread::yield();
      // Uses up the first check, so the waiting card in the next call really delivers a
      // notification.
      engine._check_notifications({});
      engine._check_notifications(
          {TaskRecord{log, "codex", Status::kWaiting, "Allow?", "", "", "", -1, "", log, 0, true}});
      // Clearing redraws the icon, the other kind of GUI work, so this path runs under the lock as
      // well.
      engine._clear_unread_for_task(log);
      // Released only after the last engine call; from here on the GUI thread can go on and show
      // the panel.
      guard.unlock();
      worker_done.set_value();
    });
  });
  // The time limit turns a deadlock into a failure instead of a test run that hangs.
  const bool finished =
      worker_done.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!finished) {
    ADD_FAILURE() << "the check waited for the GUI thread while holding the Api lock";
    // In a deadlock gui.join() would never return, so the process is ended here, after the message
    // has been recorded.
    std::abort();
  }
  // The GUI thread finishes showing the panel (the loop ends after the work in hand).
  fake.quit();
  // Joined before the checks below, so the records and flags are read when the GUI thread can no
  // longer change them.
  gui.join();
  EXPECT_TRUE(fake.window_shown());
  EXPECT_TRUE(api.clear_requested.load());
  EXPECT_EQ(engine.unread_count(), 0);
  bool delivered = false;
  for (const auto& d : fake.dispatches()) {
    // Demands both that a delivery was queued and that it was queued without waiting; with no
    // delivery at all the flag stays false.
    if (d.label.rfind("doDeliverNotification:", 0) == 0) delivered = !d.wait;
    if (d.label.rfind("doSetStatusIcon:", 0) == 0) {
      EXPECT_FALSE(d.wait);
    }
  }
  EXPECT_TRUE(delivered);
}

}  // namespace
}  // namespace zorvane::panel
