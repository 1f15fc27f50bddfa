/*
 * Builds the command line from the registrars, parses it, and runs the subcommand that was given,
 * or the panel without a browser when none was.
 */
#include <CLI/CLI.hpp>

#include <iostream>

#include "cli/commands.h"

int main(int argc, char** argv) {
  CLI::App app{"Zorvane watches AI coding assistants and builds running in your terminals and tells you which one\n"
               "is working, which waits for a confirmation, which is idle and which has ended.",
               "zorvane"};
  app.require_subcommand(0, 1);
  std::vector<std::pair<CLI::App*, zorvane::cli::Runner>> commands;
  auto add = [&](auto registrar) {
    // The empty filter lists the registered subcommands, parsed or not. With 2 present, the next
    // lands at index 2, so a registrar must add exactly one directly to app.
    const std::size_t before = app.get_subcommands({}).size();
    auto runner = registrar(app);
    commands.emplace_back(app.get_subcommands({})[before], std::move(runner));
  };
  add(zorvane::cli::register_analyze);
  add(zorvane::cli::register_dashboard);
  add(zorvane::cli::register_claude_hook);
  add(zorvane::cli::register_tasks);
  add(zorvane::cli::register_focus);
  add(zorvane::cli::register_panel);
  add(zorvane::cli::register_record);
  add(zorvane::cli::register_type);
  add(zorvane::cli::register_answer);
  add(zorvane::cli::register_shell_setup);
  add(zorvane::cli::register_delete);

  // Returns from main by itself on a usage error or a help request, so no runner starts then.
  CLI11_PARSE(app, argc, argv);
  for (auto& [sub, run] : commands)
    if (sub->parsed()) return run();
  return zorvane::cli::run_panel(false);
}
