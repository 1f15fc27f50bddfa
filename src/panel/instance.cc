#include "panel/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/file_util.h"

namespace zorvane::panel {
namespace {

// A lock file replaced again and again while it is being taken: given up after this many tries.
constexpr int kAcquireTries = 5;
// An address is a line of a few dozen bytes; anything longer is not one of ours.
constexpr std::size_t kMaxAddressBytes = 4096;

// 64-bit FNV-1a, as 16 hexadecimal digits.
std::string key_of(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

std::string real_path_or_itself(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

bool usable_runtime_dir(const char* dir) {
  if (dir == nullptr || dir[0] != '/') return false;
  struct stat st {};
  return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

// The address in a lock file: its first line, once that line is whole.
std::string published_url(int fd) {
  std::string text(kMaxAddressBytes, '\0');
  const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
  if (n <= 0) return "";
  text.resize(static_cast<std::size_t>(n));
  const std::size_t end = text.find('\n');
  if (end == std::string::npos) return "";
  text.resize(end);
  return text.starts_with("http://") || text.starts_with("https://") ? text : "";
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::string user_run_dir() {
  const std::string home = files::home_dir();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (usable_runtime_dir(runtime)) return std::string(runtime) + "/zorvane-" + key_of(real_path_or_itself(home));
  return home + "/.zorvane/run";
}

InstanceLock InstanceLock::acquire(const std::string& run_dir) {
  InstanceLock lock(State::kFailed, run_dir + "/" + kInstanceLockName);
  const std::string& path = lock.path_;
  for (int attempt = 0; attempt < kAcquireTries; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
      lock.error_ = path + ": " + (errno == ELOOP ? "a symbolic link" : std::strerror(errno));
      return lock;
    }
    struct stat st {};
    std::string problem;
    if (::fstat(fd, &st) != 0) {
      problem = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
      problem = "not a regular file";
    } else if (st.st_uid != ::geteuid()) {
      problem = "owned by another user";
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        lock.state_ = State::kTaken;
        lock.running_url_ = published_url(fd);
        ::close(fd);
        return lock;
      }
      problem = std::strerror(errno);
    }
    if (!problem.empty()) {
      ::close(fd);
      lock.error_ = path + ": " + problem;
      return lock;
    }
    // The holder before may have deleted the file between this open and the lock: the lock then
    // guards a name that is gone, and the next try opens the file that has it now.
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || !same_file(st, now)) {
      ::close(fd);
      continue;
    }
    if ((st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
    if (::ftruncate(fd, 0) != 0) {
      lock.error_ = path + ": " + std::strerror(errno);
      ::close(fd);
      return lock;
    }
    lock.state_ = State::kHeld;
    lock.fd_ = fd;
    return lock;
  }
  lock.error_ = path + ": replaced by another program while it was being locked";
  return lock;
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : state_(other.state_),
      path_(std::move(other.path_)),
      running_url_(std::move(other.running_url_)),
      error_(std::move(other.error_)) {
  std::lock_guard<std::mutex> lock(other.mutex_);
  fd_ = other.fd_;
  other.fd_ = -1;
}

InstanceLock::~InstanceLock() { release(); }

bool InstanceLock::publish(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return false;
  const std::string line = url + "\n";
  if (::ftruncate(fd_, 0) != 0) return false;
  const ssize_t n = ::pwrite(fd_, line.data(), line.size(), 0);
  return n == static_cast<ssize_t>(line.size());
}

void InstanceLock::release() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return;
  // Deleted while still held: whoever opens the name meanwhile finds it gone once it has the lock.
  struct stat held {};
  struct stat named {};
  if (::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && same_file(held, named))
    ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace zorvane::panel
