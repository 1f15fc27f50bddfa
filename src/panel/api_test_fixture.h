// The fixture of the Api's tests and of the servers' tests: an Api on fakes (desktop, clock,
// process probe and runner, a terminal) with a log directory, HOME and resource folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "config/config_loader.h"
#include "desktop/fake_desktop.h"
#include "monitor/timers.h"
#include "panel/api.h"

namespace zorvane::panel {



inline const std::string kClaudeStart = "--- MONITOR_START: claude | 2025-01-01 10:00:00 ---\n";
inline const std::string kWaiting = kClaudeStart + "Do you want to make this edit?\n❯ 1. Yes\n  2. No\n";
inline const std::string kRunning = kClaudeStart + "Reading files\n";

// A terminal that matches every session and brings it forward as told; counts its calls.
class FakeTerminal final : public focus::PlainAdapter {
 public:
  explicit FakeTerminal(bool succeeds) : succeeds_(succeeds) {}
  const std::string& name() const override { return name_; }
  bool match(const focus::SessionMeta&) const override { return true; }
  bool bring_forward(const focus::SessionMeta&) const override {
    ++calls;
    return succeeds_;
  }
  mutable int calls = 0;

 private:
  std::string name_ = "FakeTerm";
  bool succeeds_;
};

class ApiTest : public ::testing::Test {
 protected:
  // `with_remote`: the Api follows one other machine, "devbox", whose lines the test hands to
  // `remote` (no ssh runs; its one-off commands go to `runner`).
  explicit ApiTest(bool focus_succeeds = true, bool e2e = true, std::optional<std::string> log_subdir = std::nullopt,
                   bool with_remote = false)
      : analyzer(monitor::AnalyzerSettings::from_json(default_config()), clock),
        shell(fake, resources.path(), clock, out),
        settings(home.file("settings.json")),
        claude(runner, clock, {"s # ZORVANE_HOOK:stop", "n # ZORVANE_HOOK:notification", ""}, logs.path(), out),
        terminal(std::make_shared<FakeTerminal>(focus_succeeds)),
        focus_service({terminal}, runner),
        api(Api::Services{log_subdir ? logs.file(*log_subdir) : logs.path(),
                          analyzer,
                          probe,
                          clock,
                          shell,
                          settings,
                          claude,
                          focus_service,
                          runner,
                          e2e,
                          [this] {
                            ++quits;
                            return true;
                          },
                          {},
                          {},
                          &answer_worker,
                          nullptr,
                          nullptr,
                          with_remote ? &remote : nullptr}) {
    fake.call_from_worker([&] { shell.setup_statusbar_from_thread(); });
    fake.set_active(false);
    fake.clear_records();
  }

  // A session log of a live shell, last written now on the fake clock.
  std::string log(const std::string& name, const std::string& content) {
    const std::string path = logs.write(name, content);
    zorvane::testing::set_mtime(path, clock.now());
    return path;
  }
  std::vector<std::string> dispatched() {
    std::vector<std::string> labels;
    for (const auto& d : fake.dispatches()) labels.push_back(d.label);
    return labels;
  }
  // Dispatches whose label (what the work does, then its argument) begins with `prefix`.
  int count(const std::string& prefix) {
    int n = 0;
    for (const std::string& label : dispatched()) n += label.starts_with(prefix) ? 1 : 0;
    return n;
  }

  zorvane::testing::TempDir home;
  zorvane::testing::TempDir resources;
  zorvane::testing::TempDir logs;
  FakeClock clock{1'736'000'100};
  FakeProcessProbe probe{ProbeResult::kExists};
  FakeProcessRunner runner;
  std::ostringstream out;
  desktop::FakeDesktop fake;
  monitor::Analyzer analyzer;
  desktop::DesktopShell shell;
  SettingsStore settings;
  ClaudeIntegration claude;
  std::shared_ptr<FakeTerminal> terminal;
  focus::TerminalFocusService focus_service;
  int quits = 0;
  // Answers chosen in notifications wait here until the test runs them.
  monitor::ManualTimerService answer_worker{clock};
  RemoteSessions remote{{"devbox"}, clock, runner};
  Api api;
};

}  // namespace zorvane::panel
