#include "common/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/spawn.h"

namespace zorvane {
namespace {

using Clock = std::chrono::steady_clock;

// Grace between SIGTERM and SIGKILL, and how long output is still read once the program has
// ended (a child it left behind may hold the pipes open).
constexpr auto kKillGrace = std::chrono::milliseconds(500);
constexpr auto kDrainAfterExit = std::chrono::milliseconds(200);

struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void close_read() { close_fd(read); }
  void close_write() { close_fd(write); }
  ~Pipe() {
    close_read();
    close_write();
  }
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Blocks SIGPIPE in the calling thread while standard input is written, so a program that exits
// without reading it cannot take this process down; a SIGPIPE raised meanwhile is consumed.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~SigpipeBlock() {
    const timespec zero{0, 0};
    while (sigtimedwait(&set_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t set_{};
  sigset_t old_{};
};

// One program from its start to its reaping, in the steps that `run` takes: start it, then pump
// its pipes one step at a time while the deadline is watched, then reap it.
class RunningProgram {
 public:
  explicit RunningProgram(const ProcessOptions& options) : options_(options) {}

  // Spawns `argv` (spawn.h) with the pipes, or /dev/null when detached, as its standard streams.
  // A group of its own, so that a time limit stops what the program started as well. False, with
  // the reason in `result.err`, when it could not be started.
  bool start(const std::vector<std::string>& argv, ProcessResult& result) {
    if (!in_.open() || !out_.open() || !err_.open()) {
      result.err = std::string("cannot create pipes: ") + std::strerror(errno);
      return false;
    }
    const int rc = options_.detach ? spawn_program(argv, -1, -1, -1, &pid_)
                                   : spawn_program(argv, in_.read, out_.write, err_.write, &pid_);
    if (rc != 0) {
      result.err = argv[0] + ": " + std::strerror(rc);
      return false;
    }
    result.started = true;
    return true;
  }

  // A detached program is reaped on a thread of its own; nothing else is awaited.
  void let_go() {
    std::thread([pid = pid_] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }

  // Closes this side's ends of the child's streams and gets standard input ready to be written.
  void begin_io() {
    in_.close_read();
    out_.close_write();
    err_.close_write();
    if (options_.stdin_text.empty()) {
      in_.close_write();
    } else {
      ::fcntl(in_.write, F_SETFL, ::fcntl(in_.write, F_GETFL) | O_NONBLOCK);
    }
    if (options_.timeout_seconds)
      deadline_ = Clock::now() +
                  std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*options_.timeout_seconds));
  }

  // Whether the pump has more to do: output to read, or a program not yet reaped, unless it ended
  // more than kDrainAfterExit ago (a child it left behind may hold the pipes open).
  bool running(Clock::time_point now) const {
    if (reaped_ && exited_at_ && now - *exited_at_ > kDrainAfterExit) return false;
    return out_.read >= 0 || err_.read >= 0 || !reaped_;
  }

  // Reaps the program if it has ended, without waiting.
  void notice_end(Clock::time_point now) {
    if (reaped_) return;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
      reaped_ = true;
      exited_at_ = now;
    }
  }

  // Past the deadline: SIGTERM to the program's group, then SIGKILL after kKillGrace.
  void enforce_deadline(Clock::time_point now, ProcessResult& result) {
    if (!deadline_ || now < *deadline_ || reaped_) return;
    if (!term_sent_) {
      result.timed_out = true;
      ::kill(-pid_, SIGTERM);
      term_sent_ = now;
    } else if (now - *term_sent_ >= kKillGrace) {
      ::kill(-pid_, SIGKILL);
    }
  }

  // One step of the pump: waits up to 50 ms (less before the deadline) for a stream to be ready,
  // then reads what the program printed and writes what it is to read. False when the wait failed.
  bool pump_once(Clock::time_point now, ProcessResult& result) {
    pollfd fds[3];
    int n = 0;
    if (out_.read >= 0) fds[n++] = {out_.read, POLLIN, 0};
    if (err_.read >= 0) fds[n++] = {err_.read, POLLIN, 0};
    if (in_.write >= 0) fds[n++] = {in_.write, POLLOUT, 0};
    int wait_ms = 50;  // also the rhythm at which the program's end is noticed
    if (deadline_ && !term_sent_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - now).count();
      wait_ms = static_cast<int>(std::max<long long>(0, std::min<long long>(wait_ms, left)));
    }
    if (n == 0) {
      if (reaped_) return true;
      // Nothing left to read: only the end of the program is awaited.
      if (!deadline_) {
        reap();
        exited_at_ = Clock::now();
      } else {
        ::poll(nullptr, 0, std::min(wait_ms, 5));
      }
      return true;
    }
    if (::poll(fds, static_cast<nfds_t>(n), wait_ms) < 0 && errno != EINTR) return false;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_.write) {
        write_input();
        continue;
      }
      const ssize_t r = ::read(fds[i].fd, buffer_, sizeof buffer_);
      if (r > 0) {
        (fds[i].fd == out_.read ? result.out : result.err).append(buffer_, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        if (fds[i].fd == out_.read) out_.close_read();
        else err_.close_read();
      }
    }
    return true;
  }

  // Waits for the program's end if it has not been reaped (pipes left open by something it
  // started), and sets the exit code. A stopped program may have started others that outlived it
  // (a shell script's children that ignore SIGTERM): none of its group is left behind. The group's
  // id is not reused while any member lives.
  void finish(ProcessResult& result) {
    if (!reaped_) reap();
    if (result.timed_out) ::kill(-pid_, SIGKILL);
    result.exit_code = exit_code_of(status_);
  }

 private:
  void reap() {
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

  void write_input() {
    const ssize_t w = ::write(in_.write, options_.stdin_text.data() + written_, options_.stdin_text.size() - written_);
    if (w > 0) written_ += static_cast<std::size_t>(w);
    if (w < 0 && errno != EAGAIN && errno != EINTR) in_.close_write();
    if (written_ >= options_.stdin_text.size()) in_.close_write();
  }

  const ProcessOptions& options_;
  Pipe in_, out_, err_;
  pid_t pid_ = -1;
  std::optional<Clock::time_point> deadline_;
  std::optional<Clock::time_point> term_sent_;
  std::optional<Clock::time_point> exited_at_;
  bool reaped_ = false;
  int status_ = 0;
  std::size_t written_ = 0;
  char buffer_[65536];
};

}  // namespace

ProcessResult PosixProcessRunner::run(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  if (argv.empty() || argv[0].empty()) {
    result.err = "no program given";
    return result;
  }
  RunningProgram program(options);
  if (!program.start(argv, result)) return result;
  if (options.detach) {
    program.let_go();
    return result;
  }
  SigpipeBlock sigpipe_block;
  program.begin_io();
  for (auto now = Clock::now(); program.running(now); now = Clock::now()) {
    program.notice_end(now);
    if (!program.running(now)) break;
    program.enforce_deadline(now, result);
    if (!program.pump_once(now, result)) break;
  }
  program.finish(result);
  return result;
}

std::string find_executable(std::string_view name, std::string_view search_path) {
  if (name.empty() || name.find('/') != std::string_view::npos) return "";
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t colon = search_path.find(':', start);
    if (colon == std::string_view::npos) colon = search_path.size();
    const std::string_view dir = search_path.substr(start, colon - start);
    start = colon + 1;
    if (dir.empty()) continue;
    std::string candidate(dir);
    if (candidate.back() != '/') candidate += '/';
    candidate.append(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

std::string find_executable(std::string_view name) {
  const char* path = std::getenv("PATH");
  return find_executable(name, path != nullptr ? path : "/bin:/usr/bin");
}

ProcessRunner& default_process_runner() {
  static PosixProcessRunner runner;
  return runner;
}

ProcessResult FakeProcessRunner::run(const std::vector<std::string>& argv, const ProcessOptions& options) {
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    commands_ran_.push_back(argv);
    options_given_.push_back(options);
    if (next_ < scripted_.size()) return scripted_[next_++];
    responder = responder_;
  }
  if (responder) return responder(argv, options);
  ProcessResult not_started;
  not_started.err = argv.empty() ? "no program given" : argv[0] + ": not scripted";
  return not_started;
}

void FakeProcessRunner::push_result(ProcessResult result) {
  std::lock_guard lock(mutex_);
  scripted_.push_back(std::move(result));
}

void FakeProcessRunner::set_responder(Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

ProcessResult FakeProcessRunner::success(std::string out) {
  ProcessResult r;
  r.started = true;
  r.exit_code = 0;
  r.out = std::move(out);
  return r;
}

ProcessResult FakeProcessRunner::failure(int exit_code, std::string err) {
  ProcessResult r;
  r.started = true;
  r.exit_code = exit_code;
  r.err = std::move(err);
  return r;
}

std::vector<std::vector<std::string>> FakeProcessRunner::commands_ran() const {
  std::lock_guard lock(mutex_);
  return commands_ran_;
}

std::vector<ProcessOptions> FakeProcessRunner::options_given() const {
  std::lock_guard lock(mutex_);
  return options_given_;
}

}  // namespace zorvane
