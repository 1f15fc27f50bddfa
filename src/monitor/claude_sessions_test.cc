/*
 * Tests the session reader against real files in a temporary folder and a fake process table, so
 * file checks run on the real filesystem while process facts are set by hand. Sessions bundles the
 * folder, the table and a reader; a test writes records, calls run() to make the matching process
 * live, then asks live_record for a log. The refusal tests start from facts that would be accepted
 * and spoil one of them, so a result of nothing points at the check under test. The last test
 * covers the choice of the configuration folder.
 */
#include "monitor/claude_sessions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/test_support.h"

namespace zorvane::monitor {
namespace {

using testing::TempDir;

// These values also appear as literals below: 3351140 is the default procStart of record(), and
// 15070 stands in file names and in hand-written JSON. They have to change together.
constexpr long long kPid = 15070;
constexpr unsigned long long kStart = 3351140;
const std::string kLog = "/logs/claude_1797414431_15050_x.log";

// A record as Claude Code 2.1.348 writes it, with these fields after its fixed ones.
std::string record(long long pid, const std::string& tail, const std::string& proc_start = "\"3351140\"") {
  return "{\"pid\":" + std::to_string(pid) +
         ",\"sessionId\":\"3851181b\",\"cwd\":\"/var/tmp/rec/c4/proj3\",\"startedAt\":1797414431684,"
         "\"procStart\":" +
         proc_start + ",\"version\":\"2.1.348\",\"kind\":\"interactive\"" + tail + "}";
}
const std::string kWaiting =
    record(kPid, ",\"status\":\"waiting\",\"statusUpdatedAt\":1797414437667,\"waitingFor\":\"permission prompt\"");

// A claude folder with a sessions folder, a fake process table and a reader of them, as this user.
struct Sessions {
  TempDir dir;
  FakeProcessTable processes;
  // Declared last because it refers to both members above: the lambda reads `dir` through `this`,
  // and the reader keeps a reference to `processes`. A copied or moved Sessions would leave its
  // reader tied to the old object.
  ClaudeSessionReader reader{[this] { return dir.path(); }, processes, ::geteuid()};

  Sessions() { std::filesystem::create_directory(dir.file("sessions")); }
  std::string write(long long pid, const std::string& content) {
    return dir.write("sessions/" + std::to_string(pid) + ".json", content);
  }
  // The client process as the record names it, started by the wrapper of `log`.
  void run(long long pid, const std::string& log = kLog, unsigned long long start = kStart) {
    // Sets both facts that live_record asks for, the process and its environment. A test that
    // needs one of them wrong calls run() first and then overwrites that one.
    processes.set_process(pid, ProcessInfo{pid - 1, start, ::geteuid()});
    processes.set_environment(pid, {{"HOME", "/home/u"}, {"ZORVANE_LOG_FILE", log}});
  }
};

// Each case puts one record in 15070.json and asks for kLog. The `live` facts are fully valid, so
// the cases that use them test the record's content alone; the others keep kWaiting and vary the
// process, apart from the case of the mismatched pid.
TEST(ClaudeSessions, ARecordCountsOnlyForItsOwnLiveProcessThatNamesTheLog) {
  struct Case {
    const char* why;
    std::string content;
    std::function<void(Sessions&)> facts;    // the processes and files beside the record
    std::optional<std::string> want_status;  // "" for a record without status, nothing for no record
  };
  const auto live = [](Sessions& s) { s.run(kPid); };
  const Case cases[] = {
      {"a waiting record of the log's client", kWaiting, live, "waiting"},
      {"busy", record(kPid, ",\"status\":\"busy\",\"statusUpdatedAt\":1"), live, "busy"},
      {"idle", record(kPid, ",\"status\":\"idle\",\"statusUpdatedAt\":1"), live, "idle"},
      {"the resume picker's record has no status", record(kPid, ""), live, ""},
      {"an unknown status is passed on as it is", record(kPid, ",\"status\":\"napping\""), live, "napping"},
      {"the process is gone", kWaiting, [](Sessions&) {}, std::nullopt},
      {"the pid was reused by a process that started later", kWaiting,
       [](Sessions& s) { s.run(kPid, kLog, kStart + 1); }, std::nullopt},
      {"the process is another user's", kWaiting,
       [](Sessions& s) {
         // The environment set by run() still names the log, so the changed owner is the only
         // ground for refusal.
         s.run(kPid);
         s.processes.set_process(kPid, ProcessInfo{1, kStart, ::geteuid() + 1});
       },
       std::nullopt},
      {"the process was not started by a wrapper", kWaiting,
       [](Sessions& s) {
         // The process itself stays valid; only the variable that names the log is missing from
         // its environment.
         s.run(kPid);
         s.processes.set_environment(kPid, {{"HOME", "/home/u"}});
       },
       std::nullopt},
      {"the process writes another log", kWaiting, [](Sessions& s) { s.run(kPid, "/logs/claude_other.log"); },
       std::nullopt},
      {"the environment cannot be read", kWaiting,
       [](Sessions& s) {
         // No environment is set for this pid at all, which logged_to turns into an empty log
         // name.
         s.processes.set_process(kPid, ProcessInfo{1, kStart, ::geteuid()});
       },
       std::nullopt},
      {"the record names another pid than its file", record(kPid + 1, ",\"status\":\"busy\""),
       [](Sessions& s) {
         // Both pids are live with matching facts, so only the disagreement between the file name
         // (15070) and the record (15071) can refuse it.
         s.run(kPid);
         s.run(kPid + 1);
       },
       std::nullopt},
      {"procStart is not a string of digits", record(kPid, ",\"status\":\"busy\"", "3351140"), live, std::nullopt},
      {"procStart is missing", "{\"pid\":15070,\"status\":\"busy\"}", live, std::nullopt},
      {"pid is a string", "{\"pid\":\"15070\",\"procStart\":\"3351140\",\"status\":\"busy\"}", live, std::nullopt},
      {"status is not a string", record(kPid, ",\"status\":1"), live, std::nullopt},
      {"waitingFor is not a string", record(kPid, ",\"status\":\"waiting\",\"waitingFor\":[]"), live, std::nullopt},
      {"broken JSON (a record cut while written)", kWaiting.substr(0, 60), live, std::nullopt},
      {"not an object", "[15070]", live, std::nullopt},
      {"larger than a record can be",
       record(kPid, ",\"status\":\"busy\",\"pad\":\"" + std::string(kClaudeSessionRecordMaxBytes, 'x') + "\""), live,
       std::nullopt},
  };
  for (const Case& c : cases) {
    Sessions s;
    // The file name is 15070.json whatever pid the content names; the case of the mismatched pid
    // relies on that.
    s.write(kPid, c.content);
    c.facts(s);
    const std::optional<ClaudeSessionRecord> got = s.reader.live_record(kLog);
    // An ASSERT, because `want_status` is dereferenced below: a record where none was expected
    // must stop the test first.
    ASSERT_EQ(got.has_value(), c.want_status.has_value()) << c.why;
    if (got) {
      // value_or("") lets a record without a status match the "" of the table.
      EXPECT_EQ(got->status.value_or(""), *c.want_status) << c.why;
    }
  }
}

TEST(ClaudeSessions, TheRecordCarriesWhatTheClientWrote) {
  Sessions s;
  s.write(kPid, record(kPid,
                       ",\"status\":\"waiting\",\"statusUpdatedAt\":1797414437667,\"waitingFor\":\"input "
                       "needed\",\"tmux\":\"main:@3.%7\""));
  s.run(kPid);
  // The record is compared as a whole, so a field not set here must still have its default. The
  // parser does not look at startedAt and kind, which is why they have no place in `want`.
  ClaudeSessionRecord want;
  want.status = "waiting";
  want.waiting_for = "input needed";
  want.status_updated_at = 1797414437667;
  want.session_id = "3851181b";
  want.cwd = "/var/tmp/rec/c4/proj3";
  want.tmux = "main:@3.%7";
  want.version = "2.1.348";
  want.pid = kPid;
  EXPECT_EQ(s.reader.live_record(kLog), want);
  // The same live record answers only for its own log. The empty path returns before the folder is
  // opened.
  EXPECT_EQ(s.reader.live_record("/logs/claude_other.log"), std::nullopt);
  EXPECT_EQ(s.reader.live_record(""), std::nullopt);
}

TEST(ClaudeSessions, FilesAndFoldersThatAreNotTheUsersOwnAreRefused) {
  {  // the record's name is a link to a good record elsewhere
    Sessions s;
    const std::string elsewhere = s.dir.write("elsewhere.json", kWaiting);
    // The link's target would be accepted under this name; the record is refused because the look
    // at the name sees the link itself, which is not a regular file.
    std::filesystem::create_symlink(elsewhere, s.dir.file("sessions/15070.json"));
    s.run(kPid);
    EXPECT_EQ(s.reader.live_record(kLog), std::nullopt);
  }
  {  // the sessions folder is a link to a folder of good records
    Sessions s;
    // The constructor has already made this folder, and it must go before a link can take its
    // name.
    std::filesystem::remove(s.dir.file("sessions"));
    std::filesystem::create_directory(s.dir.file("real"));
    s.dir.write("real/15070.json", kWaiting);
    std::filesystem::create_directory_symlink(s.dir.file("real"), s.dir.file("sessions"));
    s.run(kPid);
    EXPECT_EQ(s.reader.live_record(kLog), std::nullopt);
  }
  {  // everything belongs to another user than the reader's
    Sessions s;
    s.write(kPid, kWaiting);
    // The process belongs to the user the reader is built for, so the process check would pass.
    // The folder was made by the user running the test, and so the reader stops at opening it.
    s.processes.set_process(kPid, ProcessInfo{1, kStart, ::geteuid() + 1});
    s.processes.set_environment(kPid, {{"ZORVANE_LOG_FILE", kLog}});
    ClaudeSessionReader other([&s] { return s.dir.path(); }, s.processes, ::geteuid() + 1);
    EXPECT_EQ(other.live_record(kLog), std::nullopt);
  }
  {  // names that are not "<pid>.json" are not records
    Sessions s;
    s.run(kPid);
    // Three near misses: another extension after ".json", a leading zero, and a name that does not
    // end in ".json". With kWaiting in each and the process live, only the names can refuse them.
    s.dir.write("sessions/15070.json.tmp", kWaiting);
    s.dir.write("sessions/015070.json", kWaiting);
    s.dir.write("sessions/15070.abc.key", kWaiting);
    EXPECT_EQ(s.reader.live_record(kLog), std::nullopt);
  }
  if (::geteuid() == 0) {  // only root can give a file away: a record of another user's in our folder
    Sessions s;
    const std::string path = s.write(kPid, kWaiting);
    s.run(kPid);
    // A group of -1 leaves the group as it is. The folder keeps its owner, so the refusal comes
    // from the file's owner.
    ASSERT_EQ(::chown(path.c_str(), 12345, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(s.reader.live_record(kLog), std::nullopt);
  }
}

TEST(ClaudeSessions, OfSeveralRecordsOfTheLogTheLatestStatusCounts) {
  Sessions s;
  // Both processes name kLog, so both records qualify and only statusUpdatedAt decides: 3000 beats
  // 2000, and pid 15075 is expected.
  s.write(kPid, record(kPid, ",\"status\":\"idle\",\"statusUpdatedAt\":2000"));
  s.write(kPid + 5, record(kPid + 5, ",\"status\":\"busy\",\"statusUpdatedAt\":3000"));
  s.run(kPid);
  s.run(kPid + 5);
  const auto got = s.reader.live_record(kLog);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->pid, kPid + 5);
}

TEST(ClaudeSessions, AProcessEnvironmentIsReadOncePerStart) {
  Sessions s;
  s.write(kPid, kWaiting);
  s.run(kPid);
  ASSERT_TRUE(s.reader.live_record(kLog).has_value());
  ASSERT_TRUE(s.reader.live_record(kLog).has_value());
  // Asking for another log uses the remembered environment as well: what is kept is the log the
  // process named, not the answer to a question.
  EXPECT_EQ(s.reader.live_record("/logs/claude_other.log"), std::nullopt);
  EXPECT_EQ(s.processes.environment_reads(), 1);
  // The pid taken by a new client of another log: its environment is read anew.
  s.write(kPid, record(kPid, ",\"status\":\"busy\"", "\"3351999\""));
  // The file name and pid stay the same and only the start changes, to 3351999. That makes a new
  // key, so the first call below reads the environment and the second finds it kept: two reads in
  // all.
  s.run(kPid, "/logs/claude_other.log", 3351999);
  EXPECT_EQ(s.reader.live_record(kLog), std::nullopt);
  EXPECT_TRUE(s.reader.live_record("/logs/claude_other.log").has_value());
  EXPECT_EQ(s.processes.environment_reads(), 2);
}

TEST(ClaudeSessions, NoFolderNoRecord) {
  Sessions s;
  // With the folder gone the open fails, which is an ordinary result of nothing and not an error.
  std::filesystem::remove(s.dir.file("sessions"));
  s.run(kPid);
  EXPECT_EQ(s.reader.live_record(kLog), std::nullopt);
  // An empty configuration folder ends the call before a path is built. This reader also uses the
  // constructor that takes the effective user.
  ClaudeSessionReader nowhere([] { return std::string(); }, s.processes);
  EXPECT_EQ(nowhere.live_record(kLog), std::nullopt);
}

TEST(ClaudeSessions, TheConfigFolderIsClaudeConfigDirWhenAbsoluteElseTheHomes) {
  TempDir home;
  testing::ScopedHome scoped_home(home.path());
  {
    testing::ScopedEnv env("CLAUDE_CONFIG_DIR", "/etc/claude-alt");
    EXPECT_EQ(claude_config_dir(), "/etc/claude-alt");
  }
  {
    // A value that does not begin with a slash is passed over as if the variable were not set.
    testing::ScopedEnv env("CLAUDE_CONFIG_DIR", "relative/claude");
    EXPECT_EQ(claude_config_dir(), home.path() + "/.claude");
  }
  testing::ScopedEnv env("CLAUDE_CONFIG_DIR", std::nullopt);
  EXPECT_EQ(claude_config_dir(), home.path() + "/.claude");
}

}  // namespace
}  // namespace zorvane::monitor
