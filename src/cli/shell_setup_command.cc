/*
 * Sets up, reports or removes what makes new shells on this machine record their sessions,
 * optionally together with Claude Code's hooks. One function serves the three actions: status and
 * remove return from their own branches, and the rest of it is install. No record of earlier runs
 * is kept here; the shell start-up file and Claude's settings file are read afresh to learn what
 * is in place. Installing checks the wrapper first, then writes the block, then the hooks.
 */
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <sstream>

#include "cli/commands.h"
#include "common/clock.h"
#include "common/file_util.h"
#include "common/process_runner.h"
#include "common/self_exe.h"
#include "common/text.h"
#include "config/config_loader.h"
#include "monitor/claude_hooks.h"
#include "monitor/log_dir.h"
#include "panel/claude_integration.h"
#include "panel/shell_integration.h"
#include "panel/shell_setup.h"

namespace zorvane::cli {
namespace {

struct SetupOptions {
  std::string action;
  std::string rc_file;  // "" : the one of $SHELL
  bool claude_hooks = false;  // install: Claude Code's stop and notification hooks too, kept until remove
};

// Claude Code's hooks for this machine's log folder, run by `executable`: the stop and notification
// hooks that make its idle and waiting signals. No permission hook: without a panel here nothing
// would take its requests.
panel::ClaudeIntegration claude_hooks(const std::string& executable, std::ostream& messages) {
  // The configuration is read on each call, so both hook commands and the integration object get
  // the same log folder, the one that is configured now.
  const ConfigLoader config(files::home_dir(), &std::cerr);
  const std::string log_dir = monitor::resolve_log_dir(config);
  return panel::ClaudeIntegration(default_process_runner(), SystemClock::instance(),
                                  {monitor::_build_claude_stop_hook_command(log_dir, executable),
                                   monitor::_build_claude_notification_hook_command(log_dir, executable), ""},
                                  log_dir, messages);
}

// Looks for the stop hook's marker as plain text, without parsing the settings or checking the
// notification hook. A file that cannot be read counts as having no hooks. The size limit, 16u <<
// 20, is 16777216 bytes, or 16 MiB.
bool claude_hooks_installed() {
  const auto content = files::read_small_file(panel::claude_settings_path(), 16u << 20);
  return content && content->find(monitor::HOOK_STOP_MARKER) != std::string::npos;
}

int run_shell_setup(const SetupOptions& options) {
  // A file named with --rc-file wins, and $SHELL then plays no part.
  const std::string rc = options.rc_file.empty() ? panel::_get_rc_file() : options.rc_file;
  // For messages only; the functions that read or change the file get rc itself, as cleaning could
  // alter the name.
  const std::string shown_rc = text::without_terminal_controls(rc);
  std::string error;
  if (options.action == "status") {
    const auto content = files::read_small_file(rc, 16u << 20);
    // A file that cannot be read and one without the block give the same answer, "not set up" with
    // status 1.
    const auto wrapper = content ? panel::setup_block_wrapper(*content) : std::nullopt;
    if (!wrapper) {
      std::cout << "not set up: " << shown_rc << " has no zorvane-shell-setup block\n";
      return 1;
    }
    // The status tells whether the block is there, so a wrapper that has gone missing is noted in
    // the text while the result stays 0.
    std::cout << "set up in " << shown_rc << ": new shells source " << text::without_terminal_controls(*wrapper)
              << (files::regular_file_problem(*wrapper).empty() ? "" : " (missing)") << "\n";
    std::cout << (claude_hooks_installed() ? "Claude Code's hooks are in " : "no Claude Code hooks in ")
              << text::without_terminal_controls(panel::claude_settings_path()) << "\n";
    return 0;
  }
  if (options.action == "remove") {
    // Does not depend on --claude-hooks: hooks that an earlier install left are taken out by a
    // plain remove too.
    if (claude_hooks_installed()) {
      std::ostringstream messages;
      claude_hooks(self_executable_path(), messages).cleanup_claude_hooks();
      // The outcome is judged by reading the settings file again, not by what the cleanup reports.
      std::cout << (claude_hooks_installed() ? "Claude Code's hooks could not be taken out of "
                                             : "took Claude Code's hooks out of ")
                << text::without_terminal_controls(panel::claude_settings_path()) << "\n";
    }
    // Finding no block counts as success, so remove can be repeated. Only a failure leaves the
    // switch and reaches the error message below it.
    switch (panel::remove_shell_setup(rc, &error)) {
      case panel::SetupOutcome::kDone:
        std::cout << "removed the block from " << shown_rc << "; shells started from now on do not record\n";
        return 0;
      case panel::SetupOutcome::kAlready:
        std::cout << shown_rc << " has no block; nothing to remove\n";
        return 0;
      case panel::SetupOutcome::kFailed:
        break;
    }
    std::cerr << "zorvane shell-setup: " << text::without_terminal_controls(error) << "\n";
    return 1;
  }
  // What is left is install: the parser admits three actions, and the other two have returned. An
  // action added to that list needs a branch above this line, or it would install.
  const std::string executable = self_executable_path();
  if (executable.empty()) {
    std::cerr << "zorvane shell-setup: cannot find this executable's path\n";
    return 1;
  }
  const std::string wrapper = resource_dir_beside(executable) + "/shell/zorvane.sh";
  // Checked before the start-up file is touched, so that no block is written for a wrapper that is
  // not there.
  if (!files::regular_file_problem(wrapper).empty()) {
    std::cerr << "zorvane shell-setup: no session wrapper beside this binary ("
              << text::without_terminal_controls(wrapper) << "); install the binary with its resources folder\n";
    return 1;
  }
  int status = 0;
  switch (panel::install_shell_setup(rc, wrapper, &error)) {
    case panel::SetupOutcome::kDone:
      std::cout << "set up in " << shown_rc << ": new shells source " << text::without_terminal_controls(wrapper)
                << " and record their sessions\n";
      break;
    // Goes on like a fresh install instead of returning, so running install again with
    // --claude-hooks adds the hooks to a setup that already has its block.
    case panel::SetupOutcome::kAlready:
      std::cout << "already set up in " << shown_rc << "\n";
      break;
    case panel::SetupOutcome::kFailed:
      std::cerr << "zorvane shell-setup: " << text::without_terminal_controls(error) << "\n";
      return 1;
  }
  if (options.claude_hooks) {
    // Collects what the integration says, so that it is shown as the reason on failure and kept
    // quiet on success.
    std::ostringstream messages;
    if (claude_hooks(executable, messages).inject_claude_hooks()) {
      std::cout << "Claude Code's hooks are in " << text::without_terminal_controls(panel::claude_settings_path())
                << " until remove\n";
    } else {
      std::cerr << "zorvane shell-setup: Claude Code's hooks were not installed: "
                << text::trim(text::without_terminal_controls(messages.str())) << "\n";
      // The block written above stays in place; the status only tells that the hooks asked for are
      // not there.
      status = 1;
    }
  }
  return status;
}

}  // namespace

Runner register_shell_setup(CLI::App& app) {
  auto options = std::make_shared<SetupOptions>();
  CLI::App* sub = app.add_subcommand(
      "shell-setup",
      "Make new interactive shells record their sessions on a machine where the panel does not run (a remote host "
      "that a panel follows over SSH): install puts a marked block into the shell start-up file that sources the "
      "session wrapper installed beside this binary, and keeps it until remove takes it out");
  // This check is what lets run_shell_setup take any action other than status and remove for
  // install.
  sub->add_option("ACTION", options->action, "install, remove or status")
      ->required()
      ->check(CLI::IsMember({"install", "remove", "status"}));
  sub->add_flag("--claude-hooks", options->claude_hooks,
                "install: also put Claude Code's stop and notification hooks into ~/.claude/settings.json, kept until "
                "remove (which takes them out whenever they are there)");
  sub->add_option("--rc-file", options->rc_file,
                  "The start-up file (default: ~/.zshrc when $SHELL names zsh, ~/.bashrc when it names bash)");
  sub->footer(
      "Exit status: 0 when done (also when there was nothing to do); 1 on failure, and for status when no block is "
      "there.\n\nExamples:\n  zorvane shell-setup install --claude-hooks\n  zorvane shell-setup status\n  zorvane "
      "shell-setup remove");
  return [options] { return run_shell_setup(*options); };
}

}  // namespace zorvane::cli
