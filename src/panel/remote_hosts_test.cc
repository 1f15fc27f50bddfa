/*
 * Checks the remote-host code in three layers. The pure functions (destinations, quoting, argument
 * vectors, parsing) run over tables of cases, with a real /bin/sh judging the quoting. RemoteHost
 * is then driven by hand through started(), line() and ended() with made-up times, so silences and
 * retry pauses need no waiting. Last, RemoteSessions runs first without its thread, through
 * take_line() and a fake runner, and then with the real follower thread and a shell script in the
 * place of ssh. The clock given to RemoteSessions stands still, so a failed host is not tried
 * again during a test.
 */
#include "panel/remote_hosts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "common/test_support.h"
#include "common/text.h"

namespace zorvane::panel {
namespace {

using monitor::Status;

// Whole seconds added to this are exact in a double, which lets the tests compare retry times and
// pauses with plain equality.
constexpr double kT0 = 1'700'000'000.0;
// Holds neither the program's name nor "not found", so with status 255 it counts as an unreachable
// host and not as a missing program.
const std::string kRefused = "ssh: connect to host devbox port 22: Connection refused";

// A session as this machine's `tasks --json` lists it, with every field that travels.
TaskRecord waiting_record() {
  // The record with the most to lose on the way: choices with positions, a question over two
  // lines, text outside ASCII and a time with a fraction.
  TaskRecord t;
  t.task_key = "/home/me/logs/claude_1.log";
  t.tool = "claude";
  t.status = Status::kWaiting;
  t.message = "Do you want to run make test?";
  t.subtitle = "Claude · 等待确认";
  t.display_badge = "WAITING";
  t.terminal_label = "tmux";
  t.exit_code = -1;
  t.duration = "3m 12s";
  t.log_file = "/home/me/logs/claude_1.log";
  t.signal_ts = 1'700'000'123.25;
  t.can_refresh = true;
  t.detail = "Bash: make test";
  t.question = "Do you want to run make test?\nIt runs for a while.";
  t.choices = {{"1", "Yes", 1}, {"2", "Yes, and don't ask again", 2}, {"3", "No", 3}};
  return t;
}

TaskRecord done_record() {
  TaskRecord t;
  // The path holds a single quote, a command substitution, a semicolon and blanks, so it also
  // serves as the hard case for quoting.
  t.task_key = "/srv/logs/it's $(x); a b.log";
  t.tool = "mvn";
  t.status = Status::kDone;
  t.message = "BUILD SUCCESS";
  t.exit_code = 0;
  t.duration = "41s";
  t.log_file = "/srv/logs/it's $(x); a b.log";
  t.signal_ts = 0;
  t.can_refresh = false;
  // parse_remote_tasks() has to replace this with the name under which this side knows the host.
  t.host = "what-the-remote-calls-itself";
  return t;
}

std::string list_line(const std::vector<TaskRecord>& tasks) {
  Json list = Json::array();
  for (const TaskRecord& t : tasks) list.push_back(t.to_json());
  // dump() without an indent writes one line and escapes line breaks inside strings, so even the
  // two-line question fits a protocol that is cut at newlines.
  return list.dump();
}

// `t` as it reads once it came from `host`.
TaskRecord as_from(TaskRecord t, const std::string& host) {
  // Written out here rather than through remote_task_key(), so a change of the key's form shows up
  // as a failing test.
  t.host = host;
  t.task_key = host + ":" + t.log_file;
  return t;
}

// The words a POSIX shell reads from `command`, each shown between brackets.
std::string words_sh_reads(const std::string& command) {
  PosixProcessRunner runner;
  // printf repeats its format for each argument, so 'a b' 'c' prints [a b][c]. A word that was
  // split, expanded or run would change the brackets or what stands between them.
  const ProcessResult r = runner.run({"/bin/sh", "-c", "printf '[%s]' " + command});
  EXPECT_TRUE(r.ok()) << command << ": " << r.err;
  return r.out;
}

std::string bracketed(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += "[" + w + "]";
  return out;
}

// --- configuration and quoting

TEST(RemoteHosts, WhichDestinationsAreHandedToSsh) {
  // Each destination is tried twice below, directly and as a one-entry configuration list, so the
  // two ways cannot drift apart. The NUL case gives its length of 7, because a plain literal would
  // end at the NUL.
  const struct {
    std::string host;
    bool usable;
    const char* why;
  } cases[] = {
      {"devbox", true, "a name from ~/.ssh/config"},
      {"me@h", true, "user and host"},
      {"ssh://me@h:2222", true, "a URI with a port"},
      {"me@[::1]", true, "an IPv6 address"},
      {"", false, "nothing to connect to"},
      {"-oProxyCommand=x", false, "ssh would read an option and run its command"},
      {"-", false, "a lone dash"},
      {"a b", false, "a blank"},
      {"a\tb", false, "a tab"},
      {"a\nb", false, "a line break"},
      {"a\rb", false, "a carriage return"},
      {"dev\x1b[31mbox", false, "an escape sequence"},
      {"devbox\x7f", false, "DEL"},
      {std::string("dev\0box", 7), false, "a NUL byte"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> problem = ssh_destination_problem(c.host);
    EXPECT_EQ(!problem.has_value(), c.usable) << c.why;
    if (problem) {
      EXPECT_FALSE(problem->empty()) << c.why;
    }

    std::vector<std::string> problems;
    // A list with one entry, so a refusal must give no host and exactly one message.
    const std::vector<std::string> hosts = remote_hosts_from_json(Json::array({c.host}), &problems);
    if (c.usable) {
      EXPECT_EQ(hosts, std::vector<std::string>{c.host}) << c.why;
      EXPECT_TRUE(problems.empty()) << c.why;
    } else {
      EXPECT_TRUE(hosts.empty()) << c.why;
      ASSERT_EQ(problems.size(), 1u) << c.why;
      EXPECT_TRUE(problems[0].starts_with("remote_hosts: ")) << problems[0];
      EXPECT_NE(problems[0].find(*problem), std::string::npos) << c.why << ": the message says why";
      // Stripping controls must change nothing: the message repeats a name that may hold an escape
      // sequence, and it has to arrive in quoted form.
      EXPECT_EQ(text::without_terminal_controls(problems[0]), problems[0])
          << c.why << ": the message shows the name quoted, with no control character of its own";
    }
  }
}

TEST(RemoteHosts, TheHostsOfTheConfiguration) {
  // In the last case six entries give one host and five messages: a number, a null, a nested list,
  // an object, and "-x", which is a string but no destination.
  const struct {
    Json value;
    std::vector<std::string> hosts;
    std::size_t problems;
    const char* why;
  } cases[] = {
      {nullptr, {}, 0, "null: no other machine, and nothing to say"},
      {Json::array(), {}, 0, "an empty list"},
      {"devbox", {}, 1, "a string, not a list"},
      {Json{{"devbox", true}}, {}, 1, "an object"},
      {42, {}, 1, "a number"},
      {Json::array({"devbox", "me@h", "devbox", "ssh://me@h:2222", "me@h"}),
       {"devbox", "me@h", "ssh://me@h:2222"},
       0,
       "in order, each once, a repeat is no problem"},
      {Json::array({1, nullptr, Json::array({"x"}), "devbox", Json{{"host", "y"}}, "-x"}),
       {"devbox"},
       5,
       "what is no host name is left out with a message each"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> problems;
    EXPECT_EQ(remote_hosts_from_json(c.value, &problems), c.hosts) << c.why;
    EXPECT_EQ(problems.size(), c.problems) << c.why << ": " << ::testing::PrintToString(problems);
    for (const std::string& p : problems) EXPECT_TRUE(p.starts_with("remote_hosts: ")) << p;
    // The problems argument may be left out; the hosts must come out the same without it.
    EXPECT_EQ(remote_hosts_from_json(c.value), c.hosts) << c.why << ", without a place for the problems";
  }
}

TEST(RemoteHosts, AShellReadsEveryQuotedWordLiterally) {
  // Words that a shell would change if the quoting had a gap: substitutions, variables, globs, a
  // tilde, separators, an empty word, a line break, and several mixes of quotes and backslashes.
  const std::vector<std::string> words = {
      "plain",   "it's",      "''",         "'",       "$(touch pwned)", "`id`",  "a b",    "a;b",
      "a|b&c>d", "$HOME",     "${HOME}",    "*",       "~",              "\"q\"", "back\\", "line\nbreak",
      "",        "-n",        "tab\there",  "#hash",   "!bang",          "é ü ✓", "\\'",    "x'\"'\"'y",
  };
  for (const std::string& w : words) {
    const std::string quoted = shell_word(w);
    EXPECT_TRUE(quoted.starts_with('\'') && quoted.ends_with('\'')) << quoted;
    EXPECT_EQ(words_sh_reads(quoted), bracketed({w})) << quoted;
  }
  std::string all;
  // shell_word() gives at least two quotes even for an empty word, so `all` is empty just once and
  // the separators come out right.
  for (const std::string& w : words) all += (all.empty() ? "" : " ") + shell_word(w);
  EXPECT_EQ(words_sh_reads(all), bracketed(words)) << "side by side, each stays one word";
}

TEST(RemoteHosts, TheSshArgumentVector) {
  const std::vector<std::string> remote = {"zorvane", "delete", "/home/me/logs/it's $(rm -rf ~); a b.log"};
  // ssh_argv() does not check the host itself, so one that begins with a dash shows that "--"
  // keeps it from being read as an option.
  const std::vector<std::string> argv = ssh_argv("/usr/bin/ssh", "-devbox", remote);
  ASSERT_GE(argv.size(), 4u);
  EXPECT_EQ(argv.front(), "/usr/bin/ssh");
  // The tail is fixed: "--", the host, the command. With twelve elements they stand at 9, 10 and
  // 11.
  EXPECT_EQ(argv[argv.size() - 3], "--") << "nothing after the options is read as one";
  EXPECT_EQ(argv[argv.size() - 2], "-devbox");
  EXPECT_EQ(std::count(argv.begin(), argv.end(), "--"), 1);
  // Every element between the program and "--" is an "-o" and its setting.
  std::vector<std::string> settings;
  // Steps over pairs and stops before "--": with twelve elements i takes 1, 3, 5 and 7. The check
  // after the loop makes sure that no unpaired element is left.
  for (std::size_t i = 1; i + 3 < argv.size(); i += 2) {
    EXPECT_EQ(argv[i], "-o") << i;
    settings.push_back(argv[i + 1]);
  }
  EXPECT_EQ((argv.size() - 4) % 2, 0u);
  const auto has_setting = [&](const std::string& prefix) {
    return std::any_of(settings.begin(), settings.end(), [&](const std::string& s) { return s.starts_with(prefix); });
  };
  EXPECT_TRUE(std::find(settings.begin(), settings.end(), "BatchMode=yes") != settings.end())
      << "never a password prompt";
  EXPECT_TRUE(has_setting("ConnectTimeout=")) << "a time limit for the connection";
  EXPECT_TRUE(has_setting("ServerAliveInterval=")) << "keep-alives";
  // The command is a single argument; a real shell must split it back into the three words, with
  // the $(...) in the path left as text.
  EXPECT_EQ(words_sh_reads(argv.back()), bracketed(remote)) << "the remote shell reads the words as given";
}

TEST(RemoteHosts, TheReasonAOneOffRemoteCommandFailed) {
  const auto result = [](bool started, int code, bool timed_out, std::string err) {
    ProcessResult r;
    r.started = started;
    r.exit_code = code;
    r.timed_out = timed_out;
    r.err = std::move(err);
    return r;
  };
  // The first and second cases show which test wins: a start that failed is named before its words
  // are read as a missing program, and a time limit before status 143. The limit is a double of 20
  // and is printed as whole seconds.
  const struct {
    ProcessResult result;
    std::string reason;
    const char* why;
  } cases[] = {
      {result(false, -1, false, "ssh: No such file or directory"),
       "ssh cannot be started: ssh: No such file or directory",
       "ssh is missing here"},
      {result(true, 143, true, ""), "no answer from devbox within 20 s", "the time limit"},
      {result(true, 127, false, "bash: zorvane: command not found\n"),
       "zorvane is not installed on devbox, or not on the PATH of its non-interactive shells", "not installed"},
      {result(true, 255, false, "Warning: Permanently added 'devbox'.\n" + kRefused + "\n"), kRefused,
       "ssh's last words"},
      {result(true, 3, false, ""), "exit status 3", "nothing said"},
  };
  for (const auto& c : cases) EXPECT_EQ(remote_failure("devbox", c.result), c.reason) << c.why;
}

TEST(RemoteHosts, TheLastJsonObjectOfACommandsOutput) {
  // The earlier object and the noise between the two must both lose to the last object.
  EXPECT_EQ(last_json_object("Welcome to devbox\n{\"a\": 1}\nnoise\n{\"success\": true}\n"),
            (Json{{"success", true}}));
  EXPECT_EQ(last_json_object("  {\"success\": false}  "), (Json{{"success", false}})) << "blanks around";
  EXPECT_FALSE(last_json_object(""));
  // A list and a string are valid JSON but no objects, and the broken line must be passed over
  // without an exception.
  EXPECT_FALSE(last_json_object("[1, 2]\n\"text\"\n{broken\n"));
}

// --- task lists

TEST(RemoteHosts, ATaskListComesBackWithTheHostAndARemoteTaskKey) {
  // The host name contains colons and slashes of its own, so the key must be a plain joining of
  // host, colon and path.
  const std::vector<TaskRecord> sent = {waiting_record(), done_record()};
  const std::optional<std::vector<TaskRecord>> got = parse_remote_tasks(list_line(sent), "ssh://me@h:2222");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const TaskRecord want = as_from(sent[i], "ssh://me@h:2222");
    EXPECT_EQ((*got)[i].to_json(), want.to_json());
    // Compared as JSON and also with ==, so a difference that to_json() does not show would still
    // be found.
    EXPECT_TRUE((*got)[i] == want) << "every field, the choices' positions too";
    EXPECT_EQ(session_identity((*got)[i]), "ssh://me@h:2222:" + sent[i].log_file);
  }
  EXPECT_EQ((*got)[1].host, "ssh://me@h:2222") << "the host is ours to name, not the remote's";
}

TEST(RemoteHosts, RecordsWhoseLogIsNoPlainAbsolutePathAreLeftOut) {
  // The last literal is split in two because a hex escape takes in all hex digits that follow:
  // "\x9b1" would be read as one escape.
  const struct {
    std::string log_file;
    const char* why;
  } cases[] = {
      {"logs/claude_1.log", "a relative path"},
      {"./claude_1.log", "a relative path with a dot"},
      {"~/logs/claude_1.log", "a tilde the remote would expand"},
      {"/logs/\x1b[2Jclaude.log", "an escape sequence"},
      {"/logs/claude\x07.log", "BEL"},
      {"/logs/claude\n.log", "a line break"},
      {"/logs/claude\xc2\x9b" "1m.log", "a C1 control (CSI)"},
  };
  for (const auto& c : cases) {
    TaskRecord bad = done_record();
    bad.log_file = c.log_file;
    bad.task_key = c.log_file;
    // The bad record goes first, so the test also shows that reading goes on after a skipped one.
    const auto got = parse_remote_tasks(list_line({bad, waiting_record()}), "devbox");
    ASSERT_TRUE(got) << c.why;
    ASSERT_EQ(got->size(), 1u) << c.why;
    EXPECT_EQ((*got)[0].log_file, waiting_record().log_file) << c.why << ": the other record stays";
  }
}

TEST(RemoteHosts, ALineThatIsNoListGivesNothing) {
  // "Nothing" and "an empty list" are different answers: RemoteHost::line() takes the second as a
  // sign that the host is connected, so none of these lines may give it.
  const struct {
    std::string line;
    const char* why;
  } cases[] = {
      {R"({"heartbeat": 1700000000})", "a heartbeat"},
      {"Welcome to devbox! Last login: Mon", "a greeting of a start-up file"},
      {"garbage", "garbage"},
      {"", "an empty line"},
      {"[{\"log_file\": \"/l\", \"status\": \"DONE\"}", "a list cut short"},
      {"null", "null"},
      {"\"[]\"", "a string that looks like a list"},
      {"42", "a number"},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_remote_tasks(c.line, "devbox")) << c.why;
  const auto empty = parse_remote_tasks("[]", "devbox");
  ASSERT_TRUE(empty) << "an empty list is a list: the host has no sessions";
  EXPECT_TRUE(empty->empty());
  // The entries are dropped one by one and the line still counts as a list, here without sessions.
  const auto odd = parse_remote_tasks(R"([1, "x", null, {"status": "DONE"}])", "devbox");
  ASSERT_TRUE(odd) << "a list whose entries are no records";
  EXPECT_TRUE(odd->empty());
}

// --- one host

TEST(RemoteHosts, AHostConnectsWithItsFirstList) {
  // Follows one host from its creation through two lists, checking after each step what the panel
  // would show.
  RemoteHost h("devbox");
  EXPECT_EQ(h.view().state, HostState::kConnecting);
  EXPECT_FALSE(h.running());
  EXPECT_TRUE(h.due(kT0)) << "a new host is tried at once";
  h.started(kT0);
  EXPECT_TRUE(h.running());
  EXPECT_FALSE(h.due(kT0)) << "not while it runs";
  EXPECT_EQ(h.view().state, HostState::kConnecting);

  EXPECT_FALSE(h.line("Welcome to devbox", kT0 + 1)) << "a greeting is passed over";
  EXPECT_EQ(h.view().state, HostState::kConnecting);
  // The blanks in front and the carriage return at the end must be trimmed before the line is
  // parsed.
  EXPECT_TRUE(h.line("  " + list_line({waiting_record(), done_record()}) + "\r", kT0 + 1));
  HostView v = h.view();
  EXPECT_EQ(v.host, "devbox");
  EXPECT_EQ(v.state, HostState::kConnected);
  EXPECT_EQ(v.reason, "");
  EXPECT_EQ(v.lists, 1);
  ASSERT_EQ(v.tasks.size(), 2u);
  EXPECT_TRUE(v.tasks[0] == as_from(waiting_record(), "devbox"));
  // The identities are the remote keys, in the order of the list.
  EXPECT_EQ(v.known, (std::vector<std::string>{"devbox:" + waiting_record().log_file,
                                               "devbox:" + done_record().log_file}));

  EXPECT_FALSE(h.line(R"({"heartbeat": 1700000016})", kT0 + 16)) << "a heartbeat is no list";
  EXPECT_EQ(h.view().tasks.size(), 2u) << "and changes no card";
  EXPECT_TRUE(h.line(list_line({done_record()}), kT0 + 20));
  v = h.view();
  EXPECT_EQ(v.lists, 2);
  ASSERT_EQ(v.tasks.size(), 1u) << "each list replaces the last";
  EXPECT_EQ(v.known, std::vector<std::string>{"devbox:" + done_record().log_file});
}

TEST(RemoteHosts, AHostThatSaysNothingForTooLongIsSilent) {
  // A list at 10 s moves the end of patience to 55 s, and a heartbeat at 40 s moves it to 85 s, so
  // a look at 80 s finds the host alive. A line that is neither leaves it at 55 s.
  const struct {
    std::vector<std::pair<double, std::string>> lines;  // seconds after the start, line
    double at;
    bool silent;
    const char* why;
  } cases[] = {
      {{}, REMOTE_SILENCE_SECONDS - 0.1, false, "not yet"},
      {{}, REMOTE_SILENCE_SECONDS, true, "nothing since the start"},
      {{{10, "[]"}}, 10 + REMOTE_SILENCE_SECONDS - 0.1, false, "a list counts"},
      {{{10, "[]"}}, 10 + REMOTE_SILENCE_SECONDS, true, "and is measured from"},
      {{{10, "[]"}, {40, R"({"heartbeat": 1})"}}, 80, false, "a heartbeat keeps it alive"},
      {{{10, "[]"}, {40, R"({"heartbeat": 1})"}}, 40 + REMOTE_SILENCE_SECONDS, true, "until the next silence"},
      {{{10, "[]"}, {40, "Welcome"}}, 10 + REMOTE_SILENCE_SECONDS, true, "a greeting is no sign of life"},
      {{{10, "[]"}, {40, R"({"other": 1})"}}, 10 + REMOTE_SILENCE_SECONDS, true, "nor another object"},
  };
  for (const auto& c : cases) {
    RemoteHost h("devbox");
    h.started(kT0);
    for (const auto& [after, text] : c.lines) h.line(text, kT0 + after);
    EXPECT_EQ(h.silent_too_long(kT0 + c.at), c.silent) << c.why;
  }
  // Without the test of running(), a host waiting for its retry would look silent and be ended a
  // second time.
  RemoteHost ended("devbox");
  ended.started(kT0);
  ended.ended(255, kRefused, kT0 + 1);
  EXPECT_FALSE(ended.silent_too_long(kT0 + 1000)) << "a host that does not run is not silent";
}

TEST(RemoteHosts, AnUnreachableHostKeepsWhatItKnewAndSaysWhy) {
  RemoteHost h("devbox");
  h.started(kT0);
  h.line(list_line({waiting_record(), done_record()}), kT0 + 1);
  const std::vector<std::string> known = h.view().known;
  // The warning comes first and empty lines come last, so taking either the first or the very last
  // line would give the wrong reason.
  h.ended(255, "Warning: Permanently added 'devbox' (ED25519) to the list of known hosts.\n" + kRefused + "\n\n",
          kT0 + 5);
  const HostView v = h.view();
  EXPECT_EQ(v.state, HostState::kUnreachable);
  EXPECT_EQ(v.reason, kRefused) << "ssh's last line that says something";
  EXPECT_TRUE(v.tasks.empty()) << "no card of a host that cannot be seen";
  EXPECT_EQ(v.known, known) << "but what was there is remembered";
  EXPECT_EQ(v.lists, 1);
  EXPECT_FALSE(h.running());
  // The first failure waits 1 s from the end of the run at 5 s, not from its start.
  EXPECT_EQ(v.retry_at, kT0 + 6);
  EXPECT_FALSE(h.due(kT0 + 5.9));
  EXPECT_TRUE(h.due(kT0 + 6));

  RemoteHost quiet("devbox");
  quiet.started(kT0);
  quiet.ended(255, "\n  \n", kT0);
  EXPECT_EQ(quiet.view().reason, "ssh ended with exit status 255") << "nothing said: the status";
}

TEST(RemoteHosts, RetriesWaitTwiceAsLongEachTimeUpToTheLimit) {
  RemoteHost h("devbox");
  double now = kT0;
  std::vector<double> pauses;
  // Each run lasts 3 s and gives no list, so none is stable and the failures keep adding up. The
  // seventh to ninth pauses would be 64, 128 and 256 s and are cut to 60.
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(h.due(now));
    h.started(now);
    now += 3;
    h.ended(255, kRefused, now);
    pauses.push_back(h.view().retry_at - now);
    // Jumps straight to the retry time, at which due() must already say yes.
    now = h.view().retry_at;
  }
  EXPECT_EQ(pauses, (std::vector<double>{1, 2, 4, 8, 16, 32, REMOTE_RETRY_MAX_SECONDS, REMOTE_RETRY_MAX_SECONDS,
                                         REMOTE_RETRY_MAX_SECONDS}));
}

TEST(RemoteHosts, AStableConnectionStartsTheRetriesAgainFromTheShortestPause) {
  // Three failures come before the run under test. If it was stable the count restarts and the
  // pause is 1 s; if not, it is the fourth failure and the pause is 2^3 = 8 s.
  const struct {
    bool list;      // the connection gave a list
    double lasted;  // seconds from its start to its end
    double pause;   // after three failed tries before it (1, 2, 4)
    const char* why;
  } cases[] = {
      {true, REMOTE_STABLE_SECONDS, 1, "connected for long enough"},
      {true, REMOTE_STABLE_SECONDS + 600, 1, "connected for a long time"},
      {true, REMOTE_STABLE_SECONDS - 1, 8, "connected, but not for long"},
      {false, REMOTE_STABLE_SECONDS + 600, 8, "running long without a list is no connection"},
  };
  for (const auto& c : cases) {
    RemoteHost h("devbox");
    double now = kT0;
    for (int i = 0; i < 3; ++i) {
      h.started(now);
      h.ended(255, kRefused, now + 1);
      now = h.view().retry_at;
    }
    h.started(now);
    // An empty list is enough to be connected; the sessions do not matter for stability.
    if (c.list) h.line("[]", now + 1);
    h.ended(255, kRefused, now + c.lasted);
    EXPECT_EQ(h.view().retry_at - (now + c.lasted), c.pause) << c.why;
    if (c.pause != 1) continue;
    // The next failure doubles from there.
    const double next = h.view().retry_at;
    h.started(next);
    h.ended(255, kRefused, next + 1);
    EXPECT_EQ(h.view().retry_at - (next + 1), 2) << c.why;
  }
}

TEST(RemoteHosts, AHostWithoutZorvaneSaysSo) {
  // Status 127 is enough by itself. With another status the words decide, and zsh puts the
  // program's name after "not found", so the order within the line must not matter.
  const struct {
    int exit_code;
    std::string err;
    bool not_installed;
    const char* why;
  } cases[] = {
      {127, "", true, "the shell's status for a missing command"},
      {127, "bash: line 1: zorvane: command not found\n", true, "bash, with its words"},
      {1, "bash: zorvane: command not found\n", true, "bash's words alone"},
      {127, "sh: 1: zorvane: not found\n", true, "dash"},
      {1, "zsh:1: command not found: zorvane\n", true, "zsh"},
      {255, kRefused, false, "a refused connection"},
      {255, "ssh: Could not resolve hostname zorvane-box: Name or service not known", false,
       "a host whose name holds the program's"},
      {1, "sh: 1: other-tool: not found\n", false, "another program is missing"},
  };
  for (const auto& c : cases) {
    RemoteHost h("me@build.example.org");
    h.started(kT0);
    h.ended(c.exit_code, c.err, kT0 + 1);
    const HostView v = h.view();
    // For the other failures the state alone is checked here; their reasons have tests of their
    // own.
    if (!c.not_installed) {
      EXPECT_EQ(v.state, HostState::kUnreachable) << c.why;
      continue;
    }
    EXPECT_EQ(v.state, HostState::kNotInstalled) << c.why;
    EXPECT_NE(v.reason.find("zorvane"), std::string::npos) << c.why << ": " << v.reason;
    EXPECT_NE(v.reason.find("me@build.example.org"), std::string::npos) << c.why << ": names the host";
    EXPECT_EQ(v.retry_at, kT0 + 2) << c.why << ": tried again like any other failure";
  }
}

TEST(RemoteHosts, AReasonIsCleanedAndCut) {
  // The control character goes but the printable rest of the sequence stays, so "[31m" remains in
  // the reason as plain text. 500 characters are cut to 197 and three dots.
  const struct {
    std::string err;
    std::string reason;
    const char* why;
  } cases[] = {
      {"\x1b[31mssh: kaputt\x1b[0m\n", "[31mssh: kaputt[0m", "no escape character reaches the page"},
      {"ssh: \x1b]0;owned\x07title\r\n", "ssh: ]0;ownedtitle", "a title sequence and a carriage return"},
      {"  ssh: spaced out  \n", "ssh: spaced out", "trimmed"},
      {"ssh: bad\xc2\x9b" "2J byte\n", "ssh: bad2J byte", "a C1 control"},
      {std::string(500, 'x'), std::string(REMOTE_REASON_LIMIT - 3, 'x') + "...", "a long line is cut"},
  };
  for (const auto& c : cases) {
    RemoteHost h("devbox");
    h.started(kT0);
    h.ended(255, c.err, kT0);
    EXPECT_EQ(h.view().reason, c.reason) << c.why;
  }
  std::string wide;
  // 300 characters of two bytes each: a cut by bytes would leave about half as many characters, or
  // end inside one.
  for (int i = 0; i < 300; ++i) wide += "é";
  RemoteHost h("devbox");
  h.started(kT0);
  h.ended(255, wide, kT0);
  const std::string reason = h.view().reason;
  EXPECT_EQ(text::char_count(reason), REMOTE_REASON_LIMIT) << "cut by characters";
  EXPECT_EQ(text::without_terminal_controls(reason), reason) << "never inside a character";
}

TEST(RemoteHosts, ACardReplacedOrDroppedUntilTheNextList) {
  RemoteHost h("devbox");
  h.started(kT0);
  h.line(list_line({waiting_record(), done_record()}), kT0 + 1);

  TaskRecord answered = as_from(waiting_record(), "devbox");
  answered.status = Status::kRunning;
  answered.choices.clear();
  // The card is found by its task key and overwritten whole, so the cleared choices must be gone
  // too.
  h.replace(answered);
  EXPECT_TRUE(h.view().tasks[0] == answered);
  TaskRecord stranger = as_from(waiting_record(), "devbox");
  stranger.log_file = "/elsewhere.log";
  // The key is changed along with the path, because replace() compares keys and would otherwise
  // overwrite the first card.
  stranger.task_key = "devbox:/elsewhere.log";
  h.replace(stranger);
  EXPECT_EQ(h.view().tasks.size(), 2u) << "a card that is not listed is not added";

  h.drop(done_record().log_file);
  ASSERT_EQ(h.view().tasks.size(), 1u);
  EXPECT_EQ(h.view().tasks[0].log_file, waiting_record().log_file);
  // drop() takes away the card but not its identity, which stays until the next list.
  EXPECT_EQ(h.view().known.size(), 2u);
  h.drop("/not/listed.log");
  EXPECT_EQ(h.view().tasks.size(), 1u);

  // The same list again brings back both the dropped card and the old state of the answered one:
  // local changes do not outlive a list.
  h.line(list_line({waiting_record(), done_record()}), kT0 + 2);
  EXPECT_EQ(h.view().tasks.size(), 2u) << "the next list is what the host says";
  EXPECT_TRUE(h.view().tasks[0] == as_from(waiting_record(), "devbox"));
}

TEST(RemoteHosts, ThePagesLineOfAHost) {
  const struct {
    HostState state;
    const char* name;
  } names[] = {{HostState::kConnecting, "connecting"},
               {HostState::kConnected, "connected"},
               {HostState::kUnreachable, "unreachable"},
               {HostState::kNotInstalled, "not_installed"}};
  for (const auto& n : names) EXPECT_EQ(host_state_name(n.state), n.name);

  HostView v;
  v.host = "devbox";
  v.state = HostState::kConnected;
  v.tasks = {waiting_record(), done_record()};
  // Set although the host is connected, to show that retry_in goes by the state and not by this
  // time alone.
  v.retry_at = kT0 + 30;
  Json j = v.to_json(kT0);
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  // The order of the keys is part of the check; it is the order in which to_json() sets them, not
  // the alphabetical one.
  EXPECT_EQ(keys, (std::vector<std::string>{"host", "state", "reason", "sessions", "retry_in"}));
  EXPECT_EQ(j, (Json{{"host", "devbox"}, {"state", "connected"}, {"reason", ""}, {"sessions", 2}, {"retry_in", 0}}))
      << "no retry for a connected host";

  // retry_at is 30 s after kT0. At 0.5 s there are 29.5 s left, shown as 30; at 29.01 s there is
  // 0.99 s left, shown as 1; at 31 s the difference is negative and is shown as 0.
  const struct {
    HostState state;
    double now;
    long long retry_in;
    const char* why;
  } cases[] = {
      {HostState::kUnreachable, kT0, 30, "whole seconds"},
      {HostState::kUnreachable, kT0 + 0.5, 30, "rounded up"},
      {HostState::kUnreachable, kT0 + 29.01, 1, "the last second"},
      {HostState::kUnreachable, kT0 + 31, 0, "never below zero"},
      {HostState::kNotInstalled, kT0 + 10, 20, "not installed is retried too"},
      {HostState::kConnecting, kT0, 0, "connecting"},
  };
  for (const auto& c : cases) {
    v.state = c.state;
    v.reason = "why";
    v.tasks.clear();
    j = v.to_json(c.now);
    EXPECT_EQ(j["retry_in"], c.retry_in) << c.why;
    EXPECT_EQ(j["state"], host_state_name(c.state)) << c.why;
    EXPECT_EQ(j["reason"], "why");
    EXPECT_EQ(j["sessions"], 0);
  }
}

// --- all hosts

TEST(RemoteSessions, LinesTakenWithoutSshMakeCardsThatCanBeFound) {
  FakeClock clock(kT0);
  FakeProcessRunner runner;
  // start() is not called, so no thread and no ssh exist and take_line() plays the follower.
  RemoteSessions sessions({"devbox", "ssh://me@h:2222"}, clock, runner);
  EXPECT_EQ(sessions.hosts(), (std::vector<std::string>{"devbox", "ssh://me@h:2222"}));
  std::vector<HostView> views = sessions.snapshot();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].state, HostState::kConnecting);
  EXPECT_EQ(views[1].host, "ssh://me@h:2222");

  sessions.take_line("devbox", list_line({waiting_record(), done_record()}));
  sessions.take_line("nobody", list_line({waiting_record()}));
  views = sessions.snapshot();
  EXPECT_EQ(views[0].state, HostState::kConnected);
  EXPECT_EQ(views[0].tasks.size(), 2u);
  EXPECT_EQ(views[1].state, HostState::kConnecting) << "a line of an unknown host goes nowhere";
  EXPECT_TRUE(views[1].tasks.empty());

  const std::string key = "devbox:" + waiting_record().log_file;
  std::optional<RemoteSessions::Found> found = sessions.find(key);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->host, "devbox");
  EXPECT_TRUE(found->task == as_from(waiting_record(), "devbox"));
  // A key without a host in front matches no prefix, so cards of this machine cannot be taken for
  // remote ones.
  EXPECT_FALSE(sessions.find(waiting_record().log_file)) << "a local log path is no remote key";
  EXPECT_FALSE(sessions.find("ssh://me@h:2222:" + waiting_record().log_file)) << "that host listed nothing";
  EXPECT_FALSE(sessions.find("devbox:/not/listed.log"));

  // The second host's name holds a colon; its keys are still its own.
  sessions.take_line("ssh://me@h:2222", list_line({done_record()}));
  found = sessions.find("ssh://me@h:2222:" + done_record().log_file);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->host, "ssh://me@h:2222");

  // Goes through the host field of the record: sessions.replace() looks up the host by it before
  // the key is compared.
  TaskRecord answered = as_from(waiting_record(), "devbox");
  answered.status = Status::kRunning;
  sessions.replace(answered);
  EXPECT_EQ(sessions.find(key)->task.status, Status::kRunning);
  sessions.drop("devbox", waiting_record().log_file);
  EXPECT_FALSE(sessions.find(key));
  EXPECT_TRUE(sessions.find("devbox:" + done_record().log_file)) << "the other card stays";
}

TEST(RemoteSessions, ARemoteCommandRunsThroughSshWithATimeLimit) {
  FakeClock clock(kT0);
  FakeProcessRunner runner;
  runner.push_result(FakeProcessRunner::success("{\"success\": true}\n"));
  RemoteSessions::Options options;
  options.ssh = "/opt/bin/ssh";
  RemoteSessions sessions({"devbox"}, clock, runner, options);
  const std::vector<std::string> remote = {"zorvane", "delete", done_record().log_file};
  const ProcessResult result = sessions.run_on("devbox", remote);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.out, "{\"success\": true}\n");
  ASSERT_EQ(runner.commands_ran().size(), 1u);
  // Compares with ssh_argv() itself, so this checks that the program, host and words are passed
  // on; the form of the vector is tested above.
  EXPECT_EQ(runner.commands_ran()[0], ssh_argv("/opt/bin/ssh", "devbox", remote));
  ASSERT_TRUE(runner.options_given()[0].timeout_seconds);
  EXPECT_EQ(*runner.options_given()[0].timeout_seconds, REMOTE_COMMAND_TIMEOUT_SECONDS);
  EXPECT_EQ(REMOTE_COMMAND_TIMEOUT_SECONDS, 20);

  // Uses the constructor without options. It shares the runner with the first object, so its
  // command is the second one recorded.
  RemoteSessions plain({"devbox"}, clock, runner);
  plain.run_on("devbox", {"zorvane", "tasks", "--json"});
  EXPECT_EQ(runner.commands_ran()[1].front(), "ssh") << "the user's own ssh by default";
}

// An executable script in `dir` that stands in for ssh: it records its arguments and does `body`.
std::string fake_ssh(const testing::TempDir& dir, const std::string& body) {
  // The arguments are written to a temporary file and renamed before `body` runs, so once anything
  // printed by `body` is seen, the file is there and complete.
  const std::string args = dir.file("args");
  const std::string path = dir.write(
      "ssh", "#!/bin/sh\nprintf '%s\\n' \"$@\" >\"" + args + ".tmp\"\nmv \"" + args + ".tmp\" \"" + args + "\"\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// Waits (up to a deadline) until `sessions` shows its first host in a state that `ready` accepts.
std::optional<HostView> wait_for(const RemoteSessions& sessions, const std::function<bool(const HostView&)>& ready) {
  // Real time, because the clock the sessions use stands still and would never reach a deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const HostView v = sessions.snapshot()[0];
    if (ready(v)) return v;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

bool still_runs(pid_t pid) {
  const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  // The program's name stands in parentheses and may itself hold one, so the search is for the
  // last. In "123 (sh) S 1" the state letter is two places after it; Z is a process that has ended
  // but was not yet collected.
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

TEST(RemoteSessions, AFollowerReadsTheHostsListsThroughSsh) {
  testing::TempDir dir;
  testing::ScopedHome home(dir.path());
  testing::BootLogCapture boot_log;
  dir.write("list.json", list_line({waiting_record(), done_record()}) + "\n");
  // The time stands still, so nothing here depends on how long the steps take.
  FakeClock clock(kT0);
  FakeProcessRunner runner;
  RemoteSessions::Options options;
  // The script stores both process numbers before it prints the list, so they can be read once the
  // host is connected. The sleep inherits the script's streams, and `wait` keeps the script alive
  // until stop() ends it.
  options.ssh = fake_ssh(dir, "echo 'Welcome to devbox'\n"
                              "sleep 30 &\n"
                              "echo $! >\"" + dir.file("grandchild") + "\"\n"
                              "echo $$ >\"" + dir.file("pid") + "\"\n"
                              "cat \"" + dir.file("list.json") + "\"\n"
                              "echo '{\"heartbeat\": 1700000000}'\n"
                              "wait\n");
  const auto begin = std::chrono::steady_clock::now();
  pid_t ssh_pid = -1, grandchild = -1;
  {
    RemoteSessions sessions({"devbox"}, clock, runner, options);
    sessions.start();
    const std::optional<HostView> v =
        wait_for(sessions, [](const HostView& v) { return v.state == HostState::kConnected; });
    ASSERT_TRUE(v) << host_state_name(sessions.snapshot()[0].state) << " " << sessions.snapshot()[0].reason;
    ASSERT_EQ(v->tasks.size(), 2u);
    EXPECT_TRUE(v->tasks[0] == as_from(waiting_record(), "devbox"));
    EXPECT_TRUE(v->tasks[1] == as_from(done_record(), "devbox"));
    // The heartbeat after the list must not count as another one.
    EXPECT_EQ(v->lists, 1);
    ASSERT_TRUE(sessions.find("devbox:" + waiting_record().log_file));

    std::vector<std::string> expected_args = ssh_argv(options.ssh, "devbox", options.follow_command);
    // The script records "$@", which leaves out the program's own name.
    expected_args.erase(expected_args.begin());
    std::string args;
    for (const std::string& a : expected_args) args += a + "\n";
    EXPECT_EQ(testing::read_file(dir.file("args")), args);
    EXPECT_EQ(expected_args.back(), "'zorvane' 'tasks' '--json' '--follow'");

    ssh_pid = static_cast<pid_t>(std::stol(testing::read_file(dir.file("pid"))));
    grandchild = static_cast<pid_t>(std::stol(testing::read_file(dir.file("grandchild"))));
    EXPECT_TRUE(still_runs(ssh_pid));
    sessions.stop();
    EXPECT_FALSE(still_runs(ssh_pid)) << "stop() ends the follower's ssh";
    sessions.stop();  // a second time does nothing; the destructor stops once more
  }
  // Far less than the sleep's 30 s: stopping must not wait for what the script left running.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), 10.0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The grandchild is not a child of this process, so its end can only be watched for, with a
  // limit of 5 s.
  while (still_runs(grandchild) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(still_runs(grandchild)) << "and what it started";
  // Keeps a failed test from leaving the sleep behind.
  if (still_runs(grandchild)) ::kill(grandchild, SIGKILL);
  bool logged = false;
  for (const std::string& line : boot_log.lines()) logged |= line == "remote host devbox: connected";
  EXPECT_TRUE(logged) << ::testing::PrintToString(boot_log.lines());
}

TEST(RemoteSessions, AFollowerThatEndsSaysWhy) {
  const std::string key = "devbox:" + waiting_record().log_file;
  // In the third case the list is followed by "[]" without a line break. It must still be taken,
  // which gives two lists and no known identities, and the silent exit with 0 then leaves the
  // status as the reason.
  const struct {
    std::string body;  // LIST stands for the path of a file with one task list
    HostState state;
    std::string reason;
    std::vector<std::string> known;
    long long lists;
    const char* why;
  } cases[] = {
      {"cat LIST\necho 'Warning: Permanently added devbox' >&2\necho '" + kRefused + "' >&2\nexit 255\n",
       HostState::kUnreachable, kRefused, {key}, 1, "ssh gives up after a list"},
      {"echo 'bash: zorvane: command not found' >&2\nexit 127\n", HostState::kNotInstalled,
       "zorvane is not installed on devbox, or not on the PATH of its non-interactive shells "
       "(bash: zorvane: command not found)",
       {}, 0, "the remote shell finds no zorvane"},
      {"cat LIST\nprintf '[]'\nexit 0\n", HostState::kUnreachable, "ssh ended with exit status 0", {}, 2,
       "the remote command ended; its last line, without a line break, still counts"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    testing::ScopedHome home(dir.path());
    testing::BootLogCapture boot_log;
    const std::string list = dir.write("list.json", list_line({waiting_record()}) + "\n");
    std::string body = c.body;
    // The path exists only once the temporary directory does, so the placeholder is filled in
    // here, in quotes for the script's shell.
    if (const std::size_t at = body.find("LIST"); at != std::string::npos) body.replace(at, 4, "\"" + list + "\"");
    FakeClock clock(kT0);
    FakeProcessRunner runner;
    RemoteSessions::Options options;
    options.ssh = fake_ssh(dir, body);
    RemoteSessions sessions({"devbox"}, clock, runner, options);
    sessions.start();
    const std::optional<HostView> v =
        wait_for(sessions, [](const HostView& v) { return v.state != HostState::kConnecting && !v.reason.empty(); });
    ASSERT_TRUE(v) << c.why;
    EXPECT_EQ(v->state, c.state) << c.why;
    EXPECT_EQ(v->reason, c.reason) << c.why;
    EXPECT_TRUE(v->tasks.empty()) << c.why;
    EXPECT_EQ(v->known, c.known) << c.why;
    EXPECT_EQ(v->lists, c.lists) << c.why;
    EXPECT_EQ(v->retry_at, kT0 + 1) << c.why << ": the clock stands still, so it is not tried again";
    sessions.stop();
  }
}

TEST(RemoteSessions, AnSshThatCannotBeStartedLeavesTheHostUnreachable) {
  testing::TempDir dir;
  testing::ScopedHome home(dir.path());
  FakeClock clock(kT0);
  FakeProcessRunner runner;
  testing::BootLogCapture boot_log;
  RemoteSessions::Options options;
  // A path that names zorvane: still this machine's failure, not a remote without zorvane.
  options.ssh = dir.file("zorvane-tools/no-such-ssh");
  RemoteSessions sessions({"devbox"}, clock, runner, options);
  sessions.start();
  const std::optional<HostView> v = wait_for(sessions, [](const HostView& v) {
    // Accepts both failed states, so a wrong one is reported by the check below and not as a
    // timeout.
    return v.state == HostState::kUnreachable || v.state == HostState::kNotInstalled;
  });
  ASSERT_TRUE(v);
  EXPECT_EQ(v->state, HostState::kUnreachable);
  EXPECT_TRUE(v->reason.starts_with("ssh cannot be started: ")) << v->reason;
  EXPECT_NE(v->reason.find("zorvane-tools/no-such-ssh"), std::string::npos) << v->reason;
  // A start that failed here waits like a first failed connection, 1 s.
  EXPECT_EQ(v->retry_at, kT0 + 1);
}

TEST(RemoteSessions, NoHostsNoFollower) {
  FakeClock clock(kT0);
  FakeProcessRunner runner;
  RemoteSessions sessions({}, clock, runner);
  // Returns before making the pipe or the thread, so the destructor's stop() has nothing to join
  // or close.
  sessions.start();
  EXPECT_TRUE(sessions.snapshot().empty());
  EXPECT_FALSE(sessions.find("devbox:/l.log"));
}

}  // namespace
}  // namespace zorvane::panel
