#include "focus/focus_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <thread>

#include "common/test_support.h"

namespace zorvane::focus {
namespace {

using Argv = std::vector<std::string>;

ProcessResult ok(std::string out = "") { return FakeProcessRunner::success(std::move(out)); }

// Orders are compared by name because the lists come from separate calls, so their pointers need
// not be equal.
std::vector<std::string> names_of(const std::vector<AdapterPtr>& adapters) {
  std::vector<std::string> names;
  for (const auto& adapter : adapters) names.push_back(adapter->name());
  return names;
}

// The order counts as much as the names: this is both the priority order of the macOS list and the
// order expected when no adapter matches a record.
const std::vector<std::string> kAllNames = {"iTerm2",   "Terminal", "WezTerm", "Warp",   "AndroidStudio", "Cursor",
                                            "Windsurf", "Trae",     "VSCodeInsiders", "VSCodium", "VSCode"};

// A service with exactly these adapters; its runner would serve only the system's own adapters.
FakeProcessRunner no_programs;
// Pass at least one adapter that is not null, otherwise the service would take the system's own
// list instead.
TerminalFocusService with_adapters(std::vector<AdapterPtr> adapters) {
  return TerminalFocusService(std::move(adapters), no_programs);
}

// An adapter whose behaviour a test chooses.
class ScriptedAdapter final : public PlainAdapter {
 public:
  // kThrow raises a std::exception, whose text can be reported; kThrowOther raises an int, which
  // carries no text and so needs a catch-all in the service.
  enum class Outcome { kSucceed, kFail, kThrow, kThrowOther };
  ScriptedAdapter(std::string name, bool matches, Outcome outcome, std::vector<std::string>* calls)
      : name_(std::move(name)), matches_(matches), outcome_(outcome), calls_(calls) {}
  const std::string& name() const override { return name_; }
  bool match(const SessionMeta&) const override { return matches_; }
  bool bring_forward(const SessionMeta&) const override {
    // Recorded before the outcome is chosen, so an adapter that throws still shows up as called.
    calls_->push_back(name_);
    switch (outcome_) {
      case Outcome::kSucceed: return true;
      case Outcome::kFail: return false;
      case Outcome::kThrow: throw std::runtime_error("osascript exploded");
      case Outcome::kThrowOther: throw 42;
    }
    // The four enumerators all leave the switch above, but an enum may hold other values, so the
    // function still needs a return here.
    return false;
  }

 private:
  std::string name_;
  bool matches_;
  Outcome outcome_;
  // Owned by the test, which must keep it alive as long as the adapter. It has no lock, so these
  // adapters suit single-threaded tests.
  std::vector<std::string>* calls_;
};

// An absent list, an empty list and a list holding just a null pointer must all end in the same
// system order. A list with one real adapter is taken as it is, with nothing added.
TEST(TerminalFocusService, TakesTheDefaultOrderWithoutAdapters) {
  FakeProcessRunner runner;
  const std::vector<std::string> system_order = names_of(default_adapters(runner));
  EXPECT_EQ(names_of(TerminalFocusService(runner).adapters()), system_order);
  EXPECT_EQ(names_of(TerminalFocusService({}, runner).adapters()), system_order);
  EXPECT_EQ(names_of(TerminalFocusService({nullptr}, runner).adapters()), system_order);
  // On either system tmux comes first: it only selects the pane and hands on to the terminal.
  ASSERT_FALSE(system_order.empty());
  EXPECT_EQ(system_order.front(), "tmux");
  EXPECT_EQ(names_of(macos_adapters(runner)), kAllNames);
  std::vector<std::string> calls;
  const TerminalFocusService custom({std::make_shared<ScriptedAdapter>("One", true, ScriptedAdapter::Outcome::kFail, &calls)},
                                    runner);
  EXPECT_EQ(names_of(custom.adapters()), (std::vector<std::string>{"One"}));
}

// Five fields are filled in, yet none of them lets the service try anything. The result must match
// that of an empty record, and the empty command list shows that the refusal comes before any
// adapter acts.
TEST(TerminalFocusService, ARecordThatTellsNothingRunsNothing) {
  FakeProcessRunner runner;
  const TerminalFocusService service(macos_adapters(runner), runner);
  SessionMeta meta;
  meta.vscode_cwd = "/Users/me/project";
  meta.shell_pid = "4242";
  meta.shell_ppid = "4241";
  meta.term_program_version = "3.5";
  meta.idea_initial_directory = "/Users/me";
  EXPECT_EQ(service.focus(meta), (FocusResult{false, "", "missing tty/meta"}));
  EXPECT_EQ(service.focus(SessionMeta{}), (FocusResult{false, "", "missing tty/meta"}));
  EXPECT_TRUE(runner.commands_ran().empty());
}

// Sets one field at a time to show that it gets past the "missing tty/meta" answer by itself.
TEST(TerminalFocusService, EachOfTheSixteenFieldsIsEnoughToTry) {
  const std::vector<std::string> fields = {"tty",
                                           "term_program",
                                           "wezterm_pane_id",
                                           "warp_session_id",
                                           "vscode_pid",
                                           "vscode_ipc_hook_cli",
                                           "vscode_git_askpass_main",
                                           "vscode_git_askpass_node",
                                           "vscode_git_ipc_handle",
                                           "vscode_injection",
                                           "cursor_trace_id",
                                           "terminal_emulator",
                                           "jetbrains_ide_name",
                                           "jetbrains_ide_product",
                                           "android_studio_version",
                                           "cwd"};
  for (const auto& field : fields) {
    std::vector<std::string> calls;
    // The adapter matches nothing, so it is reached through the rule that all adapters are tried
    // when none matches. Its entry in `calls` proves that the field was enough.
    const TerminalFocusService service = with_adapters(
        {std::make_shared<ScriptedAdapter>("Only", false, ScriptedAdapter::Outcome::kFail, &calls)});
    // A fresh record in each round, so no field from an earlier round can help.
    SessionMeta meta;
    *meta.field(field) = "x";
    EXPECT_EQ(service.focus(meta), (FocusResult{false, "", "Only: not matched"})) << field;
    EXPECT_EQ(calls, (std::vector<std::string>{"Only"})) << field;
  }
}

// Terminal matches by its program name and goes first; the device then adds iTerm2. Terminal is a
// device search too, but it has matched already and must not be listed or run twice.
TEST(TerminalFocusService, TerminalSessionWithADeviceFallsBackToITerm2) {
  FakeProcessRunner runner;
  // The program runs well and prints "false": the script found no such device, which the adapter
  // reports as not matched and not as an error.
  runner.set_responder([](const Argv&, const ProcessOptions&) { return ok("false"); });
  const TerminalFocusService service(macos_adapters(runner), runner);
  SessionMeta meta;
  meta.term_program = "Apple_Terminal";
  meta.tty = "/dev/ttys003";
  EXPECT_EQ(names_of(service._resolve_order(meta)), (std::vector<std::string>{"Terminal", "iTerm2"}));
  EXPECT_EQ(service.focus(meta), (FocusResult{false, "", "Terminal: not matched; iTerm2: not matched"}));
  const auto ran = runner.commands_ran();
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0], (Argv{"osascript", "-e", _terminal_focus_script("/dev/ttys003")}));
  EXPECT_EQ(ran[1], (Argv{"osascript", "-e", _iterm2_focus_script("/dev/ttys003")}));
}

TEST(TerminalFocusService, OrdersOfTheExampleSessions) {
  FakeProcessRunner runner;
  const TerminalFocusService service(macos_adapters(runner), runner);

  SessionMeta vscode;
  vscode.term_program = "vscode";
  vscode.tty = "/dev/ttys010";
  // The one matching editor comes first, then both device searches, because the record has a
  // device.
  EXPECT_EQ(names_of(service._resolve_order(vscode)), (std::vector<std::string>{"VSCode", "iTerm2", "Terminal"}));

  SessionMeta wezterm;
  wezterm.wezterm_pane_id = "5";
  // No device here, so nothing follows the match.
  EXPECT_EQ(names_of(service._resolve_order(wezterm)), (std::vector<std::string>{"WezTerm"}));

  SessionMeta iterm;
  iterm.term_program = "iTerm.app";
  iterm.tty = "/dev/ttys001";
  EXPECT_EQ(names_of(service._resolve_order(iterm)), (std::vector<std::string>{"iTerm2", "Terminal"}));

  // Matches two adapters at once. The result follows the adapter list, not the record: WezTerm
  // stands before Warp there, although term_program names Warp.
  SessionMeta warp_and_wezterm;
  warp_and_wezterm.term_program = "WarpTerminal";
  warp_and_wezterm.wezterm_pane_id = "1";
  warp_and_wezterm.tty = "/dev/ttys002";
  EXPECT_EQ(names_of(service._resolve_order(warp_and_wezterm)),
            (std::vector<std::string>{"WezTerm", "Warp", "iTerm2", "Terminal"}));

  // The JetBrains emulator keeps VSCode from matching even though term_program says "vscode". With
  // no match and no device, the whole list comes back.
  SessionMeta jetbrains;
  jetbrains.terminal_emulator = "JetBrains-JediTerm";
  jetbrains.term_program = "vscode";
  EXPECT_EQ(names_of(service._resolve_order(jetbrains)), kAllNames);

  // A device alone matches no adapter, so the answer is the full list and not just the two device
  // searches.
  EXPECT_EQ(names_of(service._resolve_order(SessionMeta{}.with_tty("/dev/ttys009"))), kAllNames);
  // Working out an order must not start a program.
  EXPECT_TRUE(runner.commands_ran().empty());
}

// The blanks around the device are trimmed before use, as the scripts checked at the end show.
// Each of the eleven adapters leaves its own entry in the reason, in list order.
TEST(TerminalFocusService, ADeviceAloneTriesAllElevenAndListsThemAll) {
  FakeProcessRunner runner;  // nothing can be started
  const TerminalFocusService service(macos_adapters(runner), runner);
  const FocusResult result = service.focus_by_tty(" /dev/ttys009\n");
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.provider, "");
  EXPECT_EQ(result.reason,
            "iTerm2: not matched; Terminal: not matched; WezTerm: not matched; Warp: not matched; "
            "AndroidStudio: not matched; Cursor: not matched; Windsurf: not matched; Trae: not matched; "
            "VSCodeInsiders: not matched; VSCodium: not matched; VSCode: not matched");
  const auto ran = runner.commands_ran();
  ASSERT_FALSE(ran.empty());
  EXPECT_EQ(ran[0], (Argv{"osascript", "-e", _iterm2_focus_script("/dev/ttys009")}));
  EXPECT_EQ(ran[1], (Argv{"osascript", "-e", _terminal_focus_script("/dev/ttys009")}));
}

TEST(TerminalFocusService, TheFirstAdapterWhoseActionSucceedsWins) {
  FakeProcessRunner runner;
  // Just the activation of WezTerm by name succeeds; any other command prints "false". The size
  // check comes first so that argv[2] is read only when it exists.
  runner.set_responder([](const Argv& argv, const ProcessOptions&) {
    if (argv.size() == 3 && argv[2] == "tell application \"WezTerm\" to activate") return ok();
    return ok("false");
  });
  const TerminalFocusService service(macos_adapters(runner), runner);
  EXPECT_EQ(service.focus_by_tty("/dev/ttys009"), (FocusResult{true, "WezTerm", ""}));
  // Three commands: the iTerm2 search, the Terminal search and the WezTerm activation. Warp and
  // the adapters after it are not asked once one has succeeded.
  EXPECT_EQ(runner.commands_ran().size(), 3u);
}

// An exception ends one adapter's attempt, not the whole call: A and B throw, and C still gets its
// turn.
TEST(TerminalFocusService, AnAdapterErrorBecomesPartOfTheReason) {
  std::vector<std::string> calls;
  using O = ScriptedAdapter::Outcome;
  const TerminalFocusService failing = with_adapters({std::make_shared<ScriptedAdapter>("A", true, O::kThrow, &calls),
                                      std::make_shared<ScriptedAdapter>("B", true, O::kThrowOther, &calls),
                                      std::make_shared<ScriptedAdapter>("C", true, O::kFail, &calls)});
  // The folder is there to make the record count as telling something; the scripted adapters don't
  // read it.
  SessionMeta meta;
  meta.cwd = "/tmp";
  EXPECT_EQ(failing.focus(meta), (FocusResult{false, "", "A: osascript exploded; B: unknown error; C: not matched"}));
  EXPECT_EQ(calls, (std::vector<std::string>{"A", "B", "C"}));

  // The next service writes into the same list, so the earlier entries have to go first.
  calls.clear();
  const TerminalFocusService recovering = with_adapters({std::make_shared<ScriptedAdapter>("A", true, O::kThrow, &calls),
                                         std::make_shared<ScriptedAdapter>("B", true, O::kSucceed, &calls),
                                         std::make_shared<ScriptedAdapter>("C", true, O::kSucceed, &calls)});
  // A success carries an empty reason, although A failed before B succeeded. C would succeed too
  // but is not reached.
  EXPECT_EQ(recovering.focus(meta), (FocusResult{true, "B", ""}));
  EXPECT_EQ(calls, (std::vector<std::string>{"A", "B"}));
}

// Any adapter called "iTerm2" or "Terminal" serves as a device search, whatever its class. Mine
// matches and goes first; the two searches follow in the order of this list, so Terminal precedes
// iTerm2 here, the reverse of the macOS list. Other neither matches nor has such a name and is
// left out.
TEST(TerminalFocusService, CustomAdaptersKeepTheirOrderAndTheDeviceFallbackGoesByName) {
  std::vector<std::string> calls;
  using O = ScriptedAdapter::Outcome;
  const TerminalFocusService service = with_adapters({std::make_shared<ScriptedAdapter>("Terminal", false, O::kFail, &calls),
                                      std::make_shared<ScriptedAdapter>("Mine", true, O::kFail, &calls),
                                      std::make_shared<ScriptedAdapter>("Other", false, O::kFail, &calls),
                                      std::make_shared<ScriptedAdapter>("iTerm2", false, O::kFail, &calls)});
  SessionMeta meta;
  meta.tty = "/dev/ttys001";
  EXPECT_EQ(names_of(service._resolve_order(meta)), (std::vector<std::string>{"Mine", "Terminal", "iTerm2"}));
  // Without the device the two searches drop out. The folder set next keeps the record from
  // counting as empty.
  meta.tty.clear();
  meta.cwd = "/tmp";
  EXPECT_EQ(names_of(service._resolve_order(meta)), (std::vector<std::string>{"Mine"}));
  EXPECT_EQ(service.focus(meta), (FocusResult{false, "", "Mine: not matched"}));
}

TEST(TerminalFocusService, FocusByTtyNeedsADevice) {
  FakeProcessRunner runner;
  const TerminalFocusService service(macos_adapters(runner), runner);
  EXPECT_EQ(service.focus_by_tty(""), (FocusResult{false, "", "empty tty"}));
  // The last character is the ideographic space U+3000, so trimming has to know Unicode blanks and
  // not just the ASCII ones.
  EXPECT_EQ(service.focus_by_tty(" \t\n\u3000"), (FocusResult{false, "", "empty tty"}));
  EXPECT_TRUE(runner.commands_ran().empty());
}

// The mapping mixes padded strings, a number, a boolean and an unknown key. Each way of calling
// gets its own runner, so that the commands can be compared as well as the results: a device
// trimmed in one path and not in the other would give different scripts.
TEST(TerminalFocusService, AMappingIsTheRecordBuiltFromIt) {
  const Json mapping = {{"term_program", " iTerm.app "}, {"tty", "/dev/ttys003\n"}, {"shell_pid", 0},
                        {"cwd", false},                  {"not_a_field", "x"}};
  FakeProcessRunner by_mapping;
  FakeProcessRunner by_record;
  by_mapping.set_responder([](const Argv&, const ProcessOptions&) { return ok("false"); });
  by_record.set_responder([](const Argv&, const ProcessOptions&) { return ok("false"); });
  const FocusResult from_mapping = TerminalFocusService(macos_adapters(by_mapping), by_mapping).focus(mapping);
  const FocusResult from_record = TerminalFocusService(macos_adapters(by_record), by_record).focus(SessionMeta::from_mapping(mapping));
  EXPECT_EQ(from_mapping, from_record);
  EXPECT_EQ(from_mapping, (FocusResult{false, "", "iTerm2: not matched; Terminal: not matched"}));
  EXPECT_EQ(by_mapping.commands_ran(), by_record.commands_ran());
  // A null value and an array are not mappings. Both must end like an empty record and not in an
  // exception.
  EXPECT_EQ(TerminalFocusService(macos_adapters(by_mapping), by_mapping).focus(Json()), (FocusResult{false, "", "missing tty/meta"}));
  EXPECT_EQ(TerminalFocusService(macos_adapters(by_mapping), by_mapping).focus(Json::array({"tty"})), (FocusResult{false, "", "missing tty/meta"}));
}

TEST(TerminalFocusService, SuccessNamesTheProvider) {
  FakeProcessRunner runner;
  // A single queued answer is enough, since iTerm2 matches, goes first and reads "true" as
  // success.
  runner.push_result(ok("true"));
  const TerminalFocusService service(macos_adapters(runner), runner);
  SessionMeta meta;
  meta.term_program = "iTerm.app";
  meta.tty = "/dev/ttys003";
  const FocusResult result = service.focus(meta);
  EXPECT_EQ(result, (FocusResult{true, "iTerm2", ""}));
  // Compares the serialized text too, so the order of the keys and the empty reason are part of
  // what is checked.
  EXPECT_EQ(json_line(result.to_json()), R"({"success": true, "provider": "iTerm2", "reason": ""})");
}

// One const service and one runner are shared by eight threads, each asking for its own device.
TEST(TerminalFocusService, ServesSeveralThreadsAtOnce) {
  FakeProcessRunner runner;
  runner.set_responder([](const Argv&, const ProcessOptions&) { return ok("false"); });
  const TerminalFocusService service(macos_adapters(runner), runner);
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates under them.
  std::vector<FocusResult> results(8);
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = service.focus_by_tty("/dev/ttys00" + std::to_string(i)); });
  // The results may be read only after the join, which orders the writes of the threads before the
  // checks below.
  for (auto& t : threads) t.join();
  // Both device searches answer false; activating WezTerm by name then succeeds.
  for (const auto& r : results) EXPECT_EQ(r, (FocusResult{true, "WezTerm", ""}));
  // Two searches and one activation per call: 3 * 8 = 24 commands, none lost or doubled.
  EXPECT_EQ(runner.commands_ran().size(), 3 * results.size());
}

}  // namespace
}  // namespace zorvane::focus

namespace zorvane::focus {
namespace {

// An adapter that selects inside a host: it succeeds and hands on `host`, or fails with `why`.
class HandingOnAdapter final : public TerminalAdapter {
 public:
  // An empty `host` makes the attempt fail with `why`; with a host, `why` is not used.
  HandingOnAdapter(std::string name, std::optional<SessionMeta> host, std::string why, std::vector<std::string>* calls)
      : name_(std::move(name)), host_(std::move(host)), why_(std::move(why)), calls_(calls) {}
  const std::string& name() const override { return name_; }
  // Looks at the pane alone, so a test record needs no other tmux field.
  bool match(const SessionMeta& meta) const override { return !meta.tmux_pane.empty(); }
  Attempt attempt(const SessionMeta&) const override {
    calls_->push_back(name_);
    if (!host_) return {false, why_, std::nullopt};
    return {true, "", host_};
  }

 private:
  std::string name_;
  std::optional<SessionMeta> host_;
  std::string why_;
  std::vector<std::string>* calls_;
};

// Matches only records whose device is `tty`, and succeeds or fails as told.
class DeviceAdapter final : public PlainAdapter {
 public:
  DeviceAdapter(std::string name, std::string tty, bool succeeds, std::vector<std::string>* calls)
      : name_(std::move(name)), tty_(std::move(tty)), succeeds_(succeeds), calls_(calls) {}
  const std::string& name() const override { return name_; }
  bool match(const SessionMeta& meta) const override { return meta.tty == tty_; }
  bool bring_forward(const SessionMeta& meta) const override {
    // The device is recorded with the name to show which record the adapter was given: the
    // session's own or the one handed on.
    calls_->push_back(name_ + "@" + meta.tty);
    return succeeds_;
  }

 private:
  std::string name_;
  std::string tty_;
  bool succeeds_;
  std::vector<std::string>* calls_;
};

// Its device differs from the one in client_terminal(), so that an entry in `calls` tells the two
// records apart.
SessionMeta in_tmux() {
  SessionMeta meta;
  meta.tty = "/dev/pts/7";  // the pane's device
  meta.tmux_pane = "%3";
  return meta;
}

SessionMeta client_terminal() {
  SessionMeta host;
  host.tty = "/dev/pts/2";  // the device of the tmux client
  return host;
}

// PaneTerm matches the session's own record, stands before ClientTerm and would succeed if asked.
// Its absence from `calls` shows that the hand-over replaces the record.
TEST(HandingOn, TheHostsAdapterRaisesTheTerminalAndBothAreNamed) {
  std::vector<std::string> calls;
  const TerminalFocusService service = with_adapters({
      std::make_shared<HandingOnAdapter>("tmux", client_terminal(), "", &calls),
      std::make_shared<DeviceAdapter>("PaneTerm", "/dev/pts/7", true, &calls),
      std::make_shared<DeviceAdapter>("ClientTerm", "/dev/pts/2", true, &calls),
  });
  EXPECT_EQ(service.focus(in_tmux()), (FocusResult{true, "tmux+ClientTerm", ""}));
  // The pane's own device is not the window to raise: after the hand-over only the host counts.
  EXPECT_EQ(calls, (std::vector<std::string>{"tmux", "ClientTerm@/dev/pts/2"}));
}

// Once the selection has worked the call is a success, whatever happens to the terminal; the
// reason then lists the host adapters that failed and is empty when there was none to try.
TEST(HandingOn, TheSelectionAloneSucceedsAndSaysWhyNothingWasRaised) {
  struct Case {
    std::vector<bool> host_adapters_succeed;
    std::string reason;
    const char* why;
  };
  const std::vector<Case> cases = {
      {{}, "", "no adapter matches the host: nothing else is tried, not all adapters"},
      {{false}, "ClientTerm0: not matched", "the host's adapter fails"},
      {{false, false}, "ClientTerm0: not matched; ClientTerm1: not matched", "every host adapter is tried in order"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> calls;
    // Elsewhere matches neither record and would succeed if it were tried, so a fallback to all
    // adapters would change the provider to "tmux+Elsewhere" and fail the test.
    std::vector<AdapterPtr> adapters = {std::make_shared<HandingOnAdapter>("tmux", client_terminal(), "", &calls),
                                        std::make_shared<DeviceAdapter>("Elsewhere", "/dev/pts/9", true, &calls)};
    for (std::size_t i = 0; i < c.host_adapters_succeed.size(); ++i)
      adapters.push_back(std::make_shared<DeviceAdapter>("ClientTerm" + std::to_string(i), "/dev/pts/2",
                                                         c.host_adapters_succeed[i], &calls));
    const TerminalFocusService service = with_adapters(adapters);
    EXPECT_EQ(service.focus(in_tmux()), (FocusResult{true, "tmux", c.reason})) << c.why;
    EXPECT_EQ(calls.front(), "tmux") << c.why;
    // If it had been called it would have recorded the host's device, hence this spelling.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Elsewhere@/dev/pts/2"), 0) << c.why;
  }
}

// Without a hand-over the session's own record stays in force, so PaneTerm is called with the
// pane's device. An adapter that gives a reason has it quoted in place of "not matched".
TEST(HandingOn, AFailedSelectionGivesItsReasonAndTheOthersAreStillTried) {
  std::vector<std::string> calls;
  const TerminalFocusService service = with_adapters({
      std::make_shared<HandingOnAdapter>("tmux", std::nullopt, "pane %3 not found on /tmp/s", &calls),
      std::make_shared<DeviceAdapter>("PaneTerm", "/dev/pts/7", false, &calls),
  });
  EXPECT_EQ(service.focus(in_tmux()), (FocusResult{false, "", "tmux: pane %3 not found on /tmp/s; PaneTerm: not matched"}));
  EXPECT_EQ(calls, (std::vector<std::string>{"tmux", "PaneTerm@/dev/pts/7"}));
}

// The adapter's device "/dev/none" fits neither record, so it cannot match. It is reached through
// its name alone, because the host's record has a device.
TEST(HandingOn, AHostWithADeviceStillGetsTheDeviceSearches) {
  std::vector<std::string> calls;
  const TerminalFocusService service = with_adapters({
      std::make_shared<HandingOnAdapter>("tmux", client_terminal(), "", &calls),
      std::make_shared<DeviceAdapter>("iTerm2", "/dev/none", true, &calls),
  });
  EXPECT_EQ(service.focus(in_tmux()), (FocusResult{true, "tmux+iTerm2", ""}));
  EXPECT_EQ(calls, (std::vector<std::string>{"tmux", "iTerm2@/dev/pts/2"}));
}

}  // namespace
}  // namespace zorvane::focus
