/*
 * Carries text from other processes into a running session over a Unix stream socket. On the
 * session's side, open() binds the socket and service() turns a ready descriptor into either a new
 * client or bytes appended to the caller's string. On the sending side, send_to_session connects,
 * writes its text and hangs up. File ownership and modes are checked before binding or connecting,
 * and the peer's uid again after accepting. The caller is expected to poll fds() and pass ready
 * descriptors to service().
 */
#include "recorder/input_channel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zorvane::recorder {
namespace {

// "s.sock" gives ".", "/s.sock" gives "/" and "/run/a/s.sock" gives "/run/a".
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool address_of(const std::string& path, sockaddr_un& address, std::string* error) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, since the copy below needs one more byte for the
  // terminating NUL.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    *error = path + ": a socket path must be 1 to " + std::to_string(sizeof(address.sun_path) - 1) + " bytes";
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Close-on-exec, so that the command does not inherit it, and, when asked, non-blocking.
bool set_fd_flags(int fd, bool non_blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 && flags >= 0 &&
         (!non_blocking || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0);
}

}  // namespace

int listen_private_socket(const std::string& path, std::string* error) {
  sockaddr_un address{};
  if (!address_of(path, address, error)) return -1;
  const std::string folder = parent_of(path);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    *error = folder + ": " + std::strerror(errno);
    return -1;
  }
  // lstat does not follow a link, so a link to a good folder fails S_ISDIR. Any group or other bit
  // is refused: 0750 & 077 leaves 050.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    *error = folder + ": not a folder of this user's alone (mode 0700, not a link)";
    return -1;
  }
  // Even a stale socket is refused rather than replaced, so an earlier session's name must be gone
  // before a new one can listen here.
  if (::lstat(path.c_str(), &st) == 0) {
    *error = path + (S_ISLNK(st.st_mode) ? ": is a symbolic link" : ": already exists");
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || !set_fd_flags(fd, true)) {
    *error = std::string("socket: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // Made 0600 from the start: the folder is the user's alone, and the mode says so again.
  const mode_t old_mask = ::umask(077);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  // Saved at once, so that the message below reports bind's own failure whatever runs in between.
  const int bind_errno = errno;
  ::umask(old_mask);
  if (bound != 0) {
    *error = path + ": " + std::strerror(bind_errno);
    ::close(fd);
    return -1;
  }
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 4) != 0) {
    *error = path + ": " + std::strerror(errno);
    ::unlink(path.c_str());
    ::close(fd);
    return -1;
  }
  return fd;
}

int connect_own_socket(const std::string& path, std::string* error) {
  sockaddr_un address{};
  if (!address_of(path, address, error)) return -1;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    *error = path + ": " + std::strerror(errno);
    return -1;
  }
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
    *error = path + ": not a socket of this user's";
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || !set_fd_flags(fd, false) ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    *error = path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

void remove_own_socket(const std::string& path) {
  // Only a socket: a name that is no longer a socket is someone else's.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid()) ::unlink(path.c_str());
}

// Returns null with *error set on failure; on success the channel owns the listener and closes it.
std::unique_ptr<InputChannel> InputChannel::open(const std::string& path, uid_t allowed, std::string* error) {
  const int fd = listen_private_socket(path, error);
  if (fd < 0) return nullptr;
  return std::unique_ptr<InputChannel>(new InputChannel(path, fd, allowed));
}

InputChannel::InputChannel(std::string path, int listener, uid_t allowed)
    : path_(std::move(path)), listener_(listener), allowed_(allowed) {}

// The name goes before the listener closes, so that the path does not lead to a socket nobody
// listens on.
InputChannel::~InputChannel() {
  for (int fd : clients_) ::close(fd);
  remove_own_socket(path_);
  ::close(listener_);
}

// A copy, so a caller can walk it while service() adds or drops clients.
std::vector<int> InputChannel::fds() const {
  std::vector<int> fds{listener_};
  fds.insert(fds.end(), clients_.begin(), clients_.end());
  return fds;
}

// Does one accept or one read per call: 10000 waiting bytes need at least three calls. Clients
// share the caller's string, and a read may end in the middle of a multi-byte character.
void InputChannel::service(int fd, std::string& typed) {
  if (fd == listener_) {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    if (!set_fd_flags(client, true)) {
      ::close(client);
      return;
    }
    const auto uid = peer_uid(client);
    // An unknown uid counts as refused; an allowed peer turned away because the channel is full
    // does not.
    if (!uid || *uid != allowed_ || clients_.size() >= kMaxClients) {
      if (!uid || *uid != allowed_) ++refused_;
      ::close(client);
      return;
    }
    clients_.push_back(client);
    return;
  }
  if (std::find(clients_.begin(), clients_.end(), fd) == clients_.end()) return;  // not one of ours
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    typed.append(buffer, static_cast<std::size_t>(n));
    return;
  }
  // Nothing to read yet keeps the client. End of file (n == 0) or another error drops it, and the
  // erase keeps the destructor from closing the same number again.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  ::close(fd);
  clients_.erase(std::remove(clients_.begin(), clients_.end(), fd), clients_.end());
}

bool send_to_session(const std::string& path, const std::string& text, std::string* error) {
  const int fd = connect_own_socket(path, error);
  if (fd < 0) return false;
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    // A write may take part of the text: 4 of 10 bytes leave 6 for the next round. After a
    // failure, the earlier part may already have arrived.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  // True means the kernel took all bytes, not that the session has read them.
  return true;
}

}  // namespace zorvane::recorder
