#include "common/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/spawn.h"

namespace zorvane {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::optional<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, std::string* error) {
  const auto fail = [&](std::string why) -> std::optional<ChildProcess> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  if (argv.empty() || argv[0].empty()) return fail("no program given");
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(std::string("cannot create pipes: ") + std::strerror(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int saved = errno;
    ::close(out[0]);
    ::close(out[1]);
    return fail(std::string("cannot create pipes: ") + std::strerror(saved));
  }
  ChildProcess child;
  const int rc = spawn_program(argv, -1, out[1], err[1], &child.pid_);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    child.pid_ = -1;
    return fail(argv[0] + ": " + std::strerror(rc));
  }
  child.out_ = out[0];
  child.err_ = err[0];
  ::fcntl(child.out_, F_SETFL, ::fcntl(child.out_, F_GETFL) | O_NONBLOCK);
  ::fcntl(child.err_, F_SETFL, ::fcntl(child.err_, F_GETFL) | O_NONBLOCK);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = other.pid_;
    out_ = other.out_;
    err_ = other.err_;
    exit_code_ = other.exit_code_;
    other.pid_ = -1;
    other.out_ = -1;
    other.err_ = -1;
    other.exit_code_.reset();
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  if (pid_ > 0 && !exit_code_) stop();
  close_fd(out_);
  close_fd(err_);
  pid_ = -1;
}

bool ChildProcess::read_into(int fd, std::string& into) {
  if (fd < 0 || (fd != out_ && fd != err_)) return false;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // The end of the stream, or an error that ends it.
    if (fd == out_) close_fd(out_);
    if (fd == err_) close_fd(err_);
    return false;
  }
}

std::optional<int> ChildProcess::poll_exit() {
  if (exit_code_ || pid_ <= 0) return exit_code_;
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (got == pid_) exit_code_ = exit_code_of(status);
  if (got < 0) exit_code_ = -1;  // not ours to wait for any more
  return exit_code_;
}

int ChildProcess::stop() {
  if (pid_ <= 0) return -1;
  if (poll_exit()) return *exit_code_;
  ::kill(-pid_, SIGTERM);
  // The program and what it started (its group) are given half a second to end.
  const auto group_left = [this] { return !poll_exit() || ::kill(-pid_, 0) == 0; };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (group_left() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Whatever is left is killed: the program, or a child of it that ignores SIGTERM and outlived
  // it. Only while the group has members: its id is not reused while any member lives, and once
  // none does it may be.
  if (group_left()) ::kill(-pid_, SIGKILL);
  if (!exit_code_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exit_code_ = exit_code_of(status);
  }
  return *exit_code_;
}

}  // namespace zorvane
