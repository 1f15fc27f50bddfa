// What runs on the session's side of the pseudo-terminal, between the recorder's fork and the
// command: the keeper of the session and the command's exec. Only async-signal-safe work and the
// command's argument vector happen here (the recorder is single-threaded when it forks).
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace zorvane::recorder {

// Signals as a new program expects them: default actions (for `handled` and the stop and pipe
// signals), nothing blocked.
void default_signals(std::initializer_list<int> handled);

// Runs `command` from its argument vector; one that cannot be run says why on standard error and
// ends as a shell's would (127 not found, 126 otherwise).
[[noreturn]] void exec_command(const std::vector<std::string>& command);

// In the recorder's child: leads a new session on the pseudo-terminal `slave` and runs the command
// in the foreground group of it, with the terminal as its standard output and error (and input
// when `terminal_input`); waits for it, stops when it stops, and ends as it ended.
[[noreturn]] void keep_session(const std::vector<std::string>& command, int slave, bool terminal_input);

}  // namespace zorvane::recorder
