// How every program the system starts is started: from an argument vector (its first element
// looked up on PATH when it holds no "/"), never through a shell, in a process group of its own so
// that stopping it stops what it started, with no signal blocked and SIGPIPE at its default, and
// no descriptor of the caller but the three it is given. Shared by the runner that waits for a
// program's end and the child whose output is read as it comes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zorvane {

// Starts `argv` with `in_fd`, `out_fd` and `err_fd` as its standard streams (-1: /dev/null).
// 0 with the ID in `pid`, or the error number when it could not be started.
int spawn_program(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd, pid_t* pid);

// A wait status as an exit status: the exit code, 128 + the signal number when a signal ended the
// program, -1 otherwise.
int exit_code_of(int status);

}  // namespace zorvane
