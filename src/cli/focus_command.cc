/*
 * Turns the path of a session log into one attempt to raise the window that holds the session, and
 * prints the outcome as one JSON line. The path is checked first, session metadata is then built
 * from it, and a service made of platform adapters does the focusing. Complaints about the path go
 * to standard error, so a script can parse what comes on standard output.
 */
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "common/file_util.h"
#include "common/json.h"
#include "common/text.h"
#include "focus/focus_service.h"
#include "focus/linux_adapters.h"
#include "focus/session_meta.h"

namespace zorvane::cli {
namespace {

int run_focus(const std::string& file, const std::string& order) {
  if (file.empty()) {
    std::cerr << "zorvane focus: give the FILE of a session log\n";
    return 1;
  }
  const auto st = files::stat_file(file);
  if (!st) {
    std::cerr << "zorvane focus: " << text::without_terminal_controls(file) << ": no such file\n";
    return 1;
  }
  // A folder also passes the existence check above, so the kind of file is settled before metadata
  // is built from it.
  if (!st->is_regular) {
    std::cerr << "zorvane focus: " << text::without_terminal_controls(file) << ": not a regular file\n";
    return 1;
  }
  const focus::SessionMeta meta = focus::_build_session_meta(file);
  ProcessRunner& runner = default_process_runner();
  // Stays empty without --order: neither test below matches, and the service is given no list of
  // the caller's choosing.
  std::vector<focus::AdapterPtr> adapters;
  if (order == "macos") adapters = focus::macos_adapters(runner);
  if (order == "linux") adapters = focus::linux_adapters(runner);
  // The list is moved from here, so adapters must not be read after this line.
  const focus::TerminalFocusService service(std::move(adapters), runner);
  const focus::FocusResult result = service.focus(meta);
  std::cout << json_line(result.to_json()) << "\n";
  std::cout.flush();
  return result.success ? 0 : 1;
}

}  // namespace

Runner register_focus(CLI::App& app) {
  auto file = std::make_shared<std::string>();
  auto order = std::make_shared<std::string>();
  CLI::App* sub = app.add_subcommand("focus", "Bring the terminal tab, pane or editor window of a session log to the "
                                              "front and print the outcome.");
  // Not marked as required: a missing FILE parses as an empty string, and run_focus answers it
  // with its own message and status 1.
  sub->add_option("FILE", *file, "The session log");
  sub->add_option("--order", *order,
                  "Try the adapters of this system rather than of the one running: macos (the eleven macOS adapters) or "
                  "linux (tmux, kitty, WezTerm, the editors, X11)")
      ->check(CLI::IsMember({"macos", "linux"}));
  sub->footer("Prints one JSON line with the keys success, provider (the terminal or editor that was brought\n"
              "forward; \"tmux+X11\" when tmux selected the pane and X11 raised the terminal) and reason (why\n"
              "nothing was). osascript, open, ps, wezterm, tmux, kitty, xdotool, wmctrl and the editors' tools\n"
              "are found on PATH.\n\n"
              "Exit status: 0 when the terminal was brought to the front, 1 otherwise.\n\n"
              "Example:\n  zorvane focus /tmp/quelby_logs/claude_1736000000_4242_a1.log");
  // CLI11 fills the two strings during parsing, after this function has returned, so the runner
  // keeps them alive through its copies of the shared pointers.
  return [file, order] { return run_focus(*file, *order); };
}

}  // namespace zorvane::cli
