/*
 * Checks that an answer chosen outside the terminal reaches a waiting session by the expected
 * route, or is refused with a reason and nothing typed. Most tests write or copy a session log,
 * read it with the analyzer, take the options offered for that reading and hand them back to the
 * answerer as the dialog the choice belongs to; a log rewritten in between plays a dialog that
 * changed. Typed text, pauses and programs run are captured by fakes, while the input channel and
 * the permission broker are real objects in a temporary directory. The last test runs the default
 * rules over recorded dialogs of several clients.
 */
#include "panel/answers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "common/boot_log.h"
#include "common/test_support.h"
#include "common/text.h"
#include "config/config_loader.h"
#include "recorder/input_channel.h"
#include "recorder/transcript.h"

namespace zorvane::panel {
namespace {

// Each row gives a rule's key text, an option's position and the writes expected. For
// "{down}{enter}", position 3 gives two arrows joined in one write and then Enter alone, while
// position 1 needs no arrow and must not leave an empty write in front of the Enter. An unknown or
// unclosed placeholder stays as text, and an empty rule gives no writes.
TEST(Answers, TheKeysThatChooseAnOption) {
  struct Case {
    const char* keys;
    int position;
    std::vector<std::string> writes;
  } cases[] = {
      {"{n}", 2, {"2"}},
      {"{n}{enter}", 3, {"3", "\r"}},
      {"{down}{enter}", 1, {"\r"}},
      {"{down}{enter}", 3, {"\x1b[B\x1b[B", "\r"}},
      {"{right}{enter}", 2, {"\x1b[C", "\r"}},
      {"{up}{left}", 2, {"\x1b[A\x1b[D"}},
      {"{esc}", 4, {"\x1b"}},
      {"y", 1, {"y"}},
      {"{nope}{n", 2, {"{nope}{n"}},
      {"", 1, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(answer_writes(c.keys, c.position), c.writes) << c.keys << " " << c.position;
}

// A session of a tool that takes its answers as a digit, recorded with an input channel that a
// test's own socket stands in for.
struct Session {
  // Declared first because run and log are built from it. Members are destroyed in reverse order,
  // so the directory also outlives the channel whose socket lies in it.
  testing::TempDir dir;
  std::string run = dir.file("run");
  std::unique_ptr<recorder::InputChannel> channel;
  std::string log = dir.file("mini_1736000000_4242_a1.log");
  FakeClock clock{1'750'000'000.0};
  monitor::Analyzer analyzer{monitor::AnalyzerSettings::from_json(config()), clock};
  std::vector<std::pair<std::string, std::string>> sent;  // socket, text
  std::string header;                                     // more metadata lines
  // Goes up once per gap between two writes, so an answer of a digit and Enter adds one.
  int pauses = 0;
  FakeProcessRunner runner;
  // The sender records socket and text and reports success without connecting, so a test can
  // compare the exact writes. It does not touch its error argument, as it has no failure to
  // report.
  SessionAnswerer answerer{analyzer, runner,
                           [this](const std::string& socket, const std::string& text, std::string*) {
                             sent.emplace_back(socket, text);
                             return true;
                           },
                           [this] { ++pauses; }};

  // The default configuration plus one tool, mini, whose rule types the option's number and then
  // Enter: option 2 becomes the writes "2" and "\r".
  static Json config() {
    Json c = default_config();
    c["rules"]["tools"].push_back(Json::parse(R"({"name": "mini", "answer_keys": "{n}{enter}"})"));
    return c;
  }
  // Opens a real channel, because offering choices depends on the socket being there: a test that
  // resets the channel sees the offer disappear.
  Session() {
    ::mkdir(run.c_str(), 0700);
    std::string error;
    channel = recorder::InputChannel::open(run + "/in.sock", ::geteuid(), &error);
    EXPECT_TRUE(channel) << error;
  }
  // Replaces the whole log with a start line, the metadata lines and the body, so a second call
  // swaps the dialog instead of adding one. With with_channel false the socket still exists, but
  // the log does not name it, and the session has no input channel to be typed into.
  void screen(const std::string& body, bool with_channel = true) {
    std::ofstream out(log, std::ios::trunc);
    out << "--- MONITOR_START: mini | 2026-12-16 10:00:00 ---\n--- MONITOR_META escaped_values: 1 ---\n";
    out << header;
    if (with_channel) out << "--- MONITOR_META input_socket: " << run << "/in.sock ---\n";
    out << body;
    out.close();
    // The clock moves on one second and the file's time follows, so each rewrite is newer than the
    // last and still looks just written by the analyzer's clock.
    clock.advance(1);
    testing::set_mtime(log, clock.now());
  }
  // The choices a card would offer for the log as it is now.
  std::vector<monitor::Choice> offered(const monitor::StatusResult& read) {
    // The route is worked out when it is asked for, from the log and the fake runner as they are
    // then, so a socket or pane lost since the reading is noticed.
    return offered_choices(analyzer, read, [&] { return answer_route(SessionWaysIn::of_log(log), runner); });
  }
};

// The dialog that choices are offered for in the tests of Session. The changed screens below
// differ from it in the question, in the options, or only in what follows it.
const char* kDialog = "ok\nDo you want to proceed?\n❯ 1. Yes\n  2. No, and tell me what to do\n";

// Chooses by label rather than by key: the second option's label leads to position 2, which mini's
// rule turns into "2" and a separate "\r", the digit going to the socket the log names.
TEST(Answers, TypesTheKeyOfTheChosenOption) {
  Session s;
  s.screen(kDialog);
  const monitor::StatusResult read = s.analyzer.analyze_log(s.log);
  ASSERT_EQ(read.status, monitor::Status::kWaiting);
  EXPECT_EQ(s.offered(read), read.choices);
  const OfferedDialog offered{read.question, read.choices};
  const AnswerResult r = s.answerer.answer(s.log, "No, and tell me what to do", offered, "test");
  EXPECT_TRUE(r.success) << r.reason;
  EXPECT_EQ(r.reason, "");
  ASSERT_EQ(s.sent.size(), 2u);
  EXPECT_EQ(s.sent[0], std::make_pair(s.run + "/in.sock", std::string("2")));
  EXPECT_EQ(s.sent[1].second, "\r");
  EXPECT_EQ(r.to_json(), Json::parse(R"({"success": true, "reason": ""})"));
}

TEST(Answers, NothingIsTypedIntoAChangedOrClosedDialog) {
  struct Case {
    const char* why;
    // The log's body at the time the answer arrives.
    std::string screen_then;
    std::string choice;
    // Part of the expected reason; it is searched for, so the actual text may hold more.
    std::string reason;
    bool with_channel = true;
  };
  // Each refusal has one cause. The ended session still shows the same dialog, followed only by
  // the end marker; the choice that is not offered meets an unchanged screen; and the last case
  // differs only in the missing socket line.
  const Case cases[] = {
      {"another question took its place", "Do you want to delete calc.py?\n❯ 1. Yes\n  2. No, and tell me what to do\n",
       "1", "the dialog changed since the choice was offered"},
      {"other options", "Do you want to proceed?\n❯ 1. Yes\n  2. Yes, always\n  3. No\n", "1",
       "the dialog changed since the choice was offered"},
      {"answered in the terminal", "● Bash(touch notes.txt)\nWorking (2s • esc to interrupt)\n", "1",
       "the session no longer waits"},
      {"the session ended", std::string(kDialog) + "--- MONITOR_END: 0 | 2026-12-16 10:01:00 ---\n", "1",
       "the session has ended"},
      {"a choice the dialog does not offer", kDialog, "Yes, allow always", "the dialog offers no choice"},
      {"no way in", kDialog, "1",
       "the session cannot be typed into: no input channel (not recorded by zorvane record, or ended); not in tmux, "
       "kitty or WezTerm",
       false},
  };
  for (const Case& c : cases) {
    Session s;
    s.screen(kDialog);
    const monitor::StatusResult read = s.analyzer.analyze_log(s.log);
    ASSERT_EQ(read.status, monitor::Status::kWaiting) << c.why;
    // Same path, new contents. The reading taken above still describes the old dialog, so the
    // answerer can only notice the change by reading the log again.
    s.screen(c.screen_then, c.with_channel);
    const AnswerResult r = s.answerer.answer(s.log, c.choice, OfferedDialog{read.question, read.choices}, "test");
    EXPECT_FALSE(r.success) << c.why;
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << c.why << ": " << r.reason;
    // The refusal has to come before the first write: a digit typed ahead of the check could
    // already choose something.
    EXPECT_TRUE(s.sent.empty()) << c.why;
  }
}

// Covers three reasons for an empty offer: the log names no socket, the socket it names is gone,
// or the tool has no rule for answering.
TEST(Answers, ASessionWithoutAWayInOffersNoChoices) {
  Session s;
  s.screen(kDialog, false);
  EXPECT_TRUE(s.offered(s.analyzer.analyze_log(s.log)).empty());
  // The log names the socket again, so the next empty offer can only come from the channel being
  // closed.
  s.screen(kDialog);
  s.channel.reset();  // the recorder is gone: its socket with it
  EXPECT_TRUE(s.offered(s.analyzer.analyze_log(s.log)).empty());
  // A tool whose rule says nothing about answering.
  Session t;
  t.screen(std::string(kDialog));
  monitor::StatusResult read = t.analyzer.analyze_log(t.log);
  // The reading keeps its waiting status and both choices, and the channel is open; only the tool
  // its rule is looked up under changes. A route would be found if anything asked for one.
  read.tool_name = "gradle";
  bool asked = false;
  EXPECT_TRUE(offered_choices(t.analyzer, read, [&] {
                asked = true;
                return answer_route(SessionWaysIn::of_log(t.log), t.runner);
              }).empty());
  EXPECT_FALSE(asked) << "no route is looked for when no option can be typed";
}

// A session without an input channel, in a tmux pane: the card offers the dialog's options while
// tmux says the pane is there, and an answer is typed with send-keys, a pause between the digit and
// Enter. Once the pane is gone, nothing is offered and an answer says why.
TEST(Answers, ASessionInTmuxIsAnsweredThroughItsPane) {
  testing::BootLogCapture boot_log;
  Session s;
  // A socket file of the test's own stands for the tmux server. Nothing answers on it, as the
  // commands go to the fake runner.
  const std::string server = testing::make_unix_socket(s.dir.file("default"));
  // The tmux value has the form of tmux's TMUX variable: socket path, server process and session
  // number, separated by commas. The path before the first comma is what the commands below must
  // pass with -S.
  s.header = "--- MONITOR_META tty: /dev/pts/9 ---\n--- MONITOR_META tmux: " + server +
             ",4242,0 ---\n--- MONITOR_META tmux_pane: %3 ---\n";
  s.screen(kDialog, false);
  // The question put to tmux before a pane is used. The reply names the pane's terminal,
  // /dev/pts/9, which agrees with the tty in the log's metadata.
  const std::vector<std::string> display = {"tmux", "-S", server, "display-message",
                                            "-p",   "-t", "%3",   "#{pane_id} #{session_id} #{pane_tty}"};
  bool pane_there = true;
  // Only the pane query depends on pane_there; other commands, here the send-keys calls, succeed.
  // The flag is captured by reference, so changing it later changes tmux's reply.
  s.runner.set_responder([&](const std::vector<std::string>& argv, const ProcessOptions&) {
    if (argv == display)
      return pane_there ? FakeProcessRunner::success("%3 $1 /dev/pts/9\n")
                        : FakeProcessRunner::failure(1, "can't find pane: %3");
    return FakeProcessRunner::success();
  });
  const monitor::StatusResult read = s.analyzer.analyze_log(s.log);
  ASSERT_EQ(read.status, monitor::Status::kWaiting);
  EXPECT_EQ(s.offered(read), read.choices);

  const AnswerResult r = s.answerer.answer(s.log, "2", OfferedDialog{read.question, read.choices}, "test");
  EXPECT_TRUE(r.success) << r.reason;
  const std::vector<std::string> send_keys = {"tmux", "-S", server, "send-keys", "-t", "%3"};
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> argv = send_keys;
    argv.insert(argv.end(), tail.begin(), tail.end());
    return argv;
  };
  // The pane query runs twice, once for the offer and once when the answer looks for its route
  // afresh. With "-l" tmux types the digit literally and "--" ends the options; Enter goes without
  // "-l", since tmux must read it as a key's name.
  EXPECT_EQ(s.runner.commands_ran(),
            (std::vector<std::vector<std::string>>{display, display, with({"-l", "--", "2"}), with({"Enter"})}));
  // Two writes have one gap between them: no pause before the first or after the last.
  EXPECT_EQ(s.pauses, 1);
  EXPECT_TRUE(s.sent.empty());
  ASSERT_FALSE(boot_log.lines().empty());
  EXPECT_NE(boot_log.lines().back().find("choice=\"2 No, and tell me what to do\" route=tmux result=typed"),
            std::string::npos)
      << boot_log.lines().back();

  // Log and dialog stay as they were. Only tmux's reply changes, so the session still waits but
  // cannot be reached.
  pane_there = false;
  EXPECT_TRUE(s.offered(read).empty());
  // Counted after the offer above has made its own query, so the one extra command belongs to the
  // answer.
  const std::size_t ran = s.runner.commands_ran().size();
  const AnswerResult gone = s.answerer.answer(s.log, "1", OfferedDialog{read.question, read.choices}, "test");
  EXPECT_FALSE(gone.success);
  // The reason lists what was tried: the input channel first, then the pane.
  EXPECT_EQ(gone.reason,
            "the session cannot be typed into: no input channel (not recorded by zorvane record, or ended); pane %3 "
            "not found on " +
                server);
  EXPECT_EQ(s.runner.commands_ran().size(), ran + 1) << "only tmux's answer about the pane";
  EXPECT_NE(boot_log.lines().back().find(" route=none result="), std::string::npos) << boot_log.lines().back();
}

}  // namespace
}  // namespace zorvane::panel

namespace zorvane::panel {
namespace {

// The recorded dialogs of each client: the options offered, and what choosing one types.
// Claude Code's permission dialog, with its hook holding the request in the panel's broker.
struct HookedSession {
  testing::TempDir dir;
  std::string log = dir.file("claude_1736000000_4242_p1.log");
  FakeClock clock{1'750'000'000.0};
  monitor::Analyzer analyzer{monitor::AnalyzerSettings::from_json(default_config()), clock};
  std::vector<std::string> sent;
  FakeProcessRunner runner;
  SessionAnswerer answerer{analyzer, runner,
                           [this](const std::string&, const std::string& text, std::string*) {
                             sent.push_back(text);
                             return true;
                           },
                           [] {}};
  std::unique_ptr<PermissionBroker> broker;
  std::future<PermissionDecision> hook;
  testing::BootLogCapture boot;

  // `with_channel`: the log names a live input channel, so the session can also be typed into.
  explicit HookedSession(const char* tool = "Edit", bool with_channel = false) {
    // The recording is an edit permission with three options. The default tool, Edit, makes the
    // held request fit it; another tool makes a request that belongs to some other dialog.
    std::filesystem::copy_file(std::string(ZORVANE_FIXTURES_DIR) + "/real/claude348_120x40_permission_edit.log", log);
    if (with_channel) {
      const std::string run = dir.file("run");
      ::mkdir(run.c_str(), 0700);
      std::string error;
      channel = recorder::InputChannel::open(run + "/in.sock", ::geteuid(), &error);
      // The header's metadata lines come right after its start line.
      std::string text = testing::read_file(log);
      text.insert(text.find('\n') + 1, "--- MONITOR_META input_socket: " + run + "/in.sock ---\n");
      std::ofstream(log, std::ios::trunc) << text;
    }
    // Copying and rewriting leave the real time on the file, which has to agree with the fake
    // clock the analyzer reads by.
    testing::set_mtime(log, clock.now());
    std::string error;
    broker = PermissionBroker::open(permission_socket_path(dir.path()), dir.path(), ::geteuid(), clock, &error);
    EXPECT_TRUE(broker) << error;
    const PermissionRequest request{"claude", log, tool, "/p/calc.py"};
    // The hook's call blocks until it has an outcome, so it runs on a thread of its own. Socket
    // path and request are captured by value, because the constructor's locals are gone while it
    // still waits.
    hook = std::async(std::launch::async,
                      [socket = broker->path(), request] { return ask_application(socket, request, 20); });
    // The request arrives from the other thread. The loop waits at most 1000 times 5 ms, about
    // five seconds, and the check after it reports a request that did not come; without the wait,
    // the tests would race with its arrival.
    for (int i = 0; i < 1000 && !broker->pending_for(log); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(broker->pending_for(log));
    answerer.set_permissions(broker.get());
  }
  // A future from std::async blocks in its destructor until its task returns, and hook is
  // destroyed before broker. Shutting the broker down first keeps an undecided request from being
  // waited for while the broker still holds it.
  ~HookedSession() { broker->shutdown(); }
  std::vector<monitor::Choice> offered(const monitor::StatusResult& read) {
    return offered_choices(
        analyzer, read, [&] { return answer_route(SessionWaysIn::of_log(log), runner); },
        [&] { return broker->pending_for(log); });
  }
  // Null unless the session can be typed into. As the last member it is destroyed first, while the
  // directory with its socket still exists.
  std::unique_ptr<recorder::InputChannel> channel;
};

// One case names the option by label, the other by key: "3" is the dialog's No.
TEST(Answers, ThePermissionHookAllowsOrDeniesWithoutAKeyTyped) {
  struct Case {
    const char* choice;
    PermissionDecision decision;
  } cases[] = {{"Yes", PermissionDecision::kAllow}, {"3", PermissionDecision::kDeny}};
  for (const Case& c : cases) {
    HookedSession s;
    const monitor::StatusResult read = s.analyzer.analyze_log(s.log);
    ASSERT_EQ(read.status, monitor::Status::kWaiting);
    // No way to type into it: only the options the hook can decide are offered.
    const std::vector<monitor::Choice> offered = s.offered(read);
    // The second of the dialog's three options also switches the mode, which a plain allow or deny
    // cannot express, so it is left out. The others keep their own keys: No is still "3", not "2".
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].label, "Yes");
    EXPECT_EQ(offered[1].label, "No");
    // The offer handed back holds two of the three options on the screen and must still count as
    // the same dialog.
    const AnswerResult r = s.answerer.answer(s.log, c.choice, OfferedDialog{read.question, offered}, "panel");
    EXPECT_TRUE(r.success) << r.reason;
    // A bounded wait, so that a decision that never arrives fails the test here instead of
    // blocking in get().
    ASSERT_EQ(s.hook.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(s.hook.get(), c.decision) << c.choice;
    EXPECT_TRUE(s.sent.empty()) << "nothing typed";
    const std::string boot = text::join(s.boot.lines(), "\n");
    EXPECT_NE(boot.find("route=permission_hook result=decided"), std::string::npos) << boot;
  }
}

TEST(Answers, WhatTheHookCannotDecideIsTypedOrNotOffered) {
  {
    // A session that can be typed into offers every option; the one that also changes the mode is
    // typed, the hook's request stays.
    HookedSession s("Edit", true);
    const monitor::StatusResult read = s.analyzer.analyze_log(s.log);
    const std::vector<monitor::Choice> offered = s.offered(read);
    ASSERT_EQ(offered.size(), 3u);
    const AnswerResult r = s.answerer.answer(s.log, "2", OfferedDialog{read.question, offered}, "panel");
    EXPECT_TRUE(r.success) << r.reason;
    // One write without Enter. Keys may differ between options of one dialog: the last test shows
    // that "3" in this same recording needs an Enter as well.
    EXPECT_EQ(s.sent, std::vector<std::string>{"2"});
    EXPECT_TRUE(s.broker->pending_for(s.log)) << "the hook's request is left to the dialog's end";
  }
  {
    // A request of another tool than the dialog's is not this dialog's.
    HookedSession s("Bash");
    const monitor::StatusResult read = s.analyzer.analyze_log(s.log);
    EXPECT_TRUE(s.offered(read).empty());
    // Without an offered dialog there is nothing to compare, so the refusal comes from the lack of
    // a way in. The request of the other tool must stay undecided.
    const AnswerResult r = s.answerer.answer(s.log, "Yes", std::nullopt, "panel");
    EXPECT_FALSE(r.success);
    EXPECT_NE(r.reason.find("cannot be typed into"), std::string::npos) << r.reason;
    EXPECT_EQ(s.broker->pending_count(), 1u);
  }
  {
    // The hook has gone (the client stopped it) between the offer and the answer: nothing decided,
    // nothing typed without a way in.
    HookedSession s;
    const monitor::StatusResult read = s.analyzer.analyze_log(s.log);
    const std::vector<monitor::Choice> offered = s.offered(read);
    s.broker->shutdown();
    const AnswerResult r = s.answerer.answer(s.log, "Yes", OfferedDialog{read.question, offered}, "panel");
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(s.sent.empty());
  }
}

TEST(Answers, RealDialogsOfferTheirOptionsWithTheKeysEachClientTakes) {
  struct Case {
    const char* fixture;
    std::vector<std::string> offered;  // "key label"
    int chosen;                        // an option's position
    std::vector<std::string> writes;   // what choosing it types
  };
  // Keys depend on the client, the question and the option. In opencode's bash dialog, option 3 is
  // two right arrows and Enter, while option 2 is one arrow and two Enters, each Enter a write of
  // its own; Copilot's third option is Escape alone.
  const Case cases[] = {
      {"claude348_120x40_permission_edit",
       {"1 Yes",
        "2 Yes, and switch to accept edits (auto-approve file edits and common file commands) for this session "
        "(shift+tab)",
        "3 No"},
       3,
       {"3", "\r"}},
      // "3. Type something else" opens a text field: not offered.
      {"claude348_120x40_ask_question", {"1 pytest", "2 unittest"}, 2, {"2"}},
      {"codex177_120x40_approval_patch",
       {"1 Yes, proceed (y)", "2 Yes, and don't ask again for these files (a)",
        "3 No, and tell Codex what to do differently (esc)"},
       1,
       {"1"}},
      // A digit only moves the mark in the folder-trust question.
      {"codex_trust_folder", {"1 Trust and continue", "2 Back to Agent Command Center"}, 2, {"\x1b[B", "\r"}},
      {"gemini061_120x40_confirm_edit",
       {"1 Allow once", "2 Allow for this session", "3 Modify with external editor", "4 No, suggest changes (esc)"},
       2,
       {"2"}},
      {"opencode119_120x40_confirm_bash", {"1 Allow once", "2 Allow always", "3 Reject"}, 3, {"\x1b[C\x1b[C", "\r"}},
      {"opencode119_120x40_confirm_bash", {"1 Allow once", "2 Allow always", "3 Reject"}, 2, {"\x1b[C", "\r", "\r"}},
      {"opencode119_120x40_question", {"1 pytest", "2 unittest"}, 1, {"1"}},
      {"qwen024_120x40_permission_shell",
       {"1 Yes, allow once", "2 Always allow run 'touch *' commands in this project",
        "3 Always allow run 'touch *' commands for this user", "4 No, suggest changes (esc)"},
       4,
       {"4"}},
      {"copilot100_120x40_permission_shell",
       {"1 Yes", "2 Yes, and don't ask again for `touch` in this repo (/var/tmp/rec/cpB/proj3)",
        "3 No, and tell Copilot what to do differently (Esc to stop)"},
       3,
       {"\x1b"}},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    const std::string path = dir.file(std::string(c.fixture) + ".log");
    std::filesystem::copy_file(std::string(ZORVANE_FIXTURES_DIR) + "/real/" + c.fixture + ".log", path);
    FakeClock clock(1'750'000'000.0);
    // Gives the old recording the fake clock's time, so that it is read as a session written to
    // just now.
    testing::set_mtime(path, clock.now());
    monitor::Analyzer analyzer(monitor::AnalyzerSettings::from_json(default_config()), clock);
    const monitor::StatusResult read = analyzer.analyze_log(path);
    ASSERT_EQ(read.status, monitor::Status::kWaiting) << c.fixture;
    const std::shared_ptr<const monitor::ToolPlan> plan = analyzer.plan_for(read.tool_name);
    std::vector<std::string> offered;
    for (const monitor::Choice& choice : answerable_choices(*plan, read))
      offered.push_back(choice.key + " " + choice.label);
    EXPECT_EQ(offered, c.offered) << c.fixture;
    // Positions start at 1 and the vector at 0. The index goes into the full list of the dialog's
    // options, not the offered one, which may be shorter.
    const monitor::Choice& chosen = read.choices.at(static_cast<std::size_t>(c.chosen - 1));
    // A label without keys becomes an empty rule and so no writes, which fails the comparison
    // instead of crashing.
    EXPECT_EQ(answer_writes(plan->keys_for(read.question, chosen.label).value_or(""), chosen.position), c.writes)
        << c.fixture << " " << chosen.label;
  }
}

}  // namespace
}  // namespace zorvane::panel
