#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "common/file_util.h"
#include "common/json.h"
#include "config/config_loader.h"
#include "monitor/analyzer.h"
#include "monitor/log_dir.h"

namespace zorvane::cli {
namespace {

struct AnalyzeOptions {
  bool json = false;
  std::size_t newest = 0;
  std::string log_dir;
  std::vector<std::string> files;
};

std::string readable_line(const std::string& path, const monitor::StatusResult& r) {
  std::string line = path + "  " + r.tool_name + "  " + r.status + "  " + r.message;
  if (r.exit_code != -1) line += "  exit=" + std::to_string(r.exit_code);
  if (!r.duration.empty()) line += "  duration=" + r.duration;
  if (r.signal_ts != 0) line += "  signal_ts=" + json_line(Json(r.signal_ts));
  return line;
}

int run_analyze(const AnalyzeOptions& options) {
  // Standard output carries the results; configuration messages go to standard error.
  set_config_messages(&std::cerr);
  if (options.files.empty() && options.newest == 0) {
    std::cerr << "zorvane analyze: give at least one FILE, or --newest N\n";
    return 2;
  }
  std::vector<std::string> paths = options.files;
  int status = 0;
  // Claude logs are also judged by the signal files of the log directory; another user's could
  // forge them, so such a directory is named once here and its signals are not read.
  const std::string signal_dir = monitor::resolve_log_dir(config());
  const auto signal_refusal = monitor::log_dir_refusal(signal_dir);
  if (signal_refusal) std::cerr << "zorvane analyze: " << *signal_refusal << "; not used\n";
  if (options.newest > 0) {
    const std::string dir = options.log_dir.empty() ? signal_dir : options.log_dir;
    const auto refusal = dir == signal_dir ? signal_refusal : monitor::log_dir_refusal(dir);
    if (refusal) {
      if (dir != signal_dir) std::cerr << "zorvane analyze: " << *refusal << "; not used\n";
      if (paths.empty()) return 1;
      status = 1;
    }
    const auto newest = refusal ? std::vector<std::string>{} : monitor::list_newest_logs(dir, options.newest);
    if (newest.empty() && paths.empty()) {
      std::cerr << "zorvane analyze: no session logs in " << dir << "\n";
      return 0;
    }
    paths.insert(paths.end(), newest.begin(), newest.end());
  }
  for (const auto& path : paths) {
    const auto st = files::stat_file(path);
    if (!st) {
      std::cerr << "zorvane analyze: " << path << ": no such file\n";
      status = 1;
    } else if (!st->is_regular) {
      std::cerr << "zorvane analyze: " << path << ": not a regular file\n";
      status = 1;
    }
    const monitor::StatusResult result = monitor::analyze_log(path);
    std::cout << (options.json ? json_line(result.to_json()) : readable_line(path, result)) << "\n";
  }
  std::cout.flush();
  return status;
}

}  // namespace

Runner register_analyze(CLI::App& app) {
  auto options = std::make_shared<AnalyzeOptions>();
  CLI::App* sub = app.add_subcommand("analyze", "Print the state of each session log: tool, status, message, exit code, "
                                                "duration and signal time.");
  sub->add_flag("--json", options->json,
                "One JSON object per file and line, keys tool, status, message, exit_code, duration, signal_ts");
  sub->add_option("--newest", options->newest, "Also analyze the N newest logs of the log directory")
      ->check(CLI::Range(1, 1000));
  sub->add_option("--log-dir", options->log_dir,
                  "Log directory for --newest (default: $QUELBY_DIR, else core.log_dir of ~/.zorvane/config.json)");
  sub->add_option("FILE", options->files, "Session log files");
  sub->footer("Exit status: 0 when every file was analyzed, 1 when a file was missing or not a regular file or\n"
              "the log directory was refused (another user's, or writable by others), 2 for wrong usage.\n\n"
              "Example:\n  zorvane analyze --json /tmp/quelby_logs/claude_*.log");
  return [options] { return run_analyze(*options); };
}

}  // namespace zorvane::cli
