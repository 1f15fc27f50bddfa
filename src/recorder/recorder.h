// `zorvane record`: runs a command in a pseudo-terminal of its own and records everything it
// shows into a session log, in the wrapper's format (resources/shell/zorvane.sh), for the screen
// reader to replay.
//
// The pseudo-terminal takes the size of the user's terminal (TIOCGWINSZ), and every change of it:
// the new size is passed on and recorded in the transcript where it happened (monitor/size_record.h).
// The command runs on a session of its own whose controlling terminal is the pseudo-terminal, as
// the foreground process group, from its argument vector (execvp: no shell ever parses it). A
// small keeper process leads that session and waits for the command, as a shell does for its
// job: a command that led the session itself would be an orphaned group, whose Ctrl+Z the kernel
// ignores. The user's
// terminal is in raw mode while the command runs, so that Ctrl+C, Ctrl+Z and Ctrl+D reach the
// command's terminal, which turns them into signals and end-of-file as the user's terminal would;
// its settings are given back exactly on every way out: the command's end, the command killed,
// the terminal closed (SIGHUP), SIGTERM, a failure of the recorder. When the command stops
// (Ctrl+Z), the recorder gives the terminal back and stops as well, so the shell shows its prompt;
// continued (fg), it takes raw mode again, passes the size on, continues the command and has it
// redraw (SIGWINCH).
//
// Standard input that is no terminal (a pipe, a file) is the command's own standard input, as
// without the recorder: the command reads the pipe to its end. Standard output and standard error
// go through the pseudo-terminal.
//
// Failures never cost the command: a log that cannot be written leaves the command running
// unrecorded, with one line on standard error; a pseudo-terminal that cannot be had runs the
// command plainly, with one line.
#pragma once

#include <string>
#include <vector>

namespace zorvane::recorder {

struct RecordOptions {
  std::string log_path;              // the session log, appended to; "" records nothing
  std::string tool;                  // the start line's tool, for a log that is empty
  std::vector<std::string> command;  // the program and its arguments; the program is looked up on PATH
  std::string input_socket;          // where the input channel listens; "" for none
};

struct SessionEnd {
  // The command's exit status as a shell gives it: its exit code, 128 + N when signal N ended
  // it, 127 when it was not found, 126 when it could not be run.
  int status = 0;
  int signal = 0;  // the signal that ended the command, 0 when it exited
};

// Runs the session to its end.
SessionEnd record_session(const RecordOptions& options);

// Ends the recorder as the command ended: by the same signal (so that the shell reacts as it
// would to the command itself: Ctrl+C ends a whole command list), else with its status. No core
// file is written for a signal that would leave one.
[[noreturn]] void exit_as(const SessionEnd& end);

}  // namespace zorvane::recorder
