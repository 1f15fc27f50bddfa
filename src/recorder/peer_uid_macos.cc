/*
 * Takes the peer's effective uid from getpeereid.
 */
#include <unistd.h>

#include "recorder/input_channel.h"

namespace zorvane::recorder {

std::optional<uid_t> peer_uid(int fd) {
  uid_t uid = 0;
  gid_t gid = 0;
  // Returning the initial 0 on failure would name root.
  if (::getpeereid(fd, &uid, &gid) != 0) return std::nullopt;
  return uid;
}

}  // namespace zorvane::recorder
