// Whether an address that a session log names (a tmux server's socket, kitty's remote-control
// address) belongs to the user before a focus request talks to it. A client of such a socket hands
// over what it is told to and trusts what it hears (the tmux client sends the whole environment),
// so a socket that another user made must never be reached, whatever the log says.
#pragma once

#include <optional>
#include <string>

namespace zorvane::focus {

// Why the Unix socket at `path` must not be used, or nothing when it may be: it must be a socket
// (the name itself, not a link to one) owned by the user, in a folder that the user or root owns
// and that no one else may change (not writable by group or others unless sticky, as /tmp is). The
// reason is one line naming the path.
std::optional<std::string> unix_socket_refusal(const std::string& path);

// Why kitty's remote-control address `address` must not be used, or nothing: "unix:PATH" as
// unix_socket_refusal says; "unix:@NAME" (an abstract socket of this machine's) and "tcp:HOST:PORT"
// with a loopback host (localhost, 127.0.0.0/8, [::1]) are taken as they are; anything else is
// refused.
std::optional<std::string> kitty_address_refusal(const std::string& address);

}  // namespace zorvane::focus
