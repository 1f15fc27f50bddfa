// One panel poll without notifications: the eight cards of a log directory of eight representative
// session logs (prompts, summaries, busy output, build results, an ended session), built by one
// long-lived TaskCards as the panel keeps it between polls.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "common/clock.h"
#include "common/process_probe.h"
#include "monitor/analyzer.h"
#include "panel/task_cards.h"
#include "desktop/headless_desktop.h"
#include "desktop/shell.h"
#include "focus/focus_service.h"
#include "panel/api.h"
#include "panel/claude_integration.h"
#include "panel/page_server.h"
#include "panel/remote_hosts.h"
#include "panel/settings.h"
#include "config/config_loader.h"
#include "common/file_util.h"
#include "parsers/analyzer_factory.h"

namespace {

using zorvane::panel::TaskCards;

std::string numbered(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line + " " + std::to_string(i) + "\r\n";
  return out;
}

// The log folder, made once. The process's HOME and configuration home move to a folder of their
// own first: reading recent session lines loads the process-wide configuration, which must not
// touch the user's own files.
const std::string& log_dir() {
  static const std::string dir = [] {
    std::string root = (std::filesystem::temp_directory_path() / "zorvane-cards-bench-XXXXXX").string();
    if (::mkdtemp(root.data()) == nullptr) std::abort();
    std::filesystem::create_directories(root + "/home");
    std::filesystem::create_directories(root + "/logs");
    ::setenv("HOME", (root + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/home/.config").c_str(), 1);
    ::setenv("QUELBY_DIR", (root + "/logs").c_str(), 1);
    ::setenv("ZORVANE_BOOT_LOG", (root + "/boot.log").c_str(), 1);
    const std::string logs = root + "/logs";
    // Live shells: this process's own PID, so the dead-shell rule probes and lets them be.
    const std::string pid = std::to_string(::getpid());
    auto write = [&](const std::string& tool, int n, const std::string& content) {
      std::ofstream(logs + "/" + tool + "_1736000000_" + pid + "_b" + std::to_string(n) + ".log", std::ios::binary)
          << content;
    };
    const std::string meta_iterm = "--- MONITOR_META term_program: iTerm.app ---\n--- MONITOR_META tty: ttys003 ---\n";
    const std::string meta_vscode =
        "--- MONITOR_META term_program: vscode ---\n"
        "--- MONITOR_META vscode_git_askpass_main: /Applications/Cursor.app/Contents/Resources/app/askpass-main.js ---\n";
    write("claude", 1,
          "--- MONITOR_START: claude | 2025-01-01 10:00:00 ---\n" + meta_iterm +
              numbered("\x1b[38;5;174m⏺\x1b[39m Reading src/main.cc and planning the edit", 60) +
              "\x1b[1mDo you want to make this edit to main.cc?\x1b[0m\r\n\x1b[36m❯ 1. Yes\x1b[0m\r\n"
              "  2. Yes, and don't ask again this session\r\n  3. No, and tell Claude what to do differently (esc)\r\n");
    write("claude", 2,
          "--- MONITOR_START: claude | 2025-01-01 10:00:00 ---\n" + meta_vscode + numbered("Updated the parser and its tests", 60) +
              "Total cost:            $0.1234\r\nTotal duration (API):  1m 2.3s\r\nTotal duration (wall): 3m 4.5s\r\n"
              "Total code changes:    42 lines added, 7 lines removed\r\n");
    write("codex", 3,
          "--- MONITOR_START: codex | 2025-01-01 10:00:00 ---\n" + meta_iterm +
              numbered("\x1b[2m•\x1b[0m Ran cargo test -p core -- --nocapture", 60) +
              "\x1b[1m• Working\x1b[0m(12s • esc to interrupt)\r\n");
    write("codex", 4,
          "--- MONITOR_START: codex | 2025-01-01 10:00:00 ---\n" + numbered("• Edited src/lib.rs (+12 -3)", 50) +
              "Would you like to run the following command?\r\n  $ cargo build\r\n› 1. Yes, proceed\r\n  2. No\r\n");
    write("gemini", 5,
          "--- MONITOR_START: gemini | 2025-01-01 10:00:00 ---\n" + numbered("✦ Generating the summary of the module", 60) +
              "Here is what changed.\r\ngemini > ");
    write("maven", 6,
          "--- MONITOR_START: mvn | 2025-01-01 10:00:00 ---\n" +
              numbered("[INFO] Compiling 12 source files to /work/target/classes", 80) +
              "[INFO] BUILD SUCCESS\r\n[INFO] Total time:  4.321 s\r\n");
    write("gradle", 7,
          "--- MONITOR_START: gradle | 2025-01-01 10:00:00 ---\n" + numbered("> Task :app:compileJava", 60) +
              "BUILD SUCCESSFUL in 12s\r\n--- MONITOR_END: 0 | 2025-01-01 10:02:03 ---\n");
    write("claude", 8,
          "--- MONITOR_START: claude | 2025-01-01 10:00:00 ---\n" + meta_vscode +
              numbered("\x1b[38;5;174m⏺\x1b[39m Bash(npm test) running the suite", 70));
    return logs;
  }();
  return dir;
}

// The analyzer as a command builds it, over the configuration of the benchmark's HOME.
std::unique_ptr<zorvane::monitor::Analyzer> command_analyzer() {
  static const zorvane::ConfigLoader config(zorvane::files::home_dir(), &std::cerr);
  return zorvane::parsers::make_analyzer(config);
}

void BM_BuildEightCards(benchmark::State& state) {
  const std::string& dir = log_dir();
  // The analyzer as the panel builds it: with the Codex and Claude stages, and the same screen of
  // each log that the holds read.
  const auto analyzer = command_analyzer();
  zorvane::panel::SessionBook book(analyzer.get());
  TaskCards cards(book, *analyzer, zorvane::default_process_probe(), zorvane::SystemClock::instance());
  for (auto _ : state) {
    auto tasks = cards.build_tasks(dir, "zh-CN");
    if (tasks.size() != 8) state.SkipWithError("expected 8 cards");
    benchmark::DoNotOptimize(tasks);
  }
}
BENCHMARK(BM_BuildEightCards)->Unit(benchmark::kMicrosecond);

// The analyzer's share of the same poll: the eight newest logs analyzed and nothing else.
void BM_AnalyzeEightLogs(benchmark::State& state) {
  const auto logs = zorvane::panel::_select_newest_logs(log_dir());
  const auto analyzer = command_analyzer();
  for (auto _ : state)
    for (const auto& path : logs) benchmark::DoNotOptimize(analyzer->analyze_log(path));
}
BENCHMARK(BM_AnalyzeEightLogs)->Unit(benchmark::kMicrosecond);

// The same poll as the page makes it: POST /api/get_tasks through the page bridge over loopback,
// with a new connection each time (the server closes it after every answer), the notification
// check and the icon update included. Compare with BM_BuildEightCards of the same run.
void BM_BridgeGetTasksEightLogs(benchmark::State& state) {
  const std::string& dir = log_dir();
  const std::string home = std::getenv("HOME");
  zorvane::desktop::HeadlessDesktop desktop;
  zorvane::desktop::DesktopShell shell(desktop, home, zorvane::SystemClock::instance(), std::cout);
  zorvane::panel::SettingsStore settings(home + "/panel-settings.json");
  zorvane::FakeProcessRunner runner;
  std::ostringstream quiet;
  zorvane::panel::ClaudeIntegration claude(runner, zorvane::SystemClock::instance(), {"", "", ""}, dir, quiet);
  zorvane::focus::TerminalFocusService focus_service(std::vector<zorvane::focus::AdapterPtr>{}, runner);
  const auto analyzer = command_analyzer();
  zorvane::panel::Api api(zorvane::panel::Api::Services{dir, *analyzer,
                                                        zorvane::default_process_probe(), zorvane::SystemClock::instance(),
                                                        shell, settings, claude, focus_service, runner, false, {}});
  zorvane::panel::PageServer server(zorvane::panel::PageServerSettings{"0", "bench-token"}, api, home + "/panel.html");
  std::string error;
  if (!server.start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  if (state.range(0) == 0) {
    // In process: the Api's whole poll (cards, notification check, icon) without HTTP.
    for (auto _ : state) benchmark::DoNotOptimize(api.get_tasks());
    return;
  }
  httplib::Client client("127.0.0.1", server.port());
  const httplib::Headers headers = {{"X-Zorvane-Token", "bench-token"}};
  for (auto _ : state) {
    const auto result = client.Post("/api/get_tasks", headers, "[]", "application/json");
    if (!result || result->status != 200) state.SkipWithError("get_tasks failed");
    benchmark::DoNotOptimize(result);
  }
  server.stop();
}
// Argument 0: Api::get_tasks called in process; 1: through the bridge.
BENCHMARK(BM_BridgeGetTasksEightLogs)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Other machines: 20 hosts with 10 sessions each. The remote side reads its own logs; this side
// parses one list line per host that changed and merges the cards into its poll.
std::vector<std::string> bench_hosts() {
  std::vector<std::string> hosts;
  for (int h = 0; h < 20; ++h) hosts.push_back("host" + std::to_string(h));
  return hosts;
}

// One host's list of 10 sessions (waiting, running, idle, done in turn); `round` changes their
// messages, as a new list does.
std::string host_list(int host, int round) {
  zorvane::Json array = zorvane::Json::array();
  for (int i = 0; i < 10; ++i) {
    zorvane::panel::TaskRecord t;
    t.log_file = "/home/me/logs/claude_1736000000_" + std::to_string(1000 + host) + "_s" + std::to_string(i) + ".log";
    t.task_key = t.log_file;
    t.tool = i % 2 ? "codex" : "claude";
    t.status = static_cast<zorvane::monitor::Status>(i % 4);
    t.message = "step " + std::to_string(round) + " of the work on item " + std::to_string(i);
    t.subtitle = t.message + " · kitty";
    t.display_badge = "运行中";
    t.terminal_label = "kitty";
    t.duration = "1m" + std::to_string(i) + "s";
    if (t.status == zorvane::monitor::Status::kWaiting) {
      t.question = "Do you want to run make test in module " + std::to_string(i) + "?";
      t.detail = "Bash: make test";
      t.choices = {{"1", "Yes", 1}, {"2", "No", 2}};
    }
    array.push_back(t.to_json());
  }
  return zorvane::json_line(array);
}

// The follower's work when every host sent a new list: 20 lines of 10 sessions parsed and taken in.
void BM_RemoteTwentyHostLines(benchmark::State& state) {
  zorvane::FakeProcessRunner runner;
  zorvane::panel::RemoteSessions remote(bench_hosts(), zorvane::SystemClock::instance(), runner);
  std::vector<std::string> lines[2];
  for (int r = 0; r < 2; ++r)
    for (int h = 0; h < 20; ++h) lines[r].push_back(host_list(h, r));
  int round = 0;
  for (auto _ : state) {
    for (int h = 0; h < 20; ++h) remote.take_line("host" + std::to_string(h), lines[round % 2][h]);
    ++round;
  }
  state.SetBytesProcessed(state.iterations() * 20 * static_cast<long long>(lines[0][0].size()));
}
BENCHMARK(BM_RemoteTwentyHostLines)->Unit(benchmark::kMicrosecond);

// The panel's whole poll (eight local cards, notification check, icon) with 0 or 20 hosts of 10
// sessions each merged in; between two polls one host sends a new list.
void BM_PollWithRemoteHosts(benchmark::State& state) {
  const std::string& dir = log_dir();
  const std::string home = std::getenv("HOME");
  zorvane::desktop::HeadlessDesktop desktop;
  std::ostringstream quiet;
  zorvane::desktop::DesktopShell shell(desktop, home, zorvane::SystemClock::instance(), quiet);
  zorvane::panel::SettingsStore settings(home + "/panel-settings.json");
  zorvane::FakeProcessRunner runner;
  zorvane::panel::ClaudeIntegration claude(runner, zorvane::SystemClock::instance(), {"", "", ""}, dir, quiet);
  zorvane::focus::TerminalFocusService focus_service(std::vector<zorvane::focus::AdapterPtr>{}, runner);
  const auto analyzer = command_analyzer();
  zorvane::panel::RemoteSessions remote(bench_hosts(), zorvane::SystemClock::instance(), runner);
  zorvane::panel::Api::Services services{dir,      *analyzer, zorvane::default_process_probe(),
                                         zorvane::SystemClock::instance(), shell, settings, claude, focus_service,
                                         runner,   false,     {}};
  const bool with_hosts = state.range(0) != 0;
  if (with_hosts) services.remote = &remote;
  zorvane::panel::Api api(std::move(services));
  std::vector<std::string> lines[2];
  for (int r = 0; r < 2; ++r)
    for (int h = 0; h < 20; ++h) lines[r].push_back(host_list(h, r));
  if (with_hosts)
    for (int h = 0; h < 20; ++h) remote.take_line("host" + std::to_string(h), lines[0][h]);
  api.get_tasks();
  long long n = 0;
  for (auto _ : state) {
    if (with_hosts) {
      const int h = static_cast<int>(n % 20);
      remote.take_line("host" + std::to_string(h), lines[(n / 20 + 1) % 2][h]);
    }
    ++n;
    benchmark::DoNotOptimize(api.get_tasks());
  }
}
BENCHMARK(BM_PollWithRemoteHosts)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
