/*
 * Reads the peer's uid as the kernel recorded it when the connection was made.
 */
#include <sys/socket.h>

#include "recorder/input_channel.h"

namespace zorvane::recorder {

std::optional<uid_t> peer_uid(int fd) {
  struct ucred credentials {};
  socklen_t length = sizeof credentials;
  // A reply of another length counts as no answer.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
    return std::nullopt;
  return credentials.uid;
}

}  // namespace zorvane::recorder
