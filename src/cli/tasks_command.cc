#include <poll.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>

#include "cli/commands.h"
#include "common/clock.h"
#include "common/display_width.h"
#include "common/file_util.h"
#include "common/json.h"
#include "common/process_probe.h"
#include "common/text.h"
#include "config/config_loader.h"
#include "monitor/analyzer.h"
#include "monitor/log_dir.h"
#include "panel/settings.h"
#include "panel/task_cards.h"
#include "parsers/analyzer_factory.h"

namespace zorvane::cli {
namespace {

struct TasksOptions {
  bool json = false;
  bool follow = false;
  double interval = 1.0;    // seconds between two polls with --follow
  double heartbeat = 15.0;  // seconds without a change before a heartbeat line
  std::optional<std::string> lang;
  std::optional<std::string> log_dir;
};

void print_table(const std::vector<panel::TaskRecord>& cards) {
  std::vector<std::array<std::string, 4>> rows;
  rows.push_back({"BADGE", "TOOL", "SUBTITLE", "LOG"});
  // A log's name and its start line are written by whoever can write to the log directory: no
  // cell may carry a terminal control to the user's terminal.
  const auto shown = [](std::string_view value) { return text::without_terminal_controls(value); };
  for (const auto& card : cards)
    rows.push_back({shown(card.display_badge), shown(card.tool),
                    shown(card.detail.empty() ? card.subtitle : card.subtitle + " — " + card.detail),
                    shown(files::base_name(card.log_file))});
  std::array<std::size_t, 4> widths{};
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], text::display_width(row[i]));
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(widths[i] - text::display_width(row[i]) + 2, ' ');
    }
    std::cout << line << "\n";
  }
}

// Whether whoever reads standard output has gone (a closed pipe or socket), waiting up to `seconds`
// for it: the follower ends then, also while it has nothing to write.
bool reader_gone_within(double seconds) {
  pollfd p{STDOUT_FILENO, 0, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(seconds * 1000));
  return ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

// The task list as one JSON line each time it changes, and {"heartbeat": <Unix seconds>} after
// `options.heartbeat` seconds without one, until standard output closes.
int follow_tasks(const TasksOptions& options, const std::function<std::vector<panel::TaskRecord>()>& poll) {
  std::string last;
  double last_line = 0;
  for (;;) {
    Json array = Json::array();
    for (const auto& task : poll()) array.push_back(task.to_json());
    std::string line = json_line(array);
    const double now = SystemClock::instance().now();
    if (line != last) {
      std::cout << line << "\n";
      last = std::move(line);
      last_line = now;
    } else if (now - last_line >= options.heartbeat) {
      std::cout << json_line(Json{{"heartbeat", static_cast<long long>(now)}}) << "\n";
      last_line = now;
    }
    std::cout.flush();
    if (!std::cout || reader_gone_within(options.interval)) return 0;
  }
}

int run_tasks(const TasksOptions& options) {
  // Standard output carries the cards; configuration messages go to standard error.
  const ConfigLoader config(files::home_dir(), &std::cerr);
  const std::string signal_dir = monitor::resolve_log_dir(config);
  const std::string log_dir = options.log_dir.value_or(signal_dir);
  // A refused log directory is read for nothing: another user could have planted its logs and
  // signals, and the dead-shell rule writes there. One line names it; standard output stays empty.
  const auto refusal = monitor::log_dir_refusal(log_dir);
  if (refusal) {
    std::cerr << "zorvane tasks: " << text::without_terminal_controls(*refusal) << "; not used\n";
    return 1;
  }
  if (signal_dir != log_dir) {
    if (const auto signal_refusal = monitor::log_dir_refusal(signal_dir))
      std::cerr << "zorvane tasks: " << text::without_terminal_controls(*signal_refusal) << "; its Claude signals are not read\n";
  }
  const std::string lang = options.lang ? panel::_normalize_language(*options.lang)
                                        : panel::SettingsStore(panel::settings_file_path()).get_current_language();

  const std::unique_ptr<monitor::Analyzer> analyzer = parsers::make_analyzer(config);
  panel::SessionBook book(analyzer.get());
  panel::TaskCards cards(book, *analyzer, default_process_probe(), SystemClock::instance());
  if (options.follow) {
    // A reader that goes away ends the loop at the next write or wait; no signal is needed.
    ::signal(SIGPIPE, SIG_IGN);
    return follow_tasks(options, [&] {
      std::vector<panel::TaskRecord> tasks = cards.build_tasks(log_dir, lang);
      std::set<std::string> live;
      for (const auto& task : tasks) live.insert(task.log_file);
      book.prune(live);
      return tasks;
    });
  }
  const std::vector<panel::TaskRecord> tasks = cards.build_tasks(log_dir, lang);

  if (options.json) {
    Json array = Json::array();
    for (const auto& task : tasks) array.push_back(task.to_json());
    std::cout << json_line(array) << "\n";
  } else if (tasks.empty()) {
    std::cerr << "zorvane tasks: no session logs in " << text::without_terminal_controls(log_dir) << "\n";
  } else {
    print_table(tasks);
  }
  std::cout.flush();
  return 0;
}

}  // namespace

Runner register_tasks(CLI::App& app) {
  auto options = std::make_shared<TasksOptions>();
  CLI::App* sub = app.add_subcommand(
      "tasks", "Print one poll's task cards of the log directory, newest first, at most 8, as the panel builds them "
               "(without notifications).");
  CLI::Option* json =
      sub->add_flag("--json", options->json,
                    "One line holding a JSON array of cards with keys task_key, tool, status, message, subtitle, "
                    "display_badge, terminal_label, exit_code, duration, log_file, signal_ts, can_refresh, and detail "
                    "(what a waiting session's dialog asks about) when it is known, question and choices (the dialog's "
                    "options, when the session can be typed into) while it waits");
  CLI::Option* follow = sub->add_flag(
      "--follow", options->follow,
      "With --json: keep running, reading the logs again every --interval seconds, and print the list as one line "
      "each time it changes (the first at once), and {\"heartbeat\": <Unix seconds>} after --heartbeat seconds "
      "without a change; ends when standard output closes (for a panel that follows this machine over SSH)");
  follow->needs(json);
  sub->add_option("--interval", options->interval, "Seconds between two readings with --follow (default 1)")
      ->check(CLI::Range(0.1, 3600.0));
  sub->add_option("--heartbeat", options->heartbeat, "Seconds without a change before a heartbeat line (default 15)")
      ->check(CLI::Range(0.1, 86400.0));
  sub->add_option("--lang", options->lang, "Language of badges and subtitles: zh-CN or en-US (default: the panel's setting)");
  sub->add_option("--log-dir", options->log_dir,
                  "Log directory (default: $QUELBY_DIR, else core.log_dir of ~/.zorvane/config.json)");
  sub->footer("A session whose shell process is gone is closed as the panel closes it: its log gets an end line\n"
              "with exit code 137. Claude hook signals are read from $QUELBY_DIR (else core.log_dir), also with\n"
              "--log-dir.\n\nExit status: 0, also when there are no logs; 1 when the log directory is refused (another\n"
              "user's, or writable by others); 2 for wrong usage.\n\nExamples:\n"
              "  zorvane tasks\n  zorvane tasks --json --lang en-US | jq -r '.[] | \"\\(.status) \\(.subtitle)\"'");
  return [options] { return run_tasks(*options); };
}

}  // namespace zorvane::cli
