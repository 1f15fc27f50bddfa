// Push to the phone: when a session starts waiting, or ends (done or failed) after running a while,
// one short message goes to an ntfy topic and/or a webhook, for a user who is away from the desk.
// Opt-in, at the top level of the configuration file:
//
//   "push": {"ntfy": {"server": URL, "topic": TOPIC, "token": optional},
//            "webhook": {"url": URL},
//            "include_question": false,
//            "done_after_seconds": 60}
//
// ntfy gets a POST to "<server>/<topic>" with the message as its body and "Title" and "Tags"
// headers (and "Authorization: Bearer <token>" when a token is set); the webhook gets a POST with a
// JSON body {tool, state, host, log, question, detail} (question and detail only with
// include_question). Whether the question and detail leave the machine (they may hold a command or
// a file name) is include_question, off by default: the message then only says which tool on which
// host needs attention. Never for an idle session.
//
// Sending never blocks the poll: messages wait in a queue that a thread of its own works through.
// Each is retried with back-off (1 s, 2 s, 4 s) after a failure to connect or a server error, at
// most PUSH_TRIES times; every failure is a boot-log line. At most PUSH_PER_MINUTE messages go out a
// minute, and one session gets at most one message per state change. The token is handed to curl
// on its standard input, never on its command line.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/process_runner.h"
#include "panel/task_cards.h"

namespace zorvane::panel {

inline constexpr int PUSH_TRIES = 4;
inline constexpr int PUSH_PER_MINUTE = 10;
inline constexpr double PUSH_DONE_AFTER_SECONDS = 60;

struct PushConfig {
  std::string ntfy_server;  // "" : no ntfy
  std::string ntfy_topic;
  std::string ntfy_token;
  std::string webhook_url;  // "" : no webhook
  bool include_question = false;
  double done_after_seconds = PUSH_DONE_AFTER_SECONDS;

  bool enabled() const { return !ntfy_url().empty() || !webhook_url.empty(); }
  // "<server>/<topic>", "" when either is missing or not an http(s) URL.
  std::string ntfy_url() const;
  // From the configuration's "push" value; messages about what is unusable go to `problems`.
  static PushConfig from_json(const Json& push, std::vector<std::string>* problems = nullptr);
};

// What a message says.
struct PushEvent {
  std::string tool;
  std::string state;  // "WAITING", "DONE" or "FAILED"
  std::string host;   // "" for this machine
  std::string log;
  std::string question;
  std::string detail;
  bool operator==(const PushEvent&) const = default;
};

// One HTTP request.
struct PushRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool operator==(const PushRequest&) const = default;
};

// The requests `event` makes under `config`: ntfy's, then the webhook's.
std::vector<PushRequest> push_requests(const PushConfig& config, const PushEvent& event);

// Seconds in a card's duration ("1h2m3s", "4m5s", "6s"); 0 for none.
double duration_seconds(std::string_view duration);

// Sends one request; the HTTP status, or 0 when no answer came.
using PushTransport = std::function<int(const PushRequest& request)>;
// The real transport: curl, its configuration (URL, headers, body) on standard input.
PushTransport curl_transport(ProcessRunner& runner);

class PushNotifier {
 public:
  // `wait` stands for the pause before a retry (the tests' own keeps them from sleeping).
  PushNotifier(PushConfig config, const Clock& clock, PushTransport transport,
               std::function<void(double seconds)> wait = {});
  ~PushNotifier();
  PushNotifier(const PushNotifier&) = delete;
  PushNotifier& operator=(const PushNotifier&) = delete;

  // One poll's cards (of host `host`, "" for this machine): a session that starts waiting, or ends
  // after running done_after_seconds or longer, is queued. The first poll only learns the states.
  void observe(const std::vector<TaskRecord>& tasks, const std::string& host = "");
  // Waits until the queue is empty and nothing is being sent (tests, and the end of the run).
  void drain();

 private:
  void run();
  void send(const PushEvent& event);

  const PushConfig config_;
  const Clock& clock_;
  const PushTransport transport_;
  const std::function<void(double)> wait_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, monitor::Status> last_;  // "<host>\n<log>" -> state at the last poll
  std::set<std::string> hosts_seen_;             // hosts whose first poll has been taken in
  std::deque<PushEvent> queue_;
  std::deque<double> sent_at_;  // times of the messages of the last minute
  bool sending_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zorvane::panel
