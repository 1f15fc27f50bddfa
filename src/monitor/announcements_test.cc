#include "monitor/announcements.h"

#include <gtest/gtest.h>

#include <random>

#include "common/test_support.h"
#include "config/config_loader.h"
#include "monitor/analyzer.h"

namespace zorvane::monitor {
namespace {

using Kind = Announcement::Kind;

TEST(Announcements, FoundInTheBytesOldestFirst) {
  const std::string bytes =
      "text\x1b]0;\xe2\x9c\xb3 Claude Code\x07more"          // BEL ends it
      "\x1b]7501;?\x1b\\"                                   // the query: not a state
      "\x1b]2;second title\x1b\\"                           // ST ends it
      "\x1b]8;;http://example.com\x07link\x1b]8;;\x07"      // a link: not an announcement
      "\x1b]7501;state=blocked:app=codex:kind=permission\x1b\\"
      "\x1b]0;broken\x1b[31m"                               // another sequence breaks it off
      "\x1b]0;cut off at the end";
  const std::vector<Announcement> expected = {{Kind::kTitle, "\xe2\x9c\xb3 Claude Code"},
                                              {Kind::kTitle, "second title"},
                                              {Kind::kState, "blocked:app=codex:kind=permission"}};
  EXPECT_EQ(find_announcements(bytes), expected);
  EXPECT_TRUE(find_announcements("").empty());
  EXPECT_TRUE(find_announcements("\x1b]").empty());
  EXPECT_TRUE(find_announcements(std::string(5000, '\x1b')).empty());
  // A title longer than any state's is not taken.
  EXPECT_TRUE(find_announcements("\x1b]0;" + std::string(5000, 'x') + "\x07").empty());
}

TEST(Announcements, TheNewestInterpretedOneCounts) {
  const AnnouncementRules rules(Json::parse(R"({
    "titles": {"IDLE": ["^idle"], "RUNNING": ["^busy"], "BOGUS": ["x"], "WAITING": [5, "(unclosed"]},
    "states": {"idle": "IDLE", "working": "RUNNING", "blocked": "WAITING", "clear": "GONE"}
  })"));
  struct Case {
    const char* name;
    std::vector<Announcement> announcements;
    std::optional<Status> status;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, std::nullopt},
      {"a state", {{Kind::kState, "working:app=codex"}}, Status::kRunning},
      {"the newest state", {{Kind::kState, "working"}, {Kind::kState, "blocked:kind=permission"}}, Status::kWaiting},
      {"a state the rules do not know", {{Kind::kState, "idle"}, {Kind::kState, "clear"}}, Status::kIdle},
      {"a title after a state", {{Kind::kState, "working"}, {Kind::kTitle, "idle here"}}, Status::kIdle},
      {"a title that says nothing voids older titles",
       {{Kind::kState, "idle"}, {Kind::kTitle, "busy now"}, {Kind::kTitle, "my folder"}},
       Status::kIdle},
      {"a title that says nothing leaves a newer state",
       {{Kind::kTitle, "my folder"}, {Kind::kState, "working"}},
       Status::kRunning},
      {"only titles that say nothing", {{Kind::kTitle, "busy"}, {Kind::kTitle, "folder"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Announced> got = rules.newest_status(c.announcements);
    EXPECT_EQ(got ? std::optional<Status>(got->status) : std::nullopt, c.status) << c.name;
  }
  // Who said it: the rung weighs a title against the screen, a state not.
  EXPECT_EQ(rules.newest_status({{Kind::kState, "working"}, {Kind::kTitle, "idle here"}}),
            (Announced{Status::kIdle, Kind::kTitle}));
  EXPECT_EQ(rules.newest_status({{Kind::kTitle, "my folder"}, {Kind::kState, "working"}}),
            (Announced{Status::kRunning, Kind::kState}));
  EXPECT_TRUE(AnnouncementRules(Json()).empty());
  EXPECT_TRUE(AnnouncementRules(Json::parse(R"({"titles": [1], "states": "x"})")).empty());
}

// A track fed a stream in pieces answers for every start offset what the rules say of the
// announcements found in the stream from there on: streams of titles, states, words nobody
// interprets, sequences broken off or too long, lone ESCs, cut anywhere.
TEST(AnnouncementTrack, TellsWhatAScanOfTheStreamFromAnyOffsetWouldTell) {
  const AnnouncementRules rules(Json::parse(R"({
    "titles": {"IDLE": ["^idle"], "RUNNING": ["^busy"]},
    "states": {"idle": "IDLE", "working": "RUNNING", "blocked": "WAITING"}
  })"));
  const std::vector<std::string> fragments = {
      "\x1b]0;idle here\x07", "\x1b]2;busy now\x1b\\", "\x1b]0;my folder\x07", "\x1b]7501;state=working:app=x\x07",
      "\x1b]7501;state=blocked\x1b\\", "\x1b]7501;state=idle\x07", "\x1b]7501;state=clear\x07",
      "\x1b]7501;state=w1\x07", "\x1b]7501;state=w2\x07", "\x1b]7501;state=w3\x07", "\x1b]7501;state=w4\x07",
      "\x1b]0;broken\x1b[31m", "\x1b]0;" + std::string(1030, 'x') + "\x07", "\x1b", "\x1b]", "plain text\r\n", "\x07"};
  std::mt19937 random(20261215);
  for (int round = 0; round < 300; ++round) {
    std::string stream;
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) stream += fragments[random() % fragments.size()];
    // Many words in some streams, so that the track has to let some go.
    if (round % 3 == 0) {
      for (int i = 0; i < 20; ++i) stream += "\x1b]7501;state=many" + std::to_string(i) + "\x07";
    }
    if (round % 2 == 0) stream += fragments[random() % fragments.size()];
    AnnouncementTrack track;
    const std::uint64_t base = round * 1000;  // the stream need not start the file
    track.restart(base);
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t piece = std::min<std::size_t>(stream.size() - at, 1 + random() % 64);
      track.feed(std::string_view(stream).substr(at, piece));
      at += piece;
    }
    ASSERT_EQ(track.end(), base + stream.size());
    for (std::size_t from = 0; from <= stream.size(); from += 1 + random() % 7) {
      const auto told = track.newest_status(rules, base + from);
      if (!told) continue;  // it may not know; it must never be wrong
      EXPECT_EQ(*told, rules.newest_status(find_announcements(std::string_view(stream).substr(from))))
          << "round " << round << " from " << from;
    }
    // Without more distinct words than it keeps, it always knows.
    if (round % 3 != 0) {
      EXPECT_TRUE(track.newest_status(rules, base).has_value()) << "round " << round;
    }
  }
}

// ---- the rung ----------------------------------------------------------------------------------

class AnnouncedRungTest : public ::testing::Test {
 protected:
  StatusResult analyze(const std::string& name, const std::string& content, double age = 0,
                       const Json& config = default_config()) {
    const std::string path = dir.write(name, content);
    testing::set_mtime(path, clock.now() - age);
    Analyzer analyzer(AnalyzerSettings::from_json(config), clock);
    return analyzer.analyze_log(path);
  }
  testing::TempDir dir;
  FakeClock clock{1'750'000'000.0};
};

const std::string kGemini = "--- MONITOR_START: gemini | 2025-01-01 10:00:00 ---\n";
const std::string kClaude = "--- MONITOR_START: claude | 2025-01-01 10:00:00 ---\n";
const std::string kCodex = "--- MONITOR_START: codex | 2025-01-01 10:00:00 ---\n";

TEST_F(AnnouncedRungTest, TitlesDecideAtOnce) {
  const std::string ready = "\x1b]0;\xe2\x97\x87  Ready (proj)\x07";
  const std::string working = "\x1b]0;\xe2\x9c\xa6  Working\xe2\x80\xa6 (proj)\x07";
  const std::string action = "\x1b]0;\xe2\x9c\x8b  Action Required (proj)\x07";
  EXPECT_EQ(analyze("gemini_1_2_a.log", kGemini + working + "Generating the answer\n" + ready + "Here it is.\n").status,
            Status::kIdle);
  const StatusResult busy = analyze("gemini_1_2_b.log", kGemini + ready + working + "\xe2\xa0\x99 Thinking... (esc to cancel, 1s)   ? for shortcuts\n");
  EXPECT_EQ(busy.status, Status::kRunning);
  EXPECT_EQ(busy.message, "\xe2\xa0\x99 Thinking... (esc to cancel, 1s)");
  EXPECT_EQ(analyze("gemini_1_2_c.log",
                    kGemini + action + "Allow execution of [Shell]?\n\xe2\x97\x8f 1. Allow once\n  2. No\n")
                .status,
            Status::kWaiting);
}

TEST_F(AnnouncedRungTest, AnIdleTitleOverADialogWaits) {
  const std::string idle_title = "\x1b]0;\xe2\x9c\xb3 Claude Code\x07";
  const StatusResult r = analyze("claude_1_2_a.log", kClaude + idle_title + "Do you want to proceed?\n\xe2\x9d\xaf 1. Yes\n  2. No\n");
  EXPECT_EQ(r.status, Status::kWaiting);
  EXPECT_EQ(r.message, "Do you want to proceed?");
}

// A title is a hint: it does not overrule what the screen plainly shows. Claude Code keeps one
// title from start to end in some versions; any client may leave a stale title behind.
TEST_F(AnnouncedRungTest, ATitleIsWeighedAgainstTheScreen) {
  const std::string claude_idle = "\x1b]0;\xe2\x9c\xb3 Claude Code\x07";
  const std::string claude_working = "\x1b]0;\xe2\x97\x90 Claude Code\x07";
  const std::string gemini_ready = "\x1b]0;\xe2\x97\x87  Ready (proj)\x07";
  const std::string gemini_working = "\x1b]0;\xe2\x9c\xa6  Working\xe2\x80\xa6 (proj)\x07";
  const std::string codex_working = "\x1b]0;\xe2\xa0\xb9 proj\x07";
  const std::string codex_idle_state = "\x1b]7501;state=idle:app=codex\x07";
  const std::string claude_box =
      "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\n\xe2\x9d\xaf "
      "\n\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\n";
  struct Case {
    std::string why, name, body;
    Status status;
    std::string message;
  };
  const Case cases[] = {
      // An idle title under a visible sign of work.
      {"a streaming answer, esc to interrupt in the footer", "claude_1_2_a.log",
       claude_idle + "\xe2\x97\x8f Paragraph 3: calc.py keeps its arithmetic small\n" + claude_box +
           "  \xe2\x8f\xb8 manual mode on \xc2\xb7 esc to interrupt\n",
       Status::kRunning, "\xe2\x8f\xb8 manual mode on \xc2\xb7 esc to interrupt"},
      {"a thinking status line with its time", "claude_1_2_b.log",
       claude_idle + "> explain calc.py\n\n\xe2\x9c\xbb Choreographing\xe2\x80\xa6 (16s)\n\n" + claude_box +
           "  ? for shortcuts\n",
       Status::kRunning, "\xe2\x9c\xbb Choreographing\xe2\x80\xa6 (16s)"},
      {"a conversation being compacted", "claude_1_2_c.log",
       claude_idle + "\xe2\x9c\xa2 Compacting conversation\xe2\x80\xa6 (6s \xc2\xb7 \xe2\x86\x93 85 tokens)\n" +
           claude_box,
       Status::kRunning, "\xe2\x9c\xa2 Compacting conversation\xe2\x80\xa6 (6s \xc2\xb7 \xe2\x86\x93 85 tokens)"},
      {"a retry countdown after an API error", "claude_1_2_d.log",
       claude_idle + "\xe2\x9c\xbb API error \xc2\xb7 retrying in 1s \xc2\xb7 attempt 1/10\n" + claude_box,
       Status::kRunning, "\xe2\x9c\xbb API error \xc2\xb7 retrying in 1s \xc2\xb7 attempt 1/10"},
      {"a braille spinner under Gemini's ready title", "gemini_1_2_e.log",
       gemini_ready + "\xe2\xa0\x8b Waiting for authentication... (Press Esc to cancel)\n", Status::kRunning,
       "\xe2\xa0\x8b Waiting for authentication... (Press Esc to cancel)"},
      // An idle title over a screen at rest stays idle: a finished status line and an answer.
      {"a finished turn", "claude_1_2_f.log",
       claude_idle + "\xe2\x97\x8f OK\n\xe2\x9c\xbb Crunched for 4s \xc2\xb7 done 5:46 AM\n" + claude_box +
           "  ? for shortcuts\n",
       Status::kIdle, "\xe7\xad\x89\xe5\xbe\x85\xe8\xbe\x93\xe5\x85\xa5"},
      // A working title over a shell's prompt and nothing at work: the client is gone.
      {"Claude's working title left over a shell prompt", "claude_1_2_g.log",
       claude_working + "\xe2\x97\x8f Partial answer\nuser@host:~/proj$ \n", Status::kIdle,
       "\xe7\xad\x89\xe5\xbe\x85\xe8\xbe\x93\xe5\x85\xa5"},
      {"Gemini's working title left over a shell prompt", "gemini_1_2_h.log",
       gemini_working + "Generating the answer\n% \n", Status::kIdle,
       "\xe7\xad\x89\xe5\xbe\x85\xe8\xbe\x93\xe5\x85\xa5"},
      {"Codex's spinner title left over a shell prompt", "codex_1_2_i.log",
       codex_working + "\xe2\x80\xa2 Partial\n$ \n", Status::kIdle, "\xe7\xad\x89\xe5\xbe\x85\xe8\xbe\x93\xe5\x85\xa5"},
      // A working title with work on the screen, or with the client's own screen still drawn.
      {"a working title over a spinner", "gemini_1_2_j.log",
       gemini_working + "\xe2\xa0\x99 Thinking... (esc to cancel, 1s)\n> Type your message\n", Status::kRunning,
       "\xe2\xa0\x99 Thinking... (esc to cancel, 1s)"},
      {"a working title before the status line is drawn", "claude_1_2_k.log",
       claude_working + "> explain calc.py\n" + claude_box + "  ? for shortcuts\n", Status::kRunning, ""},
      // A state is the client's own word for it, not a hint: no screen overrules it.
      {"Codex's idle state over an old status line", "codex_1_2_l.log",
       codex_idle_state + "\xe2\x80\xa2 Working (3s \xe2\x80\xa2 esc to interrupt)\n", Status::kIdle,
       "\xe7\xad\x89\xe5\xbe\x85\xe8\xbe\x93\xe5\x85\xa5"},
  };
  for (const Case& c : cases) {
    const StatusResult r = analyze(c.name, (c.name[0] == 'g' ? kGemini : c.name[1] == 'l' ? kClaude : kCodex) + c.body);
    EXPECT_EQ(r.status, c.status) << c.why;
    if (!c.message.empty()) {
      EXPECT_EQ(r.message, c.message) << c.why;
    }
  }
}

TEST_F(AnnouncedRungTest, AWorkingTitleOfALogGoneQuietIsNotTrusted) {
  const std::string working = "\x1b]0;\xe2\x97\x90 Claude Code\x07";
  EXPECT_EQ(analyze("claude_1_2_a.log", kClaude + working + "\xe2\x9c\xbb Clauding\xe2\x80\xa6 (3s)\n", 1).status,
            Status::kRunning);
  // Long after the last write the ladder decides as it would without the title.
  EXPECT_EQ(analyze("claude_1_2_b.log", kClaude + working + "Some answer text\n", 600).status, Status::kIdle);
}

TEST_F(AnnouncedRungTest, AnOldConfigurationGetsTheDefaultRulesAndOwnRulesReplaceThem) {
  const std::string ready = "\x1b]0;\xe2\x97\x87  Ready (proj)\x07";
  const std::string log = kGemini + ready + "Generating\n";
  Json old_config = default_config();
  for (Json& tool : old_config["rules"]["tools"]) tool.erase("announcements");
  EXPECT_EQ(analyze("gemini_1_2_a.log", log, 0, old_config).status, Status::kIdle);
  Json own = default_config();
  for (Json& tool : own["rules"]["tools"])
    if (tool["name"] == "gemini") tool["announcements"] = Json::object();
  EXPECT_EQ(analyze("gemini_1_2_b.log", log, 0, own).status, Status::kRunning)
      << "no rules: the ladder reads the busy text";
}

// A working folder named with escape sequences, written raw into the header as the first wrappers
// wrote it: the header is the wrapper's, so a state or a title in it announces nothing. The
// client's own announcements after the header count as ever. Each log is read as a whole with the
// screen reader, as a whole without it, and while it grows from a header half written (the panel
// sees a log as soon as the wrapper creates it).
TEST_F(AnnouncedRungTest, SequencesInTheHeaderAnnounceNothing) {
  const auto header = [](const std::string& tool, const std::string& cwd) {
    return "--- MONITOR_START: " + tool + " | 2025-01-01 10:00:00 ---\n--- MONITOR_META tty: /dev/pts/3 ---\n"
           "--- MONITOR_META cwd: /tmp/" + cwd + " ---\n--- MONITOR_META shell_pid: 1 ---\n"
           "Script started on 2025-01-01 10:00:00+00:00 [COMMAND=\"exec '" + tool + "'\"]\n";
  };
  const std::string blocked = "\x1b]7501;state=blocked\x07";
  const std::string working = "\x1b]7501;state=working\x07";
  const std::string action = "\x1b]0;\xe2\x9c\x8b  Action Required (proj)\x07";
  const std::string gemini_working = "\x1b]0;\xe2\x9c\xa6  Working\xe2\x80\xa6 (proj)\x07";
  const std::string codex_busy = "\xe2\x80\xa2 Working (3s \xe2\x80\xa2 esc to interrupt)\r\n";
  struct Case {
    std::string why, tool, cwd, body;
    Status status;
  };
  const Case cases[] = {
      {"a blocked state in the folder's name", "codex", "x" + blocked + "y", codex_busy, Status::kRunning},
      {"a waiting title in the folder's name", "gemini", "x" + action + "y", "Generating the answer\r\n",
       Status::kRunning},
      {"both in the name, the client's working state after them", "codex", blocked + action, working + codex_busy,
       Status::kRunning},
      {"a working state in the name, the client blocked", "codex", working, blocked + "Run this command?\r\n",
       Status::kWaiting},
      {"a working title in the name, the client's action title", "gemini", gemini_working,
       action + "Allow execution?\r\n", Status::kWaiting},
  };
  Json no_screen = default_config();
  no_screen["core"]["screen_reader"] = false;
  int n = 0;
  for (const Case& c : cases) {
    const std::string head = header(c.tool, c.cwd);
    const std::string log = head + c.body;
    const std::string prefix = c.tool + "_1_2_" + std::to_string(n++);
    EXPECT_EQ(analyze(prefix + "a.log", log).status, c.status) << c.why << ", screen reader";
    EXPECT_EQ(analyze(prefix + "b.log", log, 0, no_screen).status, c.status) << c.why << ", no screen reader";
    // Seen first with the start line and half of the next line, then whole.
    const std::string path = dir.write(prefix + "c.log", head.substr(0, head.find('\n') + 12));
    testing::set_mtime(path, clock.now());
    Analyzer analyzer(AnalyzerSettings::from_json(default_config()), clock);
    analyzer.analyze_log(path);
    dir.write(prefix + "c.log", log);
    testing::set_mtime(path, clock.now());
    EXPECT_EQ(analyzer.analyze_log(path).status, c.status) << c.why << ", seen while the header was written";
  }
}

}  // namespace
}  // namespace zorvane::monitor
