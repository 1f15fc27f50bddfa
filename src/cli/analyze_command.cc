#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "common/file_util.h"
#include "common/json.h"
#include "common/text.h"
#include "config/config_loader.h"
#include "monitor/analyzer.h"
#include "monitor/log_dir.h"
#include "monitor/session_lines.h"
#include "parsers/analyzer_factory.h"

namespace zorvane::cli {
namespace {

struct AnalyzeOptions {
  bool json = false;
  bool screen = false;
  std::size_t newest = 0;
  std::string log_dir;
  std::vector<std::string> files;
};

// Every text of the line is cleaned of terminal controls: a log's name and its start line are
// written by whoever can write to the log directory, and reach the user's terminal here.
std::string readable_line(const std::string& path, const monitor::StatusResult& r) {
  const auto shown = [](std::string_view value) { return text::without_terminal_controls(value); };
  std::string line = shown(path) + "  " + shown(r.tool_name) + "  " + std::string(monitor::status_name(r.status)) +
                     "  " + shown(r.message);
  if (r.exit_code != -1) line += "  exit=" + std::to_string(r.exit_code);
  if (!r.duration.empty()) line += "  duration=" + shown(r.duration);
  if (r.signal_ts != 0) line += "  signal_ts=" + json_line(Json(r.signal_ts));
  if (!r.detail.empty()) line += "  detail=" + shown(r.detail);
  return line;
}

// The line of a file that cannot be analyzed: a script that reads the output must not take it for
// a session that is starting up.
std::string problem_line(const std::string& path, const std::string& problem, bool json) {
  if (!json) return text::without_terminal_controls(path) + "  error: " + problem;
  Json j = Json::object();
  j["file"] = path;
  j["error"] = problem;
  return json_line(j);
}

// With the screen reader off (core.screen_reader), --screen prints the lines of this much of the
// log's end.
constexpr std::size_t kScreenTailBytes = 64 * 1024;

int run_analyze(const AnalyzeOptions& options) {
  if (options.files.empty() && options.newest == 0) {
    std::cerr << "zorvane analyze: give at least one FILE, or --newest N\n";
    return 2;
  }
  // Standard output carries the results; configuration messages go to standard error.
  const ConfigLoader config(files::home_dir(), &std::cerr);
  const std::unique_ptr<monitor::Analyzer> analyzer = parsers::make_analyzer(config);
  std::vector<std::string> paths = options.files;
  int status = 0;
  // Claude logs are also judged by the signal files of the log directory; another user's could
  // forge them, so such a directory is named once here and its signals are not read.
  const std::string signal_dir = monitor::resolve_log_dir(config);
  const auto signal_refusal = monitor::log_dir_refusal(signal_dir);
  if (signal_refusal) std::cerr << "zorvane analyze: " << text::without_terminal_controls(*signal_refusal) << "; not used\n";
  if (options.newest > 0) {
    const std::string dir = options.log_dir.empty() ? signal_dir : options.log_dir;
    const auto refusal = dir == signal_dir ? signal_refusal : monitor::log_dir_refusal(dir);
    if (refusal) {
      if (dir != signal_dir)
        std::cerr << "zorvane analyze: " << text::without_terminal_controls(*refusal) << "; not used\n";
      if (paths.empty()) return 1;
      status = 1;
    }
    const auto newest = refusal ? std::vector<std::string>{} : monitor::list_newest_logs(dir, options.newest);
    if (newest.empty() && paths.empty()) {
      std::cerr << "zorvane analyze: no session logs in " << text::without_terminal_controls(dir) << "\n";
      return 0;
    }
    paths.insert(paths.end(), newest.begin(), newest.end());
  }
  for (const auto& path : paths) {
    if (const std::string problem = files::regular_file_problem(path); !problem.empty()) {
      std::cerr << "zorvane analyze: " << text::without_terminal_controls(path) << ": "
                << (problem == "not found" ? "no such file" : problem) << "\n";
      std::cout << problem_line(path, problem, options.json) << "\n";
      status = 1;
      continue;
    }
    if (options.screen) {
      // The rows as the reader replays them; controls out, as everywhere this command prints.
      for (const std::string& line : monitor::read_session_lines(*analyzer, path, kScreenTailBytes))
        std::cout << text::without_terminal_controls(line.substr(0, line.size() - 1)) << "\n";
      continue;
    }
    const monitor::StatusResult result = analyzer->analyze_log(path);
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
                "One JSON object per file and line, keys tool, status, message, exit_code, duration, signal_ts, and "
                "detail (what a waiting session's dialog asks about) when it is known; "
                "for a file that cannot be analyzed, keys file and error instead");
  sub->add_flag("--screen", options->screen,
                "Print the screen of each log instead, as the status is read from it: the rows that scrolled off "
                "(up to 30), then the screen's rows down to its last non-blank one, replayed at the terminal size "
                "the log records (every resize included)");
  sub->add_option("--newest", options->newest, "Also analyze the N newest logs of the log directory")
      ->check(CLI::Range(1, 1000));
  sub->add_option("--log-dir", options->log_dir,
                  "Log directory for --newest (default: $QUELBY_DIR, else core.log_dir of ~/.zorvane/config.json)");
  sub->add_option("FILE", options->files, "Session log files");
  sub->footer("A file that is missing, not a regular file (a directory, a FIFO, a device) or unreadable is\n"
              "not analyzed: its line says what is wrong, {\"file\": \"PATH\", \"error\": \"not found\"} with --json\n"
              "(or \"not a regular file\", \"permission denied\"), else \"PATH  error: not found\"; standard\n"
              "error says it too.\n\n"
              "Exit status: 0 when every file was analyzed, 1 when a file could not be or the log directory\n"
              "was refused (another user's, or writable by others), 2 for wrong usage.\n\n"
              "Example:\n  zorvane analyze --json /tmp/quelby_logs/claude_*.log");
  return [options] { return run_analyze(*options); };
}

}  // namespace zorvane::cli
