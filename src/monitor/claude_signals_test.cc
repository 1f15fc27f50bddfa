/*
 * Checks which signal decides the status of a Claude session log, using real files in temporary
 * directories, a fake clock and file times set by hand, so that age and freshness limits can be
 * met from both sides. A test usually builds the fixture, writes notify records or idle files
 * through it, and asks the rung for status, message and signal time; the pure helpers are called
 * directly. File writes, file times and the log's own time must all be in place before the rung is
 * asked, since it reads them from disk at that moment. Hit counters add up over the life of one
 * fixture, so tests that check them count all earlier decisions too.
 */
#include "monitor/claude_signals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/test_support.h"
#include "config/config_loader.h"

namespace zorvane::monitor {
namespace {

using testing::TempDir;

// The fixture's present moment. File and record times are offsets from it, so the age checks do
// not depend on when the tests run.
constexpr double kT0 = 1'750'000'000.0;
const std::string kSid = "claude_1750000000_4242_ab12";
// Must stay below kSid: objects at namespace scope in one file are initialised in the order they
// are defined. The session id is taken from the log's base name, so this log's id is kSid.
const std::string kLogName = kSid + ".log";

// Gives one record line. The casts drop fractions: "ts" keeps whole seconds and "ts_ms" whole
// milliseconds, so a test that needs a finer event time builds its record by hand. An empty `sid`
// or `log_file` leaves that identity field present but blank.
std::string record(const std::string& state, const std::string& message, double ts, const std::string& sid = kSid,
                   const std::string& log_file = "") {
  Json r = Json::object();
  r["ts"] = static_cast<long long>(ts);
  r["ts_ms"] = static_cast<long long>(ts * 1000);
  r["event"] = "Notification";
  r["state"] = state;
  r["message"] = message;
  r["session_id"] = sid;
  r["log_file"] = log_file;
  // The line end closes the record, so results can be joined into a file of several records.
  return json_line(r) + "\n";
}

// A log directory that is also the signal directory (the usual setup), a clock standing at kT0 and
// a session log last written 30 s ago.
struct Signals {
  TempDir dir;
  FakeClock clock{kT0};
  // Takes the directory's path and a reference to the clock, so both must be declared above it.
  // Because of that reference a copied or moved fixture would still read the first one's clock.
  ClaudeSignalReader reader{dir.path(), clock};
  ClaudeParseStats stats;
  std::string log_path;

  // With the log at kT0 - 30, a per-session signal or notify record is fresh from kT0 - 35 on and
  // a global idle file from kT0 - 32 on. Tests using older signals move the log back first.
  Signals() { log_path = write_at(kLogName, "--- MONITOR_START: claude | 2025-01-01 10:00:00 ---\nhello\n", kT0 - 30); }

  // The time is set after the write, because writing gives the file the real current time.
  std::string write_at(const std::string& name, const std::string& content, double mtime) const {
    const std::string path = dir.write(name, content);
    testing::set_mtime(path, mtime);
    return path;
  }
  std::string notify_file(bool per_session = true) const {
    return per_session ? "_claude_notify_signal_" + kSid : "_claude_notify_signal";
  }
  // Replaces the whole file, unlike the hooks, which append; a test that wants several records
  // passes them joined in `content`.
  void notify(const std::string& content, double mtime, bool per_session = true) const {
    write_at(notify_file(per_session), content, mtime);
  }
  void idle(double mtime, bool per_session = true) const {
    write_at(per_session ? "_claude_idle_signal_" + kSid : "_claude_idle_signal", "1\n", mtime);
  }
  void touch_log(double mtime) const { testing::set_mtime(log_path, mtime); }
  // Passes no log time, so the reader takes it from the file and touch_log has its effect.
  std::optional<ClaudeStageResult> rung() { return reader._analyze_claude_signal_status(log_path, stats); }
};

void expect_result(const std::optional<ClaudeStageResult>& got, Status status, const std::string& message,
                   double signal_ts) {
  // Guards the dereferences below. A failed ASSERT leaves this helper but not the calling test,
  // which goes on to its next line.
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->status, status);
  EXPECT_EQ(got->message, message);
  // Near kT0 neighbouring doubles lie about 2.4e-7 apart, so 1e-6 leaves room for a few steps of
  // rounding in the file time or the division by 1000.
  EXPECT_NEAR(got->signal_ts, signal_ts, 1e-6);
}

TEST(ClaudeSignals, SessionIdIsTheBaseNameWithoutItsLastExtension) {
  EXPECT_EQ(_claude_session_id_for_log("/x/claude_1_2_ab.log"), "claude_1_2_ab");
  EXPECT_EQ(_claude_session_id_for_log("a.b.log"), "a.b");
  EXPECT_EQ(_claude_session_id_for_log("/x/noext"), "noext");
  // A leading dot does not start an extension, so ".log" is kept whole, while " .log" has the stem
  // " ", which trims to nothing.
  EXPECT_EQ(_claude_session_id_for_log("/x/.log"), ".log");
  EXPECT_EQ(_claude_session_id_for_log("/x/ spaced .log"), "spaced");
  EXPECT_EQ(_claude_session_id_for_log("/x/ .log"), "");
}

TEST(ClaudeSignals, NotifyCandidatesAreThePerSessionFileThenTheGlobalOne) {
  FakeClock clock;
  ClaudeSignalReader reader(std::string("/sig"), clock);
  EXPECT_EQ(reader._claude_notify_signal_candidates_for_log("/logs/claude_1_2_x.log"),
            (std::vector<std::string>{"/sig/_claude_notify_signal_claude_1_2_x", "/sig/_claude_notify_signal"}));
  // Without a session id there is no per-session file to name; adding an empty id would give a
  // second, wrong path ending in an underscore.
  EXPECT_EQ(reader._claude_notify_signal_candidates_for_log("/logs/ .log"),
            (std::vector<std::string>{"/sig/_claude_notify_signal"}));
}

// Within a poll the directory is looked at once: signal files that were there are read as they
// change, one that appears counts from the next poll, and one that goes away is not found.
TEST(ClaudeSignals, APollLooksAtTheDirectoryOnce) {
  Signals s;
  s.notify(record("WAITING", "Allow edit?", kT0 - 10), kT0 - 10);
  s.reader.begin_poll();
  // The first rung of the poll makes the listing, which now holds the notify file but no idle
  // file.
  expect_result(s.rung(), Status::kWaiting, "Allow edit?", 0);
  s.notify(record("WAITING", "Allow Bash?", kT0 - 5), kT0 - 5);
  expect_result(s.rung(), Status::kWaiting, "Allow Bash?", 0);
  // At kT0 - 1 this is newer than the record at kT0 - 5 and would win, but it is missing from the
  // poll's listing. After end_poll the same files give IDLE.
  s.idle(kT0 - 1);
  expect_result(s.rung(), Status::kWaiting, "Allow Bash?", 0);
  s.reader.end_poll();
  expect_result(s.rung(), Status::kIdle, "AI 已完成回复", kT0 - 1);

  // Nested polls share the outer one's look.
  s.reader.begin_poll();
  s.reader.begin_poll();
  expect_result(s.rung(), Status::kIdle, "AI 已完成回复", kT0 - 1);
  // Ends the inner poll only; the outer one keeps its listing, which still names the idle file.
  s.reader.end_poll();
  // Being listed is not enough: the file's status is still asked for, finds nothing, and the
  // notify record at kT0 - 5 decides.
  std::filesystem::remove(s.dir.file("_claude_idle_signal_" + kSid));
  expect_result(s.rung(), Status::kWaiting, "Allow Bash?", 0);
  s.reader.end_poll();
  expect_result(s.rung(), Status::kWaiting, "Allow Bash?", 0);
}

// A listing kept from one poll to the next, once the directory has been quiet for a while, still
// sees a signal file made after it: making the file changes the directory.
TEST(ClaudeSignals, AListingKeptBetweenPollsSeesFilesMadeSince) {
  Signals s;
  // Creating the log has just changed the directory's time, so it is set back afterwards. Without
  // this the listing could count as unsettled, serve one poll, and leave the reuse untested.
  testing::set_mtime(s.dir.path(), kT0 - 100);  // quiet long enough for the listing to be kept
  s.reader.begin_poll();
  EXPECT_EQ(s.rung(), std::nullopt);
  s.reader.end_poll();
  // Making the file gives the directory a new modification time in place of kT0 - 100, so the kept
  // listing no longer matches and is taken again.
  s.idle(kT0 - 1);
  s.reader.begin_poll();
  expect_result(s.rung(), Status::kIdle, "AI 已完成回复", kT0 - 1);
  s.reader.end_poll();
}

// A poll over a refused directory reads nothing, as outside a poll.
TEST(ClaudeSignals, APollOverARefusedDirectoryReadsNothing) {
  Signals s;
  s.notify(record("WAITING", "Allow edit?", kT0 - 10), kT0 - 10);
  // The record itself stays readable and would give WAITING, so the directory's refusal is what
  // makes both rungs empty.
  std::filesystem::permissions(s.dir.path(), std::filesystem::perms::others_write, std::filesystem::perm_options::add);
  s.reader.begin_poll();
  EXPECT_EQ(s.rung(), std::nullopt);
  s.reader.end_poll();
  EXPECT_EQ(s.rung(), std::nullopt);
}

TEST(ClaudeSignals, WaitingRecordWinsWithinTheTieToleranceOnly) {
  Signals s;
  s.notify(record("WAITING", "Allow edit?", 0), kT0 - 10);
  s.idle(kT0 - 10);
  // Rewrite with an exact fractional event time 0.0005 s before the idle signal.
  Json r = Json::object();
  // Kept as a fraction, 1749999989999.5 ms, which record() would have cut to a whole number. The
  // record is 0.0005 s older than the idle signal, inside the 0.001 s tolerance, so WAITING wins.
  r["ts_ms"] = (kT0 - 10 - 0.0005) * 1000;
  r["state"] = "WAITING";
  r["message"] = "Allow edit?";
  r["session_id"] = kSid;
  s.notify(json_line(r) + "\n", kT0 - 10);
  expect_result(s.rung(), Status::kWaiting, "Allow edit?", 0);

  // Now 0.002 s older, beyond the tolerance, so the idle signal wins.
  r["ts_ms"] = (kT0 - 10 - 0.002) * 1000;
  s.notify(json_line(r) + "\n", kT0 - 10);
  expect_result(s.rung(), Status::kIdle, "AI 已完成回复", kT0 - 10);
  const auto stats = s.stats.snapshot();
  EXPECT_EQ(stats.notify_waiting_hit_count, 1u);
  EXPECT_EQ(stats.stop_idle_hit_count, 1u);
  EXPECT_EQ(stats.last_source, "stop_idle");
}

TEST(ClaudeSignals, SignalTimesOfEachKind) {
  {
    Signals s;
    s.notify(record("WAITING", "Pick one", kT0 - 5), kT0 - 5);
    // WAITING reports signal time 0 although its record is dated kT0 - 5; the IDLE results below
    // carry their event or file time.
    expect_result(s.rung(), Status::kWaiting, "Pick one", 0);
  }
  {
    Signals s;
    s.notify(record("IDLE", "done here", kT0 - 5), kT0 - 5);
    expect_result(s.rung(), Status::kIdle, "done here", kT0 - 5);
    EXPECT_EQ(s.stats.snapshot().notify_idle_hit_count, 1u);
  }
  {
    Signals s;
    s.idle(kT0 - 7.25);  // fractions of a second are kept
    expect_result(s.rung(), Status::kIdle, "AI 已完成回复", kT0 - 7.25);
  }
  {
    Signals s;
    EXPECT_FALSE(s.rung().has_value());
    // A rung that decides nothing leaves the counters alone.
    EXPECT_EQ(s.stats.snapshot().total_claude_samples, 0u);
  }
}

TEST(ClaudeSignals, EmptyMessagesTakeTheirFallbacks) {
  Signals s;
  // Removing the colour sequence and the two control characters leaves blanks, which trim to
  // nothing, so the fallback for the state is used.
  s.notify(record("WAITING", " \x01\x1b[31m \x7f ", kT0 - 5), kT0 - 5);
  expect_result(s.rung(), Status::kWaiting, "等待确认输入", 0);
  s.notify(record("IDLE", "", kT0 - 5), kT0 - 5);
  expect_result(s.rung(), Status::kIdle, "AI 已完成回复", kT0 - 5);
}

TEST(ClaudeSignals, MessageNormalisation) {
  EXPECT_EQ(_normalize_claude_signal_message(std::string(61, 'x'), "fb"), std::string(60, 'x'));
  EXPECT_EQ(_normalize_claude_signal_message(std::string(60, 'y'), "fb"), std::string(60, 'y'));
  EXPECT_EQ(_normalize_claude_signal_message(" \t\x02 \x7f", "fallback, not cut: " + std::string(70, 'z')),
            "fallback, not cut: " + std::string(70, 'z'));
  EXPECT_EQ(_normalize_claude_signal_message("\x1b[1;32mOK\x1b[0m\x07", "fb"), "OK");
  // The limit counts characters, not bytes: 59 letters and one three-byte character make 60, and
  // the cut falls between characters.
  EXPECT_EQ(_normalize_claude_signal_message(std::string(59, 'a') + "确认", "fb"), std::string(59, 'a') + "确");
}

// A signal at kT0 - 20 with the log 6 s later needs a time of at least kT0 - 14 - 5 = kT0 - 19 and
// fails; 4 s later the limit is kT0 - 21 and it passes. For the global idle file, with 2 s of
// slack, 3 s gives kT0 - 19 and 1.5 s gives kT0 - 20.5.
TEST(ClaudeSignals, FreshnessAgainstTheLogsModification) {
  for (const auto& [log_after_signal, counts] : std::vector<std::pair<double, bool>>{{6, false}, {4, true}}) {
    Signals s;
    s.notify(record("WAITING", "Proceed?", kT0 - 20), kT0 - 20);
    s.touch_log(kT0 - 20 + log_after_signal);
    EXPECT_EQ(s.rung().has_value(), counts) << "notify, log modified " << log_after_signal << " s after";
  }
  for (const auto& [log_after_signal, counts] : std::vector<std::pair<double, bool>>{{6, false}, {4, true}}) {
    Signals s;
    s.idle(kT0 - 20);
    s.touch_log(kT0 - 20 + log_after_signal);
    EXPECT_EQ(s.rung().has_value(), counts) << "per-session idle, log modified " << log_after_signal << " s after";
  }
  for (const auto& [log_after_signal, counts] : std::vector<std::pair<double, bool>>{{3, false}, {1.5, true}}) {
    Signals s;
    s.idle(kT0 - 20, /*per_session=*/false);
    s.touch_log(kT0 - 20 + log_after_signal);
    EXPECT_EQ(s.rung().has_value(), counts) << "global idle, log modified " << log_after_signal << " s after";
  }
}

TEST(ClaudeSignals, AgeLimits) {
  Signals s;
  // Puts the log before the signals under test, so that age alone decides and not freshness.
  s.touch_log(kT0 - 4000);
  s.idle(kT0 - 3600);
  EXPECT_FALSE(s.rung().has_value()) << "a per-session idle file 3600 s old no longer counts";
  s.idle(kT0 - 3599);
  expect_result(s.rung(), Status::kIdle, "AI 已完成回复", kT0 - 3599);

  Signals n;
  n.touch_log(kT0 - 4000);
  Json r = Json::object();
  r["state"] = "WAITING";
  r["message"] = "old but in time";
  // The notify limit includes its end point, 3600 s, whereas an idle file of exactly that age is
  // already refused above.
  n.notify(json_line(r) + "\n", kT0 - 3600);  // event time = file time, exactly 3600 s old
  expect_result(n.rung(), Status::kWaiting, "old but in time", 0);
  n.notify(json_line(r) + "\n", kT0 - 3601);
  EXPECT_FALSE(n.rung().has_value());

  Signals g;
  g.touch_log(kT0 - 4000);
  g.idle(kT0 - 119, false);
  expect_result(g.rung(), Status::kIdle, "AI 已完成回复", kT0 - 119);
  g.idle(kT0 - 120, false);
  EXPECT_FALSE(g.rung().has_value()) << "the global idle file counts only below 120 s";
}

// A per-session idle file that exists but is past its limit, 4000 s against 3600, must not stop
// the search; the global one at 60 s is within its 120 s.
TEST(ClaudeSignals, TooOldPerSessionIdleFileLeavesTheGlobalOneToDecide) {
  Signals s;
  s.touch_log(kT0 - 5000);
  s.idle(kT0 - 4000);
  s.idle(kT0 - 60, false);
  expect_result(s.rung(), Status::kIdle, "AI 已完成回复", kT0 - 60);
}

TEST(ClaudeSignals, RecordIdentity) {
  {
    Signals s;
    s.notify(record("WAITING", "other", kT0 - 5, "claude_9_9_other"), kT0 - 5);
    EXPECT_FALSE(s.rung().has_value()) << "another session's record inside the per-session file";
  }
  {
    Signals s;
    // In the per-session file the file name already identifies the session, so a blank id is
    // accepted; a differing id, as above, is not.
    s.notify(record("WAITING", "anonymous", kT0 - 5, ""), kT0 - 5);
    expect_result(s.rung(), Status::kWaiting, "anonymous", 0);
  }
  {
    Signals s;
    s.notify(record("WAITING", "anonymous", kT0 - 5, ""), kT0 - 5, /*per_session=*/false);
    EXPECT_FALSE(s.rung().has_value()) << "a record without identity in the global file belongs to nobody";
  }
  {
    Signals s;
    s.notify(record("WAITING", "by id", kT0 - 5), kT0 - 5, false);
    expect_result(s.rung(), Status::kWaiting, "by id", 0);
  }
  {
    Signals s;
    s.notify(record("WAITING", "by path", kT0 - 5, "", s.log_path), kT0 - 5, false);
    expect_result(s.rung(), Status::kWaiting, "by path", 0);
    // When a record names a log file, the path decides, and a matching session id does not rescue
    // it.
    s.notify(record("WAITING", "other path", kT0 - 5, kSid, s.dir.file("claude_other.log")), kT0 - 5, false);
    EXPECT_FALSE(s.rung().has_value()) << "same id, different log file";
  }
}

TEST(ClaudeSignals, PathsMatchThroughSymbolicLinks) {
  Signals s;
  TempDir links;
  const std::string alias = links.file("alias");
  ASSERT_EQ(::symlink(s.dir.path().c_str(), alias.c_str()), 0);
  EXPECT_TRUE(_paths_match(alias + "/" + kLogName, s.log_path));
  EXPECT_TRUE(_paths_match(" " + s.log_path + " ", s.dir.path() + "/./" + kLogName));
  EXPECT_FALSE(_paths_match("", ""));
  EXPECT_FALSE(_paths_match(s.log_path, s.dir.file("other.log")));
  s.notify(record("WAITING", "via link", kT0 - 5, "", alias + "/" + kLogName), kT0 - 5, false);
  expect_result(s.rung(), Status::kWaiting, "via link", 0);

  char cwd[4096];
  // The working directory belongs to the whole process, so it is saved here and restored below for
  // the tests that follow.
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(s.dir.path().c_str()), 0);
  EXPECT_TRUE(_paths_match(kLogName, s.log_path)) << "relative paths are taken against the working directory";
  ASSERT_EQ(::chdir(cwd), 0);
}

TEST(ClaudeSignals, EventTimeFallsBackFromMillisecondsToSecondsToTheFile) {
  EXPECT_DOUBLE_EQ(_parse_claude_event_ts(Json{{"ts_ms", 1500}, {"ts", 7}}, 9), 1.5);
  // Zero counts as no time, as do text that is not a number, null, arrays and objects; each passes
  // on to the next source. Numeric text is accepted, so "2500" ms gives 2.5.
  EXPECT_DOUBLE_EQ(_parse_claude_event_ts(Json{{"ts_ms", 0}, {"ts", 7}}, 9), 7);
  EXPECT_DOUBLE_EQ(_parse_claude_event_ts(Json{{"ts_ms", 0}}, 9), 9);
  EXPECT_DOUBLE_EQ(_parse_claude_event_ts(Json{{"ts_ms", "2500"}}, 9), 2.5);
  EXPECT_DOUBLE_EQ(_parse_claude_event_ts(Json{{"ts_ms", "soon"}, {"ts", nullptr}}, 9), 9);
  EXPECT_DOUBLE_EQ(_parse_claude_event_ts(Json{{"ts_ms", Json::array()}, {"ts", Json::object()}}, 9), 9);

  Signals s;
  Json r = Json::object();
  r["ts_ms"] = 0;
  r["state"] = "WAITING";
  r["message"] = "file time";
  // With the log at its usual kT0 - 30 the limit would be kT0 - 35 and the signal at kT0 - 42.5
  // would be too old.
  s.touch_log(kT0 - 60);
  s.notify(json_line(r) + "\n", kT0 - 42.5);
  EXPECT_TRUE(s.rung().has_value());
  EXPECT_DOUBLE_EQ(s.reader._read_latest_claude_notify_event(s.log_path, kT0 - 60).event_ts, kT0 - 42.5);
}

TEST(ClaudeSignals, RecordsDatedInTheFutureAreIgnored) {
  Signals s;
  // The file's own time is acceptable, so the later record is refused for its event time and the
  // walk goes back to the one before.
  s.notify(record("WAITING", "older", kT0 - 8) + record("WAITING", "from the future", kT0 + 30), kT0 - 1);
  expect_result(s.rung(), Status::kWaiting, "older", 0);
  s.notify(record("WAITING", "from the future", kT0 + 30), kT0 - 1);
  EXPECT_FALSE(s.rung().has_value());
}

TEST(ClaudeSignals, OnlyTheNewestAcceptableRecordOfAFileCounts) {
  Signals s;
  s.notify(record("IDLE", "older idle", kT0 - 9) + record("WAITING", "newest", kT0 - 8), kT0 - 8);
  expect_result(s.rung(), Status::kWaiting, "newest", 0);
  // Unacceptable lines after it are passed over; the walk stops at the first acceptable one.
  s.notify(record("IDLE", "older idle", kT0 - 9) + record("WAITING", "newest", kT0 - 8) +
               record("DONE", "unknown state", kT0 - 7) + record("WAITING", "other session", kT0 - 7, "claude_x") +
               "not json\n[1, 2]\n   \n",
           kT0 - 7);
  expect_result(s.rung(), Status::kWaiting, "newest", 0);
}

TEST(ClaudeSignals, AHalfWrittenLastLineFallsBackToTheLineBefore) {
  Signals s;
  const std::string whole = record("WAITING", "complete", kT0 - 6);
  const std::string next = record("IDLE", "being written", kT0 - 5);
  // Half an object has no closing brace and does not parse, so the whole line before it decides.
  s.notify(whole + next.substr(0, next.size() / 2), kT0 - 5);
  expect_result(s.rung(), Status::kWaiting, "complete", 0);
}

TEST(ClaudeSignals, EqualTimesInBothFilesGoToTheGlobalFile) {
  Signals s;
  s.notify(record("WAITING", "per session", kT0 - 5), kT0 - 5);
  s.notify(record("IDLE", "global", kT0 - 5), kT0 - 5, false);
  // On equal event times the file later in the candidate order, the global one, takes the result;
  // a per-session record one second newer wins again below.
  expect_result(s.rung(), Status::kIdle, "global", kT0 - 5);
  s.notify(record("WAITING", "per session, newer", kT0 - 4), kT0 - 4);
  expect_result(s.rung(), Status::kWaiting, "per session, newer", 0);
}

TEST(ClaudeSignals, StateIsReadTrimmedInAnyCase) {
  Signals s;
  s.notify(record(" waiting ", "lower", kT0 - 5), kT0 - 5);
  expect_result(s.rung(), Status::kWaiting, "lower", 0);
  // The literal is split because a hex escape takes as many hex digits as follow, and the "d" of
  // "dle" would be read as part of it.
  s.notify(record("\xc4\xb1" "dle", "dotless i", kT0 - 5), kT0 - 5);  // "ıdle": upper case is IDLE
  expect_result(s.rung(), Status::kIdle, "dotless i", kT0 - 5);
}

TEST(ClaudeSignals, OnlyTheLastWindowOfANotifyFileIsRead) {
  Signals s;
  // The filler brings the file to at least 2248 bytes, so the 2048 read start at least 200 bytes
  // in, past this record. The filler lines parse, but their state does not qualify.
  std::string content = record("WAITING", "beyond the window", kT0 - 9);
  while (content.size() < NOTIFY_READ_WINDOW + 200) content += "{\"state\": \"RUNNING\", \"pad\": \"xxxxxxxxxxxxxxxx\"}\n";
  s.notify(content, kT0 - 5);
  EXPECT_FALSE(s.rung().has_value());
}

TEST(ClaudeSignals, GarbageIsIgnored) {
  const std::vector<std::string> garbage = {
      std::string("\x00\xff\xfe binary \x80\x81\n", 15),
      "{\"state\": 5, \"message\": \"x\"}\n",
      "{\"state\": [\"WAITING\"], \"message\": \"x\"}\n",
      "{\"state\": null}\n",
      "\"WAITING\"\n",
      "{\"state\": \"WAITING\", \"session_id\": 12345, \"ts_ms\": true}\n",  // ts_ms true reads as 1 ms: too old
      "{{{{{{{{\n",
      std::string(3000, '['),
  };
  for (const auto& content : garbage) {
    Signals s;
    s.notify(content, kT0 - 5);
    // The same content goes into the global file, so both candidates are read and neither may give
    // a signal.
    s.notify(content, kT0 - 5, false);
    EXPECT_FALSE(s.rung().has_value()) << content.substr(0, 40);
  }
  // Wrong-typed message and identity fields are read as their text.
  Signals s;
  // The null session id reads as blank, which the per-session file allows, and the quoted "ts" is
  // read as a number because there is no "ts_ms".
  s.notify("{\"state\": \"WAITING\", \"message\": 42, \"session_id\": null, \"log_file\": null, \"ts\": \"" +
               std::to_string(static_cast<long long>(kT0 - 5)) + "\"}\n",
           kT0 - 5);
  expect_result(s.rung(), Status::kWaiting, "42", 0);
}

TEST(ClaudeSignals, NotifyFilesOlderThanTheLogAreSkippedWhole) {
  Signals s;
  // The file's time is checked before its records: kT0 - 100 is older than the log's kT0 - 50 less
  // 5 s, so the record at kT0 - 1 is not considered.
  s.notify(record("WAITING", "fresh record, stale file", kT0 - 1), kT0 - 100);
  s.touch_log(kT0 - 50);
  EXPECT_FALSE(s.rung().has_value());
}

TEST(ClaudeSignals, AnalyzerTakesTheRungForClaudeLogsOnly) {
  Signals s;
  Analyzer analyzer(AnalyzerSettings::from_json(default_config()), s.clock);
  // This form does not own the reader. The fixture is declared before the analyzer and so
  // destroyed after it, which keeps the reader alive long enough.
  analyzer.set_claude_stage(make_claude_signal_stage(s.reader));
  s.notify(record("WAITING", "Allow Bash?", kT0 - 5), kT0 - 5);
  EXPECT_EQ(analyzer.analyze_log(s.log_path), (StatusResult{"claude", Status::kWaiting, "Allow Bash?", -1, "", 0}));
  s.notify(record("IDLE", "", kT0 - 4), kT0 - 4);
  EXPECT_EQ(analyzer.analyze_log(s.log_path),
            (StatusResult{"claude", Status::kIdle, "AI 已完成回复", -1, "", kT0 - 4}));
  // These are the analyzer's own counters, not the fixture's. No text fallback is counted, since
  // the rung settled both calls.
  const auto stats = analyzer.get_claude_parse_stats();
  EXPECT_EQ(stats.notify_waiting_hit_count, 1u);
  EXPECT_EQ(stats.notify_idle_hit_count, 1u);
  EXPECT_EQ(stats.text_fallback_hit_count, 0u);

  // A gemini log with a signal file named after it is not asked.
  const std::string gemini = s.write_at("gemini_1_2_x.log", "--- MONITOR_START: gemini ---\nGenerating\n", kT0 - 1);
  // File name and session id both fit the gemini log, so the RUNNING result shows that the log's
  // text decided and not this record.
  s.write_at("_claude_notify_signal_gemini_1_2_x", record("WAITING", "no", kT0 - 1, "gemini_1_2_x"), kT0 - 1);
  EXPECT_EQ(analyzer.analyze_log(gemini).status, Status::kRunning);
}

}  // namespace
}  // namespace zorvane::monitor
