/*
 * Holds the two ends of a recorded session: one command runs a program in a pseudo-terminal and
 * records it, the other types text into it from a different process. run_record settles the
 * command words and the input socket, then hands over to the recorder and ends the process with
 * its result. run_type finds the socket, given directly or looked up through the log, and sends
 * the text there. The two share no memory; the socket and the log are what connects them.
 */
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "common/dirs.h"
#include "common/text.h"
#include "panel/instance.h"
#include "recorder/input_channel.h"
#include "recorder/recorder.h"
#include "recorder/transcript.h"

namespace zorvane::cli {
namespace {

// An empty string stands for an option that was not given. An empty input_socket therefore asks
// for the default place, and only no_input leaves the channel out.
struct RecordCommandOptions {
  std::string log;
  std::string tool;
  std::string input_socket;
  bool no_input = false;
  bool probe = false;
  std::vector<std::string> command;
};

// Where a session's input channel listens by default: in the user's run folder, named after the
// log (a unix socket's path is short: a long one falls back to the process id).
std::string default_input_socket(const std::string& log) {
  // An empty result means there is no channel. If the folder cannot be made, the reason is printed
  // and run_record still goes on to record, so the session loses its input but not its log.
  const std::string dir = panel::user_run_dir() + "/input";
  std::string error;
  if (!files::make_private_dir(dir, nullptr, &error)) {
    std::cerr << "zorvane: no input channel for the session: " << text::without_terminal_controls(error) << "\n";
    return "";
  }
  // For "/tmp/quelby_logs/claude_1.log" the stem is "claude_1" and the socket "claude_1.sock" in
  // the input folder. A name without a slash is taken whole.
  std::string stem = log.substr(log.rfind('/') == std::string::npos ? 0 : log.rfind('/') + 1);
  if (stem.ends_with(".log")) stem.resize(stem.size() - 4);
  std::string path = dir + "/" + stem + ".sock";
  // Linux keeps a unix socket's path in 108 bytes, the ending zero included, so 100 stays clear of
  // that limit: a path of 100 bytes is kept, one of 101 falls back. A log named just ".log" leaves
  // an empty stem and falls back too.
  if (stem.empty() || path.size() > 100) path = dir + "/session-" + std::to_string(::getpid()) + ".sock";
  return path;
}

// Whether a session can be recorded here: a pseudo-terminal can be had.
int probe() {
  // O_NOCTTY keeps the trial terminal from becoming this process's controlling terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return 1;
  // The other side can be opened only after grantpt and unlockpt, so they are tried in that order
  // and the first failure ends the chain. The result is taken before the close, as the calls need
  // the open descriptor.
  const bool usable = ::grantpt(master) == 0 && ::unlockpt(master) == 0 && ::ptsname(master) != nullptr;
  ::close(master);
  return usable ? 0 : 1;
}

// The command comes as a copy of its own, which is edited and moved from here while the parsed
// options stay as they were.
int run_record(const RecordCommandOptions& options, std::vector<std::string> command) {
  // Comes before the check of the command, so --probe works without one.
  if (options.probe) return probe();
  // Drops one leading separator if it came through among the words; a later "--" belongs to the
  // command and stays.
  if (!command.empty() && command.front() == "--") command.erase(command.begin());
  if (command.empty()) {
    std::cerr << "zorvane record: give the COMMAND to run (after --)\n";
    return 2;
  }
  recorder::RecordOptions record;
  record.log_path = options.log;
  record.tool = options.tool;
  record.command = std::move(command);
  // --no-input wins over --input-socket. Without either, the default name is derived from the log,
  // so a run without --log gets no default socket.
  if (!options.no_input) {
    record.input_socket = options.input_socket;
    if (record.input_socket.empty() && !options.log.empty()) record.input_socket = default_input_socket(options.log);
  }
  // Ends the process with the recorded session's result, which is why no return follows for this
  // path.
  recorder::exit_as(recorder::record_session(record));
}

struct TypeOptions {
  std::string log;
  std::string socket;
  std::string text;
  bool enter = false;
};

int run_type(const TypeOptions& options) {
  // A socket given directly wins, and the log is then not looked at.
  std::string socket = options.socket;
  if (socket.empty() && !options.log.empty()) {
    socket = recorder::input_socket_of_log(options.log);
    if (socket.empty()) {
      std::cerr << "zorvane type: " << text::without_terminal_controls(options.log)
                << ": the session has no input channel (not recorded by zorvane record, or ended)\n";
      return 1;
    }
  }
  // Still empty here only when neither option named a channel, since a log without one has
  // returned above. That makes it wrong usage, status 2, rather than a failed delivery, status 1.
  if (socket.empty()) {
    std::cerr << "zorvane type: give --log FILE or --socket PATH\n";
    return 2;
  }
  // A session that ended while the text was on its way is an error, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  std::string error;
  // A terminal's Enter key sends a carriage return, not a newline: the text 1 with --enter goes
  // out as "1\r", in one call.
  if (!recorder::send_to_session(socket, options.text + (options.enter ? "\r" : ""), &error)) {
    std::cerr << "zorvane type: " << text::without_terminal_controls(error) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

Runner register_record(CLI::App& app) {
  auto options = std::make_shared<RecordCommandOptions>();
  CLI::App* sub = app.add_subcommand(
      "record", "Run a command in a terminal of its own and record what it shows into a session log, with the size of "
                "your terminal and every change of it.");
  sub->add_option("--log", options->log,
                  "The session log to append to (created 0600 when missing); the wrapper writes its header first");
  sub->add_option("--tool", options->tool, "The tool named in the start line of a log that is empty (default: the "
                                           "command's name)");
  sub->add_option("--input-socket", options->input_socket,
                  "Where the session's input channel listens (in a folder of yours alone, mode 0700); default: the "
                  "run folder of zorvane, named after the log");
  sub->add_flag("--no-input", options->no_input, "No input channel");
  sub->add_flag("--probe", options->probe, "Only tell, by the exit status, whether sessions can be recorded here");
  sub->add_option("COMMAND", options->command, "The command and its arguments, after --");
  sub->footer(
      "Usage: zorvane record [--log FILE] [--input-socket PATH | --no-input] -- COMMAND [ARG...]\n\n"
      "COMMAND runs from its arguments (no shell parses them), as the leader of a session of its own whose\n"
      "terminal is a pseudo-terminal of your terminal's size. Your terminal is in raw mode meanwhile and is\n"
      "given back as it was, however the session ends; Ctrl+Z stops the command and gives the prompt back,\n"
      "fg resumes it. Standard input that is not a terminal is the command's own.\n\n"
      "The log gets the lines \"columns\", \"lines\", \"size_records: 1\" and \"input_socket\" of the header, the\n"
      "transcript with a record ESC ] 7502 ; size=COLUMNSxROWS BEL wherever the size changed, and the end\n"
      "line. While the command runs, text sent to the input socket (zorvane type) is typed into it.\n\n"
      "Exit status: the command's, as a shell gives it (128+N for signal N, 127 not found, 126 not\n"
      "runnable); with --probe, 0 when sessions can be recorded here, 1 otherwise; 2 for wrong usage.\n\n"
      "Example:\n  zorvane record --log /tmp/quelby_logs/claude_1736000000_4242_a1.log -- claude --resume");
  return [options] { return run_record(*options, options->command); };
}

Runner register_type(CLI::App& app) {
  auto options = std::make_shared<TypeOptions>();
  CLI::App* sub = app.add_subcommand("type", "Type text into a running session through its recorder's input channel.");
  sub->add_option("--log", options->log, "The session log; its input_socket line names the channel");
  sub->add_option("--socket", options->socket, "The input socket itself");
  sub->add_flag("--enter", options->enter, "Press Enter after the text");
  sub->add_option("TEXT", options->text, "The text, typed as it is")->required();
  sub->footer("Only a socket of your own is used, and the recorder reads only its own user's connections.\n\n"
              "Exit status: 0 when the text was handed over, 1 when it could not be, 2 for wrong usage.\n\n"
              "Example:\n  zorvane type --log /tmp/quelby_logs/claude_1736000000_4242_a1.log --enter 1");
  return [options] { return run_type(*options); };
}

}  // namespace zorvane::cli
