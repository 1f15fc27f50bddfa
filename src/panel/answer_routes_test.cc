/*
 * Checks the choice of a route and the typing along it without running tmux, kitty or wezterm: a
 * fake runner notes the command lines and gives scripted results. The sockets are real ones in
 * temporary folders, because the code under test looks at the files themselves. Two tables carry
 * most of the cases, one row for each recorded session or typed choice, and two shorter tests
 * cover the input channel and the error texts. Commands and reasons are compared word for word, so
 * a change in wording or argument order needs a change here too.
 */
#include "panel/answer_routes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "common/test_support.h"
#include "panel/answers.h"
#include "recorder/input_channel.h"

namespace zorvane::panel {
namespace {

using Argv = std::vector<std::string>;

// Answers by the command line, joined with blanks; commands it does not know fail.
void answer(FakeProcessRunner& runner, std::map<std::string, ProcessResult> answers) {
  // The responder holds its own copy of the map, since it runs after this function has returned. A
  // command missing from the map fails with its whole line in the message, which shows how it
  // differs from the expected one.
  runner.set_responder([answers](const Argv& argv, const ProcessOptions&) {
    std::string line;
    for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + arg;
    const auto it = answers.find(line);
    return it == answers.end() ? FakeProcessRunner::failure(1, "unexpected: " + line) : it->second;
  });
}

// The sockets a session can name: a live input channel, a tmux server's and kitty's, all the
// user's own in a folder of the user's.
struct Sockets {
  // Must stay the first member: the initializers below call dir.file, and members are built in the
  // order of their declaration. For the same reason the folder is destroyed last, after the
  // channel whose socket lies in it.
  testing::TempDir dir;
  std::unique_ptr<recorder::InputChannel> channel;
  // Only a path at this point; opening the channel in the constructor is what puts a socket there.
  // The two below are made on the spot.
  std::string input = dir.file("in.sock");
  std::string tmux = testing::make_unix_socket(dir.file("default"));
  std::string kitty = testing::make_unix_socket(dir.file("kitty-42"));
  // The constructor body runs after the initializers, so `input` is already set. The check is not
  // a fatal one because gtest's fatal assertions return from the function, which a constructor
  // does not allow.
  Sockets() {
    std::string error;
    channel = recorder::InputChannel::open(input, ::geteuid(), &error);
    EXPECT_TRUE(channel) << error;
  }
};

// Has to match the command that focus::find_tmux_pane runs, word for word. The answer to it has
// three fields, such as "%3 $1 /dev/pts/9": the pane, the session and the pane's terminal.
std::string display(const std::string& socket, const std::string& pane) {
  return "tmux -S " + socket + " display-message -p -t " + pane + " #{pane_id} #{session_id} #{pane_tty}";
}

// Each row becomes a record whose tty is /dev/pts/9, and the whole route is compared, reason
// included. A row that reaches tmux therefore gets its pane only if the scripted answer ends in
// that tty.
TEST(AnswerRoutes, TheSurestWayInTheSessionRecorded) {
  const Sockets sockets;
  // Nothing is created at this path, so lstat fails and the channel counts as ended.
  const std::string gone = sockets.dir.file("gone.sock");
  testing::TempDir open;  // a folder anyone may change: anyone could put a socket there
  // Fatal, because the row about such a folder would test nothing if the mode had not changed.
  ASSERT_EQ(::chmod(open.path().c_str(), 0777), 0);
  const std::string in_open = testing::make_unix_socket(open.file("default"));
  struct Case {
    const char* why;
    std::string input_socket;
    std::string tmux, pane, kitty_window, kitty_listen_on, wezterm_pane;
    std::string tmux_answer;  // what display-message prints; "" when it fails
    // The defaulted == compares kind, address, target and reason, so a route with the right kind
    // and the wrong text still fails.
    AnswerRoute route;
    // False also for the rows that refuse a pane id or a socket: there it proves that the refusal
    // came before tmux was run.
    bool asks_tmux;
  };
  // The form of the TMUX variable: socket path, server pid and session number, with commas
  // between. The expected routes carry only the part before the first comma.
  const std::string in_tmux = sockets.tmux + ",4242,0";
  const std::string kitty_at = "unix:" + sockets.kitty;
  // Every refusal starts this way, since the input channel is looked at first and its reason is
  // the first to be noted.
  const std::string passed_channel =
      "the session cannot be typed into: no input channel (not recorded by zorvane record, or ended); ";
  // The strings of a row follow the order of the fields: input socket, tmux, pane, kitty window,
  // kitty address, WezTerm pane, tmux's answer. So "2" followed by kitty_at is a window with its
  // address, and a "5" after those is a WezTerm pane.
  const Case cases[] = {
      {"the input channel first",
       sockets.input,
       in_tmux,
       "%3",
       "",
       "",
       "",
       "%3 $1 /dev/pts/9",
       {RouteKind::kInputChannel, sockets.input, "", ""},
       false},
      {"the channel is gone: the session's tmux pane",
       gone,
       in_tmux,
       "%3",
       "",
       "",
       "",
       "%3 $1 /dev/pts/9",
       {RouteKind::kTmux, sockets.tmux, "%3", ""},
       true},
      {"tmux before the terminal around it",
       "",
       in_tmux,
       "%3",
       "2",
       kitty_at,
       "",
       "%3 $1 /dev/pts/9",
       {RouteKind::kTmux, sockets.tmux, "%3", ""},
       true},
      {"the pane is gone: nothing, not the kitty window that shows tmux",
       "",
       in_tmux,
       "%3",
       "2",
       kitty_at,
       "",
       "",
       {RouteKind::kNone, "", "", passed_channel + "pane %3 not found on " + sockets.tmux},
       true},
      {"a pane that shows another terminal: one started from it passed its variables on",
       "",
       in_tmux,
       "%3",
       "",
       "",
       "",
       "%3 $1 /dev/pts/4",
       {RouteKind::kNone, "", "", passed_channel + "pane %3 shows /dev/pts/4, not the session's terminal /dev/pts/9"},
       true},
      {"a malformed pane is never asked about",
       "",
       in_tmux,
       "%3;kill-server",
       "",
       "",
       "",
       "%3 $1 /dev/pts/9",
       {RouteKind::kNone, "", "", passed_channel + "no tmux pane recorded"},
       false},
      {"a pane that tmux would read as an option",
       "",
       in_tmux,
       "-t",
       "",
       "",
       "",
       "",
       {RouteKind::kNone, "", "", passed_channel + "no tmux pane recorded"},
       false},
      {"a server socket in a folder anyone may change",
       "",
       in_open + ",1,0",
       "%3",
       "",
       "",
       "",
       "%3 $1 /dev/pts/9",
       {RouteKind::kNone, "", "",
        passed_channel + "tmux not asked: socket " + in_open + " lies in a folder that other users may change"},
       false},
      {"kitty's window through its remote control",
       "",
       "",
       "",
       "2",
       kitty_at,
       "",
       "",
       {RouteKind::kKitty, kitty_at, "2", ""},
       false},
      {"kitty without a listening socket",
       "",
       "",
       "",
       "2",
       "",
       "",
       "",
       {RouteKind::kNone, "", "",
        passed_channel + "kitty's remote control is not reachable: kitty was not started with --listen-on"},
       false},
      {"kitty at an address off this machine",
       "",
       "",
       "",
       "2",
       "tcp:192.0.2.1:5000",
       "",
       "",
       {RouteKind::kNone, "", "",
        passed_channel + "kitty not asked: kitty address tcp:192.0.2.1:5000 is not on this machine's loopback"},
       false},
      {"a kitty window id that is not a number",
       "",
       "",
       "",
       "2 --all",
       kitty_at,
       "",
       "",
       {RouteKind::kNone, "", "", passed_channel + "no kitty window recorded"},
       false},
      {"WezTerm's pane", "", "", "", "", "", "5", "", {RouteKind::kWezTerm, "", "5", ""}, false},
      {"a WezTerm pane id that is not a number",
       "",
       "",
       "",
       "",
       "",
       "--pane-id=1",
       "",
       {RouteKind::kNone, "", "", passed_channel + "no WezTerm pane recorded"},
       false},
      {"a kitty window and a WezTerm pane: which one shows the session is unknown",
       "",
       "",
       "",
       "2",
       kitty_at,
       "5",
       "",
       {RouteKind::kNone, "", "",
        passed_channel +
            "it recorded both a kitty window and a WezTerm pane, one of them from the terminal it was started from"},
       false},
      {"no way in at all",
       "",
       "",
       "",
       "",
       "",
       "",
       "",
       {RouteKind::kNone, "", "", passed_channel + "not in tmux, kitty or WezTerm"},
       false},
  };
  for (const Case& c : cases) {
    SessionWaysIn ways;
    ways.input_socket = c.input_socket;
    ways.terminal.tty = "/dev/pts/9";
    ways.terminal.tmux = c.tmux;
    ways.terminal.tmux_pane = c.pane;
    ways.terminal.kitty_window_id = c.kitty_window;
    ways.terminal.kitty_listen_on = c.kitty_listen_on;
    ways.terminal.wezterm_pane_id = c.wezterm_pane;
    // A new runner for each row, so that the count of commands below starts at zero.
    FakeProcessRunner runner;
    std::map<std::string, ProcessResult> answers;
    // With no answer the map stays empty and display-message fails, as it does for a pane that is
    // gone. The key always names the good socket and "%3", so a question about anything else fails
    // too.
    if (!c.tmux_answer.empty()) answers[display(sockets.tmux, "%3")] = FakeProcessRunner::success(c.tmux_answer + "\n");
    answer(runner, answers);
    const AnswerRoute route = answer_route(ways, runner);
    EXPECT_EQ(route, c.route) << c.why << ": " << route.reason;
    EXPECT_EQ(route.name(), c.route.name()) << c.why;
    // The count is enough here: a command worded differently would be unknown to the responder,
    // and the rows that expect a tmux pane would not get it.
    EXPECT_EQ(runner.commands_ran().size(), c.asks_tmux ? 1u : 0u) << c.why;
  }
}

// What choosing an option types along each route: a digit (Claude's permissions), a digit and
// Enter in two writes, arrows and Enter, Escape, and text that a program could take for something
// else.
TEST(AnswerRoutes, TheProgramsThatTypeAChoice) {
  // Written by hand, with paths that need not exist: typing takes a route as it stands and does
  // not look at the address again.
  const AnswerRoute tmux{RouteKind::kTmux, "/run/tmux/default", "%3", ""};
  const AnswerRoute kitty{RouteKind::kKitty, "unix:/run/kitty", "2", ""};
  const AnswerRoute wezterm{RouteKind::kWezTerm, "", "5", ""};
  const Argv send_keys = {"tmux", "-S", "/run/tmux/default", "send-keys", "-t", "%3"};
  auto keys = [&](std::vector<std::string> tail) {
    Argv argv = send_keys;
    argv.insert(argv.end(), tail.begin(), tail.end());
    return argv;
  };
  const Argv kitty_send = {"kitty", "@", "--to", "unix:/run/kitty", "send-text", "--match", "id:2"};
  // Takes the argument already escaped. The rows spell the escapes out, so the escaping under test
  // is not used to check itself.
  auto kitty_text = [&](std::string text) {
    Argv argv = kitty_send;
    argv.push_back(std::move(text));
    return argv;
  };
  auto wezterm_text = [](std::string text) {
    return Argv{"wezterm", "cli", "send-text", "--pane-id", "5", "--no-paste", "--", std::move(text)};
  };
  // At position 3, "{down}{enter}" moves twice and gives Down Down in one command. Enter comes in
  // a second one, although both are key presses, because it is a write of its own and each write
  // is a separate call of type_on_route.
  struct Case {
    const char* keys;
    // Counted from 1. "{n}" types it as a number, and an arrow is repeated one time less than it,
    // so "{right}{left}{up}" at 2 presses each key once.
    int position;
    AnswerRoute route;
    std::vector<Argv> commands;  // over all the writes, in order
  } cases[] = {
      {"{n}", 2, tmux, {keys({"-l", "--", "2"})}},
      {"{n}{enter}", 3, tmux, {keys({"-l", "--", "3"}), keys({"Enter"})}},
      {"{down}{enter}", 3, tmux, {keys({"Down", "Down"}), keys({"Enter"})}},
      {"{right}{left}{up}", 2, tmux, {keys({"Right", "Left", "Up"})}},
      {"{esc}", 1, tmux, {keys({"Escape"})}},
      {"{esc}-x", 1, tmux, {keys({"Escape"}), keys({"-l", "--", "-x"})}},
      {"a;", 1, tmux, {keys({"-l", "--", "a\\;"})}},
      {"{n}", 2, kitty, {kitty_text("2")}},
      {"{n}{enter}", 3, kitty, {kitty_text("3"), kitty_text("\\x0d")}},
      {"{down}{enter}", 2, kitty, {kitty_text("\\x1b\\x5bB"), kitty_text("\\x0d")}},
      {"-a\\b é", 1, kitty, {kitty_text("\\x2da\\x5cb\\x20é")}},
      {"{n}", 2, wezterm, {wezterm_text("2")}},
      {"{n}{enter}", 3, wezterm, {wezterm_text("3"), wezterm_text("\r")}},
      {"{esc}", 1, wezterm, {wezterm_text("\x1b")}},
  };
  for (const Case& c : cases) {
    FakeProcessRunner runner;
    // Each program succeeds, since a failure would stop type_on_route before the later commands of
    // a write.
    runner.set_responder([](const Argv&, const ProcessOptions&) { return FakeProcessRunner::success(); });
    std::vector<std::string> channel;
    // Here only to show that it is not used: the three routes run programs, so `channel` must
    // still be empty at the end.
    const ChannelSend send = [&](const std::string&, const std::string& text, std::string*) {
      channel.push_back(text);
      return true;
    };
    // Goes through the writes in the order SessionAnswerer::answer does, but without a pause
    // between them.
    for (const std::string& write : answer_writes(c.keys, c.position)) {
      std::string error;
      EXPECT_TRUE(type_on_route(c.route, write, runner, send, &error)) << c.keys << ": " << error;
    }
    EXPECT_EQ(runner.commands_ran(), c.commands) << c.keys << " along " << c.route.name();
    EXPECT_TRUE(channel.empty());
    // Checks that every run has a time limit, not how long it is.
    for (const ProcessOptions& options : runner.options_given()) EXPECT_TRUE(options.timeout_seconds.has_value());
  }
}

// The same arrow sequence would become the key name Down for tmux and an escaped text for kitty.
// The channel gets its three bytes unchanged, in one call, and no program runs.
TEST(AnswerRoutes, TheInputChannelTakesTheBytesAsTheyAre) {
  FakeProcessRunner runner;
  std::vector<std::pair<std::string, std::string>> sent;
  const ChannelSend send = [&](const std::string& socket, const std::string& text, std::string*) {
    sent.emplace_back(socket, text);
    return true;
  };
  std::string error;
  EXPECT_TRUE(type_on_route({RouteKind::kInputChannel, "/run/in.sock", "", ""}, "\x1b[B", runner, send, &error));
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{{"/run/in.sock", "\x1b[B"}}));
  EXPECT_TRUE(runner.commands_ran().empty());
}

// Each row gives one result of a program and the text made of it. The first loses its line end and
// gets the program's name in front, the default ProcessResult counts as never started, and the
// last is reported as unfinished in spite of its exit code.
TEST(AnswerRoutes, AProgramThatFailsSaysWhy) {
  const struct {
    ProcessResult result;
    std::string error;
  } cases[] = {
      {FakeProcessRunner::failure(1, "can't find pane: %3\n"), "tmux failed: can't find pane: %3"},
      {ProcessResult{}, "tmux: not installed"},
      {ProcessResult{true, 143, true, "", ""}, "tmux did not finish"},
  };
  for (const auto& c : cases) {
    FakeProcessRunner runner;
    // One result is enough, because the text "2" makes a single tmux command.
    runner.push_result(c.result);
    std::string error;
    // A null sender will do, since neither a tmux route nor a missing one gets as far as the
    // channel.
    EXPECT_FALSE(type_on_route({RouteKind::kTmux, "/run/tmux", "%3", ""}, "2", runner, nullptr, &error));
    EXPECT_EQ(error, c.error);
  }
  std::string error;
  FakeProcessRunner runner;
  // Without a route the reason is passed on as it is, with no program's name in front.
  EXPECT_FALSE(type_on_route({RouteKind::kNone, "", "", "no way in"}, "2", runner, nullptr, &error));
  EXPECT_EQ(error, "no way in");
  EXPECT_TRUE(runner.commands_ran().empty());
}

}  // namespace
}  // namespace zorvane::panel
