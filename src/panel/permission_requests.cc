/*
 * Carries permission questions from a hook process to the application over a socket, one JSON line
 * each way. On the hook's side an event becomes a PermissionRequest, ask_application sends it and
 * blocks, and the decision is turned into the JSON to print. On the application's side the
 * broker's thread accepts and checks connections and parks them in held_, while callers look a
 * request up with pending_for, settle it with decide, or let review drop it. mutex_ guards that
 * shared state, and a pipe wakes the thread. Closing a connection without a reply means no
 * decision.
 */
#include "panel/permission_requests.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "common/boot_log.h"
#include "common/text.h"
#include "monitor/log_dir.h"
#include "recorder/input_channel.h"

namespace zorvane::panel {
namespace {

// A request line is a few hundred bytes; a command can be long, but not this long.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;
constexpr std::size_t kMaxReplyBytes = 4096;
// The hook writes its line right after it connects.
constexpr int kRequestReadMillis = 1000;
// The subject as the boot log shows it.
constexpr std::size_t kSubjectLogLimit = 120;

// A missing key, a value of another type and a non-object give "" alike, so callers just test for
// emptiness.
std::string text_member(const Json& object, const char* key) {
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// send may take part of the data, so the sent prefix is dropped and the rest tried again.
// MSG_NOSIGNAL turns a peer that has gone into an error return, where the default SIGPIPE would
// end the process.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One line from `fd`, waiting up to `seconds` in all; nothing on a timeout, an end
// before the line feed, or a line longer than `limit`.
std::optional<std::string> read_line(int fd, std::size_t limit, double seconds) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    line.append(buffer, static_cast<std::size_t>(n));
    if (const std::size_t end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
    if (line.size() > limit) return std::nullopt;
  }
}

std::string for_log(std::string_view value, std::size_t limit = std::string::npos) {
  std::string clean = text::without_terminal_controls(std::string(value));
  if (limit != std::string::npos) clean = text::cut_chars(clean, limit);
  return "\"" + clean + "\"";
}

std::string reply_for(PermissionDecision decision) {
  switch (decision) {
    case PermissionDecision::kAllow:
      return json_line(Json{{"behavior", "allow"}}) + "\n";
    case PermissionDecision::kDeny:
      return json_line(Json{{"behavior", "deny"}}) + "\n";
    // No decision has no line of its own: decide skips the write for an empty reply, and closing
    // the connection tells the hook.
    case PermissionDecision::kNone:
      break;
  }
  return "";
}

std::string_view reply_name(PermissionDecision decision) {
  return decision == PermissionDecision::kAllow ? "allow" : decision == PermissionDecision::kDeny ? "deny" : "none";
}

}  // namespace

std::string permission_socket_path(const std::string& log_dir) {
  return log_dir + "/" + std::string(PERMISSION_SOCKET_NAME);
}

Json PermissionRequest::to_json() const {
  return Json{{"client", client}, {"log", log}, {"tool", tool}, {"subject", subject}};
}

std::optional<PermissionRequest> PermissionRequest::from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  PermissionRequest out{text_member(value, "client"), text_member(value, "log"), text_member(value, "tool"),
                        text_member(value, "subject")};
  if (out.client.empty() || out.log.empty()) return std::nullopt;
  return out;
}

std::optional<PermissionRequest> permission_request_from_event(std::string_view client, const Json& event,
                                                               const std::string& log_file) {
  // Also turns away an event that is not an object, since text_member gives "" for it; the find
  // below therefore runs on objects.
  if (log_file.empty() || text_member(event, "hook_event_name") != "PermissionRequest") return std::nullopt;
  PermissionRequest out{std::string(client), log_file, text_member(event, "tool_name"), ""};
  if (const auto input = event.find("tool_input"); input != event.end() && input->is_object()) {
    for (const char* key : {"command", "file_path", "path", "url", "pattern"}) {
      out.subject = text_member(*input, key);
      if (!out.subject.empty()) break;
    }
  }
  return out;
}

PermissionDecision permission_decision_for(std::string_view tool, std::string_view label) {
  // tool is compared with the client's name here, claude, not with a tool such as Bash.
  if (tool != "claude") return PermissionDecision::kNone;
  const std::string option = text::trim(label);
  // The label has to match whole after trimming: " Yes " allows, but a longer label that begins
  // with "Yes" gives kNone, so a broader grant is not mistaken for a single one.
  if (option == "Yes") return PermissionDecision::kAllow;
  if (option == "No") return PermissionDecision::kDeny;
  return PermissionDecision::kNone;
}

std::string claude_permission_output(PermissionDecision decision) {
  if (decision == PermissionDecision::kNone) return "";
  Json verdict = Json::object();
  verdict["behavior"] = decision == PermissionDecision::kAllow ? "allow" : "deny";
  if (decision == PermissionDecision::kDeny) verdict["message"] = std::string(PERMISSION_DENY_MESSAGE);
  Json specific = Json::object();
  specific["hookEventName"] = "PermissionRequest";
  specific["decision"] = std::move(verdict);
  Json out = Json::object();
  out["hookSpecificOutput"] = std::move(specific);
  return json_line(out);
}

PermissionDecision ask_application(const std::string& socket_path, const PermissionRequest& request,
                                   double wait_seconds) {
  std::string error;
  const int fd = recorder::connect_own_socket(socket_path, &error);
  if (fd < 0) return PermissionDecision::kNone;
  PermissionDecision decision = PermissionDecision::kNone;
  if (write_all(fd, json_line(request.to_json()) + "\n")) {
    if (const auto line = read_line(fd, kMaxReplyBytes, wait_seconds)) {
      if (const auto reply = json_parse(*line)) {
        const std::string behavior = text_member(*reply, "behavior");
        if (behavior == "allow") decision = PermissionDecision::kAllow;
        if (behavior == "deny") decision = PermissionDecision::kDeny;
      }
    }
  }
  ::close(fd);
  return decision;
}

std::unique_ptr<PermissionBroker> PermissionBroker::open(const std::string& socket_path, const std::string& log_dir,
                                                         uid_t allowed, const Clock& clock, std::string* error) {
  // A socket left by a run that did not end cleanly would keep the name taken.
  recorder::remove_own_socket(socket_path);
  const int listener = recorder::listen_private_socket(socket_path, error);
  if (listener < 0) return nullptr;
  // From here the broker owns the listener, so the early return below closes it and removes the
  // socket through the destructor.
  std::unique_ptr<PermissionBroker> broker(new PermissionBroker(socket_path, log_dir, listener, allowed, clock));
  if (::pipe2(broker->wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  // Started last, once wake_ and the members run() uses are set. The raw pointer stays valid
  // because the destructor joins the thread before the object goes.
  broker->thread_ = std::thread([b = broker.get()] { b->run(); });
  return broker;
}

PermissionBroker::PermissionBroker(std::string path, std::string log_dir, int listener, uid_t allowed,
                                   const Clock& clock)
    : path_(std::move(path)), log_dir_(std::move(log_dir)), listener_(listener), allowed_(allowed), clock_(clock) {}

PermissionBroker::~PermissionBroker() {
  shutdown();
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void PermissionBroker::shutdown() {
  // An explicit shutdown and the destructor both come here, yet stop() runs once; closing
  // listener_ twice could hit a descriptor reused elsewhere.
  std::call_once(shut_, [this] { stop(); });
}

void PermissionBroker::stop() {
  {
    MutexLock lock(mutex_);
    // Set under the same lock that empties held_, so a request accept_one is still reading finds
    // stopping_ and is not added afterwards.
    stopping_ = true;
    while (!held_.empty()) release_locked(held_.begin(), "withdrawn", "the application ends");
  }
  if (wake_[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
  recorder::remove_own_socket(path_);
}

void PermissionBroker::run() {
  for (;;) {
    // The list is rebuilt on each turn: slots 0 and 1 are the pipe and the listener, and the
    // request ids[i] sits at fds[i + 2]. The poll itself runs unlocked, so decide and review are
    // not held up by it.
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    std::vector<std::uint64_t> ids;
    {
      MutexLock lock(mutex_);
      if (stopping_) return;
      for (const auto& [id, held] : held_) {
        fds.push_back({held.fd, POLLIN, 0});
        ids.push_back(id);
      }
    }
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) {
      char buffer[64];
      while (::read(wake_[0], buffer, sizeof buffer) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) accept_one();
    // The hook sends nothing after its request: anything readable is its end.
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (fds[i + 2].revents == 0) continue;
      MutexLock lock(mutex_);
      // Looked up again by id, as another thread may have released the request during the poll.
      // Ids are not reused, so a newer request cannot be hit by mistake.
      if (auto it = held_.find(ids[i]); it != held_.end()) release_locked(it, "withdrawn", "the hook ended");
    }
  }
}

void PermissionBroker::accept_one() {
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  const auto refuse = [&](std::string_view why) {
    {
      MutexLock lock(mutex_);
      ++refused_;
    }
    _log("permission request refused: " + std::string(why));
    // Closed last: the hook learns of the refusal only once it is counted.
    ::close(fd);
  };
  const auto uid = recorder::peer_uid(fd);
  if (!uid || *uid != allowed_) return refuse("a process of another user");
  // Read without mutex_, so a slow sender does not block the other operations; the thread itself
  // waits here for up to 1000 / 1000.0 = 1 second.
  const auto line = read_line(fd, kMaxRequestBytes, kRequestReadMillis / 1000.0);
  const auto parsed = line ? json_parse(*line) : std::nullopt;
  const auto request = parsed ? PermissionRequest::from_json(*parsed) : std::nullopt;
  if (!request) return refuse("not a request line");
  if (const auto why = monitor::own_log_refusal(request->log, log_dir_))
    return refuse(for_log(request->log) + " is not a session of the log folder (" + *why + ")");
  MutexLock lock(mutex_);
  if (stopping_) {
    ::close(fd);
    return;
  }
  const std::uint64_t id = next_id_++;
  // The map now owns fd, and release_locked closes it. Insertion and the stopping_ check share one
  // lock, so nothing is added after stop() has emptied the map.
  held_[id] = Held{PendingPermission{id, *request, clock_.now(), false}, fd};
  _log("permission request from " + request->client + ": " + text::without_terminal_controls(request->log) +
       " tool=" + for_log(request->tool) + " subject=" + for_log(request->subject, kSubjectLogLimit));
}

void PermissionBroker::release_locked(std::map<std::uint64_t, Held>::iterator it, std::string_view outcome,
                                      std::string_view why) {
  ::close(it->second.fd);
  _log("permission request " + std::string(outcome) + ": " +
       text::without_terminal_controls(it->second.info.request.log) + " (" + std::string(why) + ")");
  // Invalidates the iterator, so a caller that goes on iterating needs its next position first.
  // The byte written below makes run() rebuild its poll list without the closed descriptor.
  held_.erase(it);
  if (wake_[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
  }
}

std::optional<PendingPermission> PermissionBroker::pending_for(const std::string& log) const {
  MutexLock lock(mutex_);
  std::optional<PendingPermission> found;
  for (const auto& [id, held] : held_) {
    if (held.info.request.log != log) continue;
    if (found) return std::nullopt;
    // A copy, so it outlives the lock; the request may be gone by the time decide is called with
    // its id, which then returns false.
    found = held.info;
  }
  return found;
}

std::size_t PermissionBroker::pending_count() const {
  MutexLock lock(mutex_);
  return held_.size();
}

bool PermissionBroker::decide(std::uint64_t id, PermissionDecision decision) {
  MutexLock lock(mutex_);
  const auto it = held_.find(id);
  if (it == held_.end()) return false;
  const std::string reply = reply_for(decision);
  const int fd = it->second.fd;
  // Written here rather than in release_locked, to tell a hook that has gone from one that took it.
  const bool sent = reply.empty() || write_all(fd, reply);
  release_locked(it, sent ? "answered" : "lost", sent ? reply_name(decision) : "the hook had gone");
  return sent;
}

void PermissionBroker::review(const std::set<std::string>& waiting_logs) {
  MutexLock lock(mutex_);
  const double now = clock_.now();
  for (auto it = held_.begin(); it != held_.end();) {
    // Taken before a release can erase the current entry; erasing from a std::map leaves the other
    // iterators valid.
    auto next = std::next(it);
    PendingPermission& info = it->second.info;
    // Once seen waiting, age no longer matters and absence from waiting_logs ends the request.
    // Before that it has a grace time: with since = 100, a review at 114 keeps it and one at 115
    // withdraws it.
    if (waiting_logs.count(info.request.log) != 0) {
      info.seen_waiting = true;
    } else if (info.seen_waiting) {
      release_locked(it, "withdrawn", "its dialog is gone");
    } else if (now - info.since >= PERMISSION_UNSEEN_SECONDS) {
      release_locked(it, "withdrawn", "its session did not wait");
    }
    it = next;
  }
}

int PermissionBroker::refused() const {
  MutexLock lock(mutex_);
  return refused_;
}

}  // namespace zorvane::panel
