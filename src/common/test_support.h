// Helpers for the unit tests only (included from *_test.cc files).
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/boot_log.h"

namespace zorvane::testing {

// A fresh directory under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "zorvane-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  // Writes `content` to `name` (replacing it) and returns the path.
  std::string write(const std::string& name, const std::string& content) const {
    const std::string p = file(name);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    return p;
  }

 private:
  std::string path_;
};

// Sets HOME for the life of this object, then puts back what was there.
class ScopedHome {
 public:
  explicit ScopedHome(const std::string& home) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  std::optional<std::string> old_;
};

// Sets an environment variable (or, given nothing, unsets it) for the life of this object, then
// puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) const {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void append_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << content;
}

// Sets a file's modification time (Unix seconds).
inline void set_mtime(const std::string& path, double unix_seconds) {
  timeval times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unix_seconds);
  times[0].tv_usec = times[1].tv_usec = static_cast<suseconds_t>((unix_seconds - static_cast<double>(times[0].tv_sec)) * 1e6);
  ::utimes(path.c_str(), times);
}

// Sends the boot log to a file of its own for the life of the object.
// A Unix socket file at `path` (bound, then the descriptor closed: the name stays), as a server
// such as tmux or kitty leaves one. Returns `path`; aborts when it cannot be made.
inline std::string make_unix_socket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) std::abort();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) std::abort();
  ::close(fd);
  return path;
}

// The user id of someone else, for tests that give a file away (only root may): nobody's.
inline constexpr uid_t kOtherUid = 65534;
inline bool can_give_files_away() { return ::geteuid() == 0; }

class BootLogCapture {
 public:
  BootLogCapture() { set_boot_log_path(dir_.file("boot.log")); }
  ~BootLogCapture() { set_boot_log_path(std::nullopt); }
  BootLogCapture(const BootLogCapture&) = delete;
  BootLogCapture& operator=(const BootLogCapture&) = delete;
  // The lines written so far, without their "[HH:MM:SS] " stamps.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(dir_.file("boot.log"), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      const std::size_t stamp_end = line.find("] ");
      out.push_back(stamp_end == std::string::npos ? line : line.substr(stamp_end + 2));
    }
    return out;
  }
  void clear() const { std::ofstream(dir_.file("boot.log"), std::ios::trunc); }

 private:
  TempDir dir_;
};

}  // namespace zorvane::testing
