/*
 * Decides from file metadata or the address text alone, without connecting, and returns the first
 * reason to refuse or nothing. File paths given to kitty pass through the same checks as tmux
 * sockets.
 */
#include "focus/local_endpoints.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/loopback.h"

namespace zorvane::focus {

std::optional<std::string> unix_socket_refusal(const std::string& path) {
  if (path.empty() || path.front() != '/') return "socket " + path + " is not an absolute path";
  struct stat st {};
  // lstat does not follow a link, so a link to a socket fails the next test.
  if (::lstat(path.c_str(), &st) != 0) return "socket " + path + ": " + std::strerror(errno);
  if (!S_ISSOCK(st.st_mode)) return path + " is not a socket";
  if (st.st_uid != ::geteuid()) return "socket " + path + " belongs to another user";
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0) return "folder " + folder + ": " + std::strerror(errno);
  if (dir.st_uid != ::geteuid() && dir.st_uid != 0) return "socket " + path + " lies in a folder of another user";
  // In a sticky folder others can add names but not remove or rename the user's socket, so shared
  // write access is accepted there.
  if ((dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (dir.st_mode & S_ISVTX) == 0)
    return "socket " + path + " lies in a folder that other users may change";
  return std::nullopt;
}

std::optional<std::string> kitty_address_refusal(const std::string& address) {
  // Has to precede the "unix:" test, which would refuse "@mykitty" as a relative path.
  if (address.starts_with("unix:@")) return std::nullopt;
  if (address.starts_with("unix:")) return unix_socket_refusal(address.substr(5));
  if (address.starts_with("tcp:")) {
    const std::string rest = address.substr(4);
    // The last colon separates the port, as an IPv6 host contains colons itself.
    const std::size_t colon = rest.rfind(':');
    std::string host = colon == std::string::npos ? rest : rest.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (is_loopback_host(host)) return std::nullopt;
    return "kitty address " + address + " is not on this machine's loopback";
  }
  return "kitty address " + address + " is neither a Unix socket nor a loopback address";
}

}  // namespace zorvane::focus
