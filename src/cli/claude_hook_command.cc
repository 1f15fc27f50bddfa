#include <unistd.h>

#include <CLI/CLI.hpp>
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
#include "monitor/log_dir.h"
#include "panel/permission_requests.h"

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

// A hook that could not write its signal says why on standard error and still ends with status
// 0: Claude Code reports a failing hook to the user at every event, and a missing signal costs
// only the card's state, which the text heuristics still find.
int report(const monitor::HookResult& result) {
  if (result.outcome == monitor::HookOutcome::kFailed) std::cerr << "zorvane claude-hook: " << result.error << "\n";
  return 0;
}

int run_notification_hook() {
  const std::string input = read_stdin(monitor::kMaxHookInputBytes);
  return report(
      monitor::run_notification_hook(input, monitor::HookEnv::from_environment(), SystemClock::instance()));
}

int run_stop_hook() {
  // Claude Code writes the event into a pipe; it is taken in (up to the cap) so that the writer
  // never meets a closed pipe, and otherwise unused.
  if (::isatty(STDIN_FILENO) == 0) read_stdin(monitor::kMaxHookInputBytes);
  return report(monitor::run_stop_hook(monitor::HookEnv::from_environment(), SystemClock::instance()));
}

// Hands a permission request to the running panel and prints its decision, or nothing. Always
// status 0: without a decision Claude Code goes on asking in its terminal, which it shows already.
int run_permission_hook() {
  if (::isatty(STDIN_FILENO) != 0) return 0;
  const std::string input = read_stdin(monitor::kMaxHookInputBytes);
  if (input.size() > monitor::kMaxHookInputBytes) return 0;
  const monitor::HookEnv env = monitor::HookEnv::from_environment();
  if (env.signal_dir.empty()) return 0;
  const auto event = json_parse(input);
  if (!event) return 0;
  const auto request = panel::permission_request_from_event("claude", *event, env.log_file);
  if (!request) return 0;
  const panel::PermissionDecision decision = panel::ask_application(panel::permission_socket_path(env.signal_dir),
                                                                    *request, panel::PERMISSION_HOOK_WAIT_SECONDS);
  const std::string output = panel::claude_permission_output(decision);
  if (!output.empty()) std::cout << output << "\n" << std::flush;
  return 0;
}

// One command line as it is (`which` "stop", "notification" or "permission"), or all as one JSON
// object.
int print_hook_commands(const std::string& which) {
  const std::string executable = self_executable_path();
  if (executable.empty()) {
    std::cerr << "zorvane claude-hook: cannot find this executable's path\n";
    return 1;
  }
  const ConfigLoader config(files::home_dir(), &std::cerr);
  const std::string dir = monitor::resolve_log_dir(config);
  // The lines are printed all the same: the hooks refuse the directory themselves when they run.
  if (const auto refusal = monitor::log_dir_refusal(dir))
    std::cerr << "zorvane claude-hook: " << *refusal << "; the hooks will not write there\n";
  const std::string stop = monitor::_build_claude_stop_hook_command(dir, executable);
  const std::string notification = monitor::_build_claude_notification_hook_command(dir, executable);
  const std::string permission = monitor::_build_claude_permission_hook_command(dir, executable);
  if (which == "stop") {
    std::cout << stop << "\n";
  } else if (which == "notification") {
    std::cout << notification << "\n";
  } else if (which == "permission") {
    std::cout << permission << "\n";
  } else {
    Json commands = Json::object();
    commands["stop"] = stop;
    commands["notification"] = notification;
    commands["permission"] = permission;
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
      "confirmation or choice, appends a record to the notify signal file in $ZORVANE_SIGNAL_DIR. Exits 0 also "
      "when the record cannot be written, with the reason on standard error");
  CLI::App* stop = sub->add_subcommand(
      "stop",
      "The stop hook: writes the Unix seconds into the idle signal file in $ZORVANE_SIGNAL_DIR (of the session "
      "in $ZORVANE_SESSION_ID, else the global one); standard input is read and ignored. Exits 0 also when the "
      "file cannot be written, with the reason on standard error");
  CLI::App* permission = sub->add_subcommand(
      "permission",
      "The permission hook: reads Claude Code's PermissionRequest event as JSON on standard input and hands it to "
      "the running panel (the socket permission.sock in $ZORVANE_SIGNAL_DIR) for the session in $ZORVANE_LOG_FILE. "
      "Prints Claude Code's decision when the request is allowed or denied from the panel, and nothing when there is "
      "no panel, no such session, or the dialog is answered in the terminal; always exits 0");
  CLI::App* commands = sub->add_subcommand(
      "commands",
      "Print the hook command lines for the log directory ($QUELBY_DIR, else core.log_dir): all as one JSON object "
      "with the keys \"stop\", \"notification\" and \"permission\", or the one named as it is");
  auto which = std::make_shared<std::string>();
  commands->add_option("NAME", *which, "stop, notification or permission")
      ->check(CLI::IsMember({"stop", "notification", "permission"}));
  return [notification, stop, permission, which] {
    if (notification->parsed()) return run_notification_hook();
    if (stop->parsed()) return run_stop_hook();
    if (permission->parsed()) return run_permission_hook();
    return print_hook_commands(*which);
  };
}

}  // namespace zorvane::cli
