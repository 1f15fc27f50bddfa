// The way back into a running session: a unix socket through which the user's own processes type
// into the session, as if the user typed. The recorder listens while its command runs and writes
// whatever a client sends to the session's terminal.
//
// Nothing but the user's own processes reaches it: the socket is made in a folder that only the
// user can enter (mode 0700, owned by the user, not a symbolic link), with mode 0600, a name that
// is taken already (by a link or anything else) is refused, and a client whose uid is not the
// allowed one is closed unread. The socket is removed when the channel is destroyed.
//
// Single-threaded: the recorder's loop polls fds() and calls service() for each one that is
// readable.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvane::recorder {

// The uid of the process at the other end of a connected unix socket; nothing when the system
// cannot tell (platform code: SO_PEERCRED on Linux, getpeereid on macOS).
std::optional<uid_t> peer_uid(int fd);

// A unix socket listening at `path` (non-blocking, close-on-exec, mode 0600), in a folder of the
// user's alone (mode 0700, owned by the user, not a link), at a name not yet taken; -1 with the
// reason in `error` otherwise.
int listen_private_socket(const std::string& path, std::string* error);
// A blocking connection to the socket at `path` when it is a socket of this user's; -1 with the
// reason in `error` otherwise.
int connect_own_socket(const std::string& path, std::string* error);
// Removes `path` when it is still a socket of this user's.
void remove_own_socket(const std::string& path);

class InputChannel {
 public:
  // Listens at `path`; nothing, with the reason in `error`, when the folder or the name is not
  // safe or the socket cannot be made. `allowed` is the only uid whose connections are read.
  static std::unique_ptr<InputChannel> open(const std::string& path, uid_t allowed, std::string* error);
  ~InputChannel();
  InputChannel(const InputChannel&) = delete;
  InputChannel& operator=(const InputChannel&) = delete;

  const std::string& path() const { return path_; }
  // The descriptors to poll for reading: the listening socket, then the clients.
  std::vector<int> fds() const;
  // `fd` is readable: a new client is accepted (or refused), or what a client sent is appended to
  // `typed`; a client that closed is let go.
  void service(int fd, std::string& typed);
  // Clients refused for their uid so far.
  int refused() const { return refused_; }

 private:
  InputChannel(std::string path, int listener, uid_t allowed);

  static constexpr std::size_t kMaxClients = 8;
  std::string path_;
  int listener_;
  uid_t allowed_;
  std::vector<int> clients_;
  int refused_ = 0;
};

// Sends `text` through the channel at `path` as its user: only to a socket owned by this user.
// False, with the reason in `error`, when it cannot.
bool send_to_session(const std::string& path, const std::string& text, std::string* error);

}  // namespace zorvane::recorder
