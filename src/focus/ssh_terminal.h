// The terminal here that shows another machine: the interactive ssh session to it. Found in the
// process folder (/proc on Linux; elsewhere there is none and nothing is found): an ssh process of
// the user's own, with a terminal for its standard input, whose arguments name the host, not one
// this program started. Its environment tells where it runs (tmux pane, kitty window, WezTerm pane,
// X11 window), as the header of a session log started in that shell would.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/process_table.h"
#include "focus/session_meta.h"

namespace zorvane::focus {

// Whether the arguments of an ssh command line name `host` as its destination: an argument equal
// to it, or "user@host" for a host given without a user.
bool ssh_arguments_name_host(const std::vector<std::string>& argv, std::string_view host);

// The newest such ssh session's record, or nothing. `proc_root` is the process folder whose
// entries give the processes' command lines and standard input, `table` their parent, user and
// environment, `self` this program (its children are its own followers), `uid` the user.
std::optional<SessionMeta> find_ssh_terminal(std::string_view host, const std::string& proc_root,
                                             const ProcessTable& table, pid_t self, uid_t uid);
// The same on this system's process folder, for this program and user.
std::optional<SessionMeta> find_ssh_terminal(std::string_view host);

}  // namespace zorvane::focus
