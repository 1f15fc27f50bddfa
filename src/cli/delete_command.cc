#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "common/file_util.h"
#include "common/text.h"
#include "config/config_loader.h"
#include "monitor/log_dir.h"
#include "panel/api.h"

namespace zorvane::cli {
namespace {

// Removes a session log of the log folder, as the panel's remove button does for a card; the
// panel of another machine runs it over ssh.
int run_delete(const std::string& log) {
  const ConfigLoader config(files::home_dir(), &std::cerr);
  const std::string log_dir = monitor::resolve_log_dir(config);
  const std::string shown = text::without_terminal_controls(log);
  // Only a name directly in the user's own log folder goes; a link there is removed, never followed.
  if (!panel::_is_under_log_dir(log, log_dir)) {
    std::cerr << "zorvane delete: " << shown << " is not in the log folder " << text::without_terminal_controls(log_dir)
              << "\n";
    return 1;
  }
  struct stat st;
  if (::lstat(log.c_str(), &st) != 0) {
    std::cerr << "zorvane delete: " << shown << ": no such file\n";
    return 1;
  }
  if (const auto refusal = monitor::own_log_refusal(log, log_dir, monitor::LogUse::kRemove)) {
    std::cerr << "zorvane delete: " << text::without_terminal_controls(*refusal) << "\n";
    return 1;
  }
  if (::unlink(log.c_str()) != 0) {
    std::cerr << "zorvane delete: " << shown << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

Runner register_delete(CLI::App& app) {
  auto log = std::make_shared<std::string>();
  CLI::App* sub = app.add_subcommand(
      "delete", "Remove a session log from the log folder, as the panel's remove button does (its card goes with it).");
  sub->add_option("LOG_FILE", *log, "The session's log, directly in the log folder")->required();
  return [log] { return run_delete(*log); };
}

}  // namespace zorvane::cli
