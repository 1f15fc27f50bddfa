#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "common/clock.h"
#include "common/json.h"
#include "common/self_exe.h"
#include "config/config_loader.h"
#include "monitor/claude_hooks.h"
#include "monitor/claude_signals.h"

namespace zorvane::cli {
namespace {

// All of standard input, but stops one byte past `limit`: the hook refuses such input anyway.
std::string read_stdin(std::size_t limit) {
  std::string data;
  char buffer[65536];
  while (data.size() <= limit) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

int run_notification_hook() {
  const std::string input = read_stdin(monitor::kMaxHookInputBytes);
  const monitor::HookResult result = monitor::run_notification_hook(
      input, monitor::NotificationHookEnv::from_environment(), SystemClock::instance());
  if (result.outcome == monitor::HookOutcome::kFailed) {
    std::cerr << "zorvane claude-hook: " << result.error << "\n";
    return 1;
  }
  return 0;
}

// One command line as it is (`which` "stop" or "notification"), or both as one JSON object.
int print_hook_commands(const std::string& which) {
  set_config_messages(&std::cerr);
  const std::string executable = self_executable_path();
  if (executable.empty()) {
    std::cerr << "zorvane claude-hook: cannot find this executable's path\n";
    return 1;
  }
  const std::string dir = monitor::claude_signal_dir();
  const std::string stop = monitor::_build_claude_stop_hook_command(dir);
  const std::string notification = monitor::_build_claude_notification_hook_command(dir, executable);
  if (which == "stop") {
    std::cout << stop << "\n";
  } else if (which == "notification") {
    std::cout << notification << "\n";
  } else {
    Json commands = Json::object();
    commands["stop"] = stop;
    commands["notification"] = notification;
    std::cout << json_line(commands) << "\n";
  }
  return 0;
}

}  // namespace

Runner register_claude_hook(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("claude-hook", "Claude Code hooks");
  sub->require_subcommand(1);
  CLI::App* notification = sub->add_subcommand(
      "notification",
      "The notification hook: reads Claude Code's event as JSON on standard input and, when it announces a pending "
      "confirmation or choice, appends a record to the notify signal file in $ZORVANE_SIGNAL_DIR");
  CLI::App* commands = sub->add_subcommand(
      "commands",
      "Print the hook command lines for the log directory ($QUELBY_DIR, else core.log_dir): both as one JSON object "
      "with the keys \"stop\" and \"notification\", or the one named as it is");
  auto which = std::make_shared<std::string>();
  commands->add_option("NAME", *which, "stop or notification")->check(CLI::IsMember({"stop", "notification"}));
  return [notification, which] { return notification->parsed() ? run_notification_hook() : print_hook_commands(*which); };
}

}  // namespace zorvane::cli
