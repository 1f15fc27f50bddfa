/*
 * Answers a session's waiting dialog from the command line and prints the outcome as one JSON
 * line. The named log is first checked against the resolved log folder, and the analyzer and the
 * answerer are built only once it passes. A refusal and an attempted answer fill the same result,
 * so output and exit status are produced in one place. Registration only binds the options; the
 * returned runner does the work after parsing.
 */
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "common/boot_log.h"
#include "common/file_util.h"
#include "common/json.h"
#include "common/text.h"
#include "config/config_loader.h"
#include "monitor/log_dir.h"
#include "panel/answers.h"
#include "parsers/analyzer_factory.h"

namespace zorvane::cli {
namespace {

// Between two key presses of one answer: long enough for the client to take them apart.
constexpr useconds_t kKeyPressPauseMicros = 150'000;

struct AnswerOptions {
  std::string log;
  std::string choice;
};

int run_answer(const AnswerOptions& options) {
  const ConfigLoader config(files::home_dir(), &std::cerr);
  const std::string log_dir = monitor::resolve_log_dir(config);
  // Must start out as not successful: a refusal sets only the reason, and the exit status is taken
  // from success.
  panel::AnswerResult result;
  // Only a session of the user's own log folder: its input channel types into a terminal.
  if (const auto refusal = monitor::own_log_refusal(options.log, log_dir)) {
    result.reason = "not a session of the log folder " + log_dir + ": " + *refusal;
    _log("answer from command line: " + text::without_terminal_controls(options.log) + " refused: " + result.reason);
  } else {
    // Declared ahead of the answerer that is given it, so it is destroyed after it.
    const std::unique_ptr<monitor::Analyzer> analyzer = parsers::make_analyzer(config);
    // A session that ended while the keys were on their way is an error, not a signal.
    ::signal(SIGPIPE, SIG_IGN);
    panel::SessionAnswerer answerer(*analyzer, default_process_runner(), panel::input_channel_sender(),
                                    [] { ::usleep(kKeyPressPauseMicros); });
    result = answerer.answer(options.log, options.choice, std::nullopt, "command line");
  }
  Json out = result.to_json();
  // Replaces the reason in the JSON only, because a refusal's text carries the folder path.
  out["reason"] = text::without_terminal_controls(result.reason);
  std::cout << json_line(out) << std::endl;
  return result.success ? 0 : 1;
}

}  // namespace

Runner register_answer(CLI::App& app) {
  // Shared because the parser writes into these fields after this function has returned; the
  // runner's copy keeps them alive.
  auto options = std::make_shared<AnswerOptions>();
  CLI::App* sub = app.add_subcommand(
      "answer", "Answer the dialog a recorded session waits in: choose one of the options on its screen.");
  // Positional arguments are filled in the order they are added, so the log must stay ahead of the
  // choice.
  sub->add_option("LOG_FILE", options->log, "The session's log, in the log folder")->required();
  sub->add_option("CHOICE", options->choice, "The option's key as shown (\"1\") or its label (\"Yes\")")->required();
  sub->footer(
      "The screen is read first: the key that chooses the option is typed into the session only while it waits\n"
      "in a dialog that offers that option, by the surest way in the session has: the input channel of its\n"
      "recorder, else its tmux pane (send-keys), else its kitty window (remote control) or WezTerm pane\n"
      "(wezterm cli send-text). It prints\n"
      "  {\"success\": true|false, \"reason\": \"…\"}\n"
      "and the boot log gets one line (session, question, choice, route, result).\n\n"
      "Exit status: 0 when the answer was typed, 1 when it was not (the reason says why), 2 for wrong usage.\n\n"
      "Example:\n  zorvane answer /tmp/quelby_logs/claude_1736000000_4242_a1.log 1");
  return [options] { return run_answer(*options); };
}

}  // namespace zorvane::cli
