/*
 * Keeps one ssh process running per configured host, turns the task lists it prints into cards for
 * the panel, and runs one-off commands on the same hosts. Bytes go from a child's streams into a
 * Follower's buffers, are cut into lines, and reach a RemoteHost, a state machine that gets the
 * time as an argument and touches no process. The thread behind run() owns children and buffers,
 * while the RemoteHost objects are shared with callers under mutex_. Index i means the same host
 * in host_names_, hosts_ and the thread's followers. stop() is final, because stopping_ is not set
 * back.
 */
#include "panel/remote_hosts.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "common/boot_log.h"
#include "common/child_process.h"
#include "common/quoted.h"
#include "common/text.h"

namespace zorvane::panel {
namespace {

// How often the follower looks at the clock when no line comes: retries and silences are noticed
// within this.
constexpr int kWakeMillis = 1000;
// The tail of ssh's standard error that is kept for the reason.
constexpr std::size_t kErrTail = 4096;

// The unsigned type matters: bytes from 0x80 up, as in a UTF-8 name, would be negative in a signed
// char and count as controls.
bool is_control_or_blank(unsigned char c) { return c < 0x20 || c == 0x7f || c == ' '; }

// The last line of `err` that says something, without terminal controls, cut to the limit.
std::string last_words(std::string_view err) {
  std::string last;
  for (const std::string& line : text::split_lines(err)) {
    // Cleaning comes before the test for emptiness, so a line of blanks or bare control characters
    // cannot replace an earlier line that carries the message.
    const std::string clean = text::trim(text::without_terminal_controls(line));
    if (!clean.empty()) last = clean;
  }
  // Counted in characters, not bytes: 500 of them become 197 and three dots, exactly
  // REMOTE_REASON_LIMIT.
  if (text::char_count(last) > REMOTE_REASON_LIMIT) last = text::cut_chars(last, REMOTE_REASON_LIMIT - 3) + "...";
  return last;
}

bool says_not_installed(int exit_code, std::string_view err) {
  if (exit_code == 127) return true;
  for (const std::string& line : text::split_lines(err)) {
    // The program's name and the complaint must stand on the same line, in either order. "Could
    // not resolve hostname zorvane-box" has the name without the complaint and does not match.
    if (line.find(REMOTE_PROGRAM) == std::string::npos) continue;
    if (line.find("not found") != std::string::npos || line.find("No such file") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> ssh_destination_problem(std::string_view host) {
  // This goes first because front() on an empty view is undefined.
  if (host.empty()) return "an empty host";
  if (host.front() == '-') return "a host may not begin with \"-\"";
  for (unsigned char c : host)
    if (is_control_or_blank(c)) return "a host may not hold blanks or control characters";
  return std::nullopt;
}

std::vector<std::string> remote_hosts_from_json(const Json& value, std::vector<std::string>* problems) {
  std::vector<std::string> hosts;
  const auto problem = [&](std::string text) {
    if (problems) problems->push_back("remote_hosts: " + std::move(text));
  };
  if (value.is_null()) return hosts;
  if (!value.is_array()) {
    problem("not a list of hosts; no other machine is followed");
    return hosts;
  }
  std::set<std::string> seen;
  for (const Json& entry : value) {
    if (!entry.is_string()) {
      problem(entry.dump() + " is not a host name; left out");
      continue;
    }
    const std::string host = entry.get<std::string>();
    if (const auto why = ssh_destination_problem(host)) {
      problem(text::quoted_form(host) + ": " + *why + "; left out");
      continue;
    }
    // insert().second is true for the first occurrence alone, so the set filters repeats while the
    // vector keeps the configured order.
    if (seen.insert(host).second) hosts.push_back(host);
  }
  return hosts;
}

std::string shell_word(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    // Nothing can be escaped inside single quotes, so the word is closed, an escaped quote added
    // and the word reopened: it's becomes 'it'\''s'. An empty word becomes '' and still counts as
    // an argument.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::vector<std::string> ssh_argv(const std::string& ssh, const std::string& host,
                                  const std::vector<std::string>& remote_argv) {
  // The remote shell gets one string from ssh and splits it again, so the boundaries between words
  // have to be quoted in here: {"a b", "c"} becomes 'a b' 'c'.
  std::string command;
  for (const std::string& word : remote_argv) {
    if (!command.empty()) command += ' ';
    command += shell_word(word);
  }
  // BatchMode makes ssh fail instead of waiting for a password. Three unanswered keep-alives, 15 s
  // apart, end a dead link after about 45 s. "--" has to stay directly before the host, so that
  // the host is not read as an option.
  return {ssh,
          "-o",
          "BatchMode=yes",
          "-o",
          "ConnectTimeout=10",
          "-o",
          "ServerAliveInterval=15",
          "-o",
          "ServerAliveCountMax=3",
          "--",
          host,
          command};
}

std::string remote_task_key(std::string_view host, std::string_view log_file) {
  return std::string(host) + ":" + std::string(log_file);
}

std::string remote_failure(const std::string& host, const ProcessResult& result) {
  // The order counts: without a start, or after the time limit, the exit status says nothing about
  // the remote command, so it is looked at last.
  if (!result.started) return "ssh cannot be started: " + last_words(result.err);
  if (result.timed_out)
    return "no answer from " + host + " within " + std::to_string(static_cast<int>(REMOTE_COMMAND_TIMEOUT_SECONDS)) +
           " s";
  if (says_not_installed(result.exit_code, result.err))
    return std::string(REMOTE_PROGRAM) + " is not installed on " + host +
           ", or not on the PATH of its non-interactive shells";
  const std::string words = last_words(result.err);
  return words.empty() ? "exit status " + std::to_string(result.exit_code) : words;
}

std::optional<Json> last_json_object(std::string_view out) {
  std::optional<Json> found;
  for (const std::string& line : text::split_lines_simple(out)) {
    // With exceptions turned off, a line that does not parse yields a discarded value, for which
    // is_object() is false. Greetings and noise are skipped that way.
    Json j = Json::parse(text::trim_view(line), nullptr, false);
    if (j.is_object()) found = std::move(j);
  }
  return found;
}

std::optional<RemoteReply> remote_reply(std::string_view out) {
  const std::optional<Json> j = last_json_object(out);
  if (!j) return std::nullopt;
  const auto success = j->find("success");
  // A missing "success", or one such as 1 or "true", makes the whole reply nothing, so get<bool>()
  // below cannot throw.
  if (success == j->end() || !success->is_boolean()) return std::nullopt;
  const auto text_of = [&](const char* key) {
    const auto it = j->find(key);
    return it != j->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return RemoteReply{success->get<bool>(), text_of("provider"), text_of("reason")};
}

std::string_view host_state_name(HostState state) {
  switch (state) {
    case HostState::kConnecting:
      return "connecting";
    case HostState::kConnected:
      return "connected";
    case HostState::kUnreachable:
      return "unreachable";
    case HostState::kNotInstalled:
      return "not_installed";
  }
  return "connecting";
}

Json HostView::to_json(double now) const {
  Json j = Json::object();
  j["host"] = host;
  j["state"] = host_state_name(state);
  j["reason"] = reason;
  j["sessions"] = static_cast<long long>(tasks.size());
  // Rounded up, so 0.99 s left still reads 1. Once the time has passed the difference is negative
  // and max() holds it at 0.
  j["retry_in"] = state == HostState::kUnreachable || state == HostState::kNotInstalled
                      ? static_cast<long long>(std::max(0.0, std::ceil(retry_at - now)))
                      : 0LL;
  return j;
}

std::optional<std::vector<TaskRecord>> parse_remote_tasks(std::string_view line, const std::string& host) {
  const Json j = Json::parse(line, nullptr, false);
  if (!j.is_array()) return std::nullopt;
  std::vector<TaskRecord> tasks;
  for (const Json& entry : j) {
    std::optional<TaskRecord> task = TaskRecord::from_json(entry);
    // A bad record is skipped by itself; the rest of the list still counts.
    if (!task || !task->log_file.starts_with('/')) continue;
    if (text::without_terminal_controls(task->log_file) != task->log_file) continue;
    // Whatever host and key the remote sent are overwritten here, since both have to match the
    // name this side uses for lookups.
    task->host = host;
    task->task_key = remote_task_key(host, task->log_file);
    tasks.push_back(std::move(*task));
  }
  return tasks;
}

// --- one host

RemoteHost::RemoteHost(std::string host) : host_(std::move(host)) { view_.host = host_; }

void RemoteHost::started(double now) {
  running_ = true;
  started_at_ = now;
  // Silence is counted from the start, which gives a new ssh the full REMOTE_SILENCE_SECONDS for
  // its first line. With the time of the previous run left here, a retry could look silent at
  // once.
  last_line_ = now;
  if (view_.state != HostState::kConnected) view_.state = HostState::kConnecting;
}

bool RemoteHost::line(std::string_view text, double now) {
  const std::string_view trimmed = text::trim_view(text);
  if (trimmed.empty()) return false;
  if (std::optional<std::vector<TaskRecord>> tasks = parse_remote_tasks(trimmed, host_)) {
    last_line_ = now;
    view_.state = HostState::kConnected;
    view_.reason.clear();
    view_.tasks = std::move(*tasks);
    // Rebuilt with each list, while ended() clears the cards and leaves these identities alone.
    view_.known.clear();
    for (const TaskRecord& task : view_.tasks) view_.known.push_back(task.task_key);
    ++view_.lists;
    return true;
  }
  const Json j = Json::parse(trimmed, nullptr, false);
  if (j.is_object() && j.contains("heartbeat")) last_line_ = now;
  // Anything else (a greeting a start-up file prints) is passed over.
  return false;
}

void RemoteHost::ended(int exit_code, std::string_view err, double now) {
  // Has to be worked out before running_ and the state change below. A run that lasted long
  // without giving a list is not stable.
  const bool was_stable =
      running_ && view_.state == HostState::kConnected && now - started_at_ >= REMOTE_STABLE_SECONDS;
  running_ = false;
  if (was_stable) failures_ = 0;
  ++failures_;
  std::string words = last_words(err);
  if (exit_code == -1) {
    // ssh itself did not start: the reason is this machine's, whatever it names.
    view_.state = HostState::kUnreachable;
    view_.reason = "ssh cannot be started: " + words;
  } else if (says_not_installed(exit_code, err)) {
    view_.state = HostState::kNotInstalled;
    view_.reason = std::string(REMOTE_PROGRAM) + " is not installed on " + host_ +
                   ", or not on the PATH of its non-interactive shells" + (words.empty() ? "" : " (" + words + ")");
  } else {
    view_.state = HostState::kUnreachable;
    view_.reason = words.empty() ? "ssh ended with exit status " + std::to_string(exit_code) : words;
  }
  view_.tasks.clear();
  // Failures 1, 2, 3 give pauses of 1, 2, 4 s; the seventh would give 64 and is cut to 60. The
  // inner limit keeps the exponent at 10 or less however many failures add up.
  const double pause = std::min(REMOTE_RETRY_MAX_SECONDS, std::pow(2.0, std::min(failures_ - 1, 10)));
  view_.retry_at = now + pause;
}

bool RemoteHost::silent_too_long(double now) const { return running_ && now - last_line_ >= REMOTE_SILENCE_SECONDS; }

// retry_at begins at 0, so a new host is due at the first look.
bool RemoteHost::due(double now) const { return !running_ && now >= view_.retry_at; }

void RemoteHost::replace(const TaskRecord& task) {
  for (TaskRecord& t : view_.tasks)
    if (t.task_key == task.task_key) t = task;
}

void RemoteHost::drop(const std::string& log_file) {
  std::erase_if(view_.tasks, [&](const TaskRecord& t) { return t.log_file == log_file; });
}

// --- the followers

struct RemoteSessions::Follower {
  std::optional<ChildProcess> child;
  // Between reads this holds the start of a line whose newline has not come yet.
  std::string out;
  std::string err;
  bool overlong = false;  // the rest of a line over the limit is being passed over
};

RemoteSessions::RemoteSessions(std::vector<std::string> hosts, const Clock& clock, ProcessRunner& runner)
    : RemoteSessions(std::move(hosts), clock, runner, Options{}) {}

RemoteSessions::RemoteSessions(std::vector<std::string> hosts, const Clock& clock, ProcessRunner& runner,
                               Options options)
    : host_names_(std::move(hosts)), clock_(clock), runner_(runner), options_(std::move(options)) {
  // Built from host_names_ in the same order; run() depends on the indexes matching.
  for (const std::string& host : host_names_) hosts_.emplace_back(host);
}

RemoteSessions::~RemoteSessions() { stop(); }

void RemoteSessions::start() {
  if (thread_.joinable() || host_names_.empty()) return;
  // Non-blocking, so that stop() cannot hang on the write; close-on-exec, so that the ssh children
  // do not inherit the pipe.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    _log("remote hosts: cannot create a pipe; no other machine is followed");
    return;
  }
  thread_ = std::thread([this] { run(); });
}

void RemoteSessions::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  // The byte stays in the pipe, so the thread wakes even if it reaches poll() after this write.
  if (wake_[1] >= 0) {
    const char c = 'x';
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &c, 1);
  }
  // The lock is released by now; joining while holding it would deadlock, as run() takes it too.
  // The pipe is closed after the join because the thread polls it.
  if (thread_.joinable()) thread_.join();
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

RemoteHost* RemoteSessions::host_named(const std::string& host) {
  for (RemoteHost& h : hosts_)
    if (h.host() == host) return &h;
  return nullptr;
}

const RemoteHost* RemoteSessions::host_named(const std::string& host) const {
  for (const RemoteHost& h : hosts_)
    if (h.host() == host) return &h;
  return nullptr;
}

std::vector<HostView> RemoteSessions::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<HostView> out;
  out.reserve(hosts_.size());
  for (const RemoteHost& h : hosts_) out.push_back(h.view());
  return out;
}

std::optional<RemoteSessions::Found> RemoteSessions::find(const std::string& task_key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const RemoteHost& h : hosts_) {
    // The prefix is a quick filter and the comparison of the full key decides, so a host name that
    // itself holds colons works.
    if (!task_key.starts_with(h.host() + ":")) continue;
    for (const TaskRecord& task : h.view().tasks)
      if (task.task_key == task_key) return Found{h.host(), task};
  }
  return std::nullopt;
}

void RemoteSessions::replace(const TaskRecord& task) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (RemoteHost* h = host_named(task.host)) h->replace(task);
}

void RemoteSessions::drop(const std::string& host, const std::string& log_file) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (RemoteHost* h = host_named(host)) h->drop(log_file);
}

// Takes no lock: hosts_ is not touched, and holding mutex_ during a command of up to 20 s would
// stall the follower thread and snapshot().
ProcessResult RemoteSessions::run_on(const std::string& host, const std::vector<std::string>& remote_argv) const {
  ProcessOptions options;
  options.timeout_seconds = REMOTE_COMMAND_TIMEOUT_SECONDS;
  return runner_.run(ssh_argv(options_.ssh, host, remote_argv), options);
}

void RemoteSessions::take_line(const std::string& host, std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (RemoteHost* h = host_named(host)) h->line(line, clock_.now());
}

void RemoteSessions::take_end(const std::string& host, int exit_code, std::string_view err) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (RemoteHost* h = host_named(host)) {
    // Gives an end without a start a run of zero seconds, which cannot count as stable.
    if (!h->running()) h->started(clock_.now());
    h->ended(exit_code, err, clock_.now());
  }
}

void RemoteSessions::run() {
  std::vector<Follower> followers(host_names_.size());
  // Ends follower i: releases the child, empties its buffers for the next ssh and reports the end
  // to the RemoteHost. It locks mutex_ itself, so it must be called without it.
  const auto finish = [&](std::size_t i, int exit_code, std::string_view extra) {
    Follower& f = followers[i];
    f.child.reset();
    std::string err = std::move(f.err);
    // Put on a line of its own at the end, because last_words() takes the last line as the reason.
    if (!extra.empty()) err += "\n" + std::string(extra);
    f = Follower{};
    std::lock_guard<std::mutex> lock(mutex_);
    RemoteHost& h = hosts_[i];
    h.ended(exit_code, err, clock_.now());
    const HostView& view = h.view();
    _log("remote host " + h.host() + ": " + std::string(host_state_name(view.state)) + " (" + view.reason +
         "), tried again in " + std::to_string(static_cast<long long>(std::ceil(view.retry_at - clock_.now()))) + " s");
  };
  const auto take_output = [&](std::size_t i) {
    Follower& f = followers[i];
    std::size_t start = 0;
    for (std::size_t nl; (nl = f.out.find('\n', start)) != std::string::npos; start = nl + 1) {
      // This newline ends the line that was too long; what stands before it is the line's rest and
      // is passed over.
      if (f.overlong) {
        f.overlong = false;
        continue;
      }
      const std::string_view line(f.out.data() + start, nl - start);
      std::lock_guard<std::mutex> lock(mutex_);
      RemoteHost& h = hosts_[i];
      const bool first = h.view().lists == 0;
      if (h.line(line, clock_.now()) && first) _log("remote host " + h.host() + ": connected");
    }
    f.out.erase(0, start);
    // What is left has no newline yet. Past the limit it is thrown away, so the buffer cannot grow
    // without bound, and the flag has the rest skipped as it arrives.
    if (f.out.size() > REMOTE_LINE_LIMIT) {
      f.out.clear();
      f.overlong = true;
    }
    if (f.err.size() > kErrTail) f.err.erase(0, f.err.size() - kErrTail);
  };

  for (;;) {
    const double now = clock_.now();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stopping_) break;
      for (std::size_t i = 0; i < hosts_.size(); ++i) {
        RemoteHost& h = hosts_[i];
        Follower& f = followers[i];
        if (!f.child && h.due(now)) {
          std::string error;
          f.child = ChildProcess::start(ssh_argv(options_.ssh, h.host(), options_.follow_command), &error);
          if (f.child) {
            h.started(now);
          } else {
            // A failed start goes through started() and ended() like a run of zero seconds, so it
            // gets the same growing pauses.
            h.started(now);
            h.ended(-1, error, now);
          }
        }
      }
    }
    // A host that went silent is let go and tried again.
    for (std::size_t i = 0; i < followers.size(); ++i) {
      bool silent;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        silent = followers[i].child && hosts_[i].silent_too_long(now);
      }
      if (!silent) continue;
      // Stopped outside the lock, so callers of snapshot() do not wait for the process to end.
      const int code = followers[i].child->stop();
      finish(
          i, code,
          "no word from " + host_names_[i] + " for " + std::to_string(static_cast<int>(REMOTE_SILENCE_SECONDS)) + " s");
    }

    std::vector<pollfd> fds;
    std::vector<std::size_t> owner;
    fds.push_back({wake_[0], POLLIN, 0});
    // A filler that keeps owner aligned with fds; the reading loop begins at 1 and does not use
    // it.
    owner.push_back(followers.size());
    for (std::size_t i = 0; i < followers.size(); ++i) {
      const Follower& f = followers[i];
      if (!f.child) continue;
      for (int fd : {f.child->out_fd(), f.child->err_fd()}) {
        if (fd < 0) continue;
        fds.push_back({fd, POLLIN, 0});
        owner.push_back(i);
      }
    }
    const int ready = ::poll(fds.data(), fds.size(), kWakeMillis);
    if (ready < 0 && errno != EINTR) {
      _log("remote hosts: poll failed; the followers stop");
      break;
    }
    for (std::size_t k = 1; k < fds.size() && ready > 0; ++k) {
      if (fds[k].revents == 0) continue;
      Follower& f = followers[owner[k]];
      if (!f.child) continue;
      // Compared with the child's present descriptors, since a stream that has ended reads as
      // negative.
      if (fds[k].fd == f.child->out_fd()) {
        f.child->read_into(fds[k].fd, f.out);
      } else if (fds[k].fd == f.child->err_fd()) {
        f.child->read_into(fds[k].fd, f.err);
      }
      take_output(owner[k]);
    }
    // A follower whose streams ended, or whose ssh ended, is done.
    for (std::size_t i = 0; i < followers.size(); ++i) {
      Follower& f = followers[i];
      if (!f.child) continue;
      const bool streams_closed = f.child->out_fd() < 0 && f.child->err_fd() < 0;
      // Either sign is enough: a process that ssh left behind can hold the streams open after ssh
      // itself has ended.
      if (!streams_closed && !f.child->poll_exit()) continue;
      // ssh closes its streams a moment before it ends with the remote command's status.
      for (int k = 0; k < 100 && !f.child->poll_exit(); ++k) ::usleep(10'000);
      if (f.child->out_fd() >= 0) f.child->read_into(f.child->out_fd(), f.out);
      if (f.child->err_fd() >= 0) f.child->read_into(f.child->err_fd(), f.err);
      // Completes a last line printed without a line break, so that take_output() still hands it
      // on.
      if (!f.out.empty() && f.out.back() != '\n') f.out += '\n';
      take_output(i);
      finish(i, f.child->stop(), "");
    }
  }
  // Reached on stop() and after a failed poll(); children still running are ended before the
  // thread returns.
  for (Follower& f : followers)
    if (f.child) f.child->stop();
}

}  // namespace zorvane::panel
