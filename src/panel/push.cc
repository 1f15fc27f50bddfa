/*
 * Turns state changes between polls into HTTP requests and sends them from a background thread.
 * observe() compares each card with the status kept in last_ and queues an event; run() takes
 * events one at a time, applies the per-minute limit and calls send(), which builds the requests
 * and retries them. mutex_ guards the queue and the bookkeeping but is released during a send, so
 * a slow server does not hold up observe(). One condition variable wakes both the worker and
 * drain().
 */
#include "panel/push.h"

#include <chrono>

#include "common/boot_log.h"
#include "common/text.h"

namespace zorvane::panel {
namespace {

bool is_http_url(const std::string& url) { return url.starts_with("https://") || url.starts_with("http://"); }

std::string text_at(const Json& object, const char* key) {
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? text::trim(it->get<std::string>()) : "";
}

// A header value on one line: control characters would end the header or start another.
std::string header_value(std::string_view value) { return text::fold_white_space(text::remove_controls(value)); }

// A value in curl's configuration syntax: between double quotes, \ and " escaped, line ends as \n.
std::string curl_quoted(std::string_view value) {
  // A single pass, so the backslashes added here are not escaped again: a"b becomes "a\"b" with
  // its quotes. A raw line end would end the option and let the rest be read as another one.
  std::string out = "\"";
  for (const char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

std::string state_words(const std::string& state) {
  if (state == "WAITING") return "needs your attention";
  if (state == "FAILED") return "failed";
  return "has finished";
}

}  // namespace

std::string PushConfig::ntfy_url() const {
  if (ntfy_server.empty() || ntfy_topic.empty() || !is_http_url(ntfy_server)) return "";
  // The scheme is already checked, so the loop below stops at the colon at the latest.
  std::string server = ntfy_server;
  while (server.ends_with("/")) server.pop_back();
  return server + "/" + ntfy_topic;
}

PushConfig PushConfig::from_json(const Json& push, std::vector<std::string>* problems) {
  PushConfig out;
  if (!push.is_object()) return out;
  const auto problem = [&](std::string text) {
    if (problems) problems->push_back(std::move(text));
  };
  if (const auto ntfy = push.find("ntfy"); ntfy != push.end() && ntfy->is_object()) {
    out.ntfy_server = text_at(*ntfy, "server");
    out.ntfy_topic = text_at(*ntfy, "topic");
    out.ntfy_token = text_at(*ntfy, "token");
    // A topic is one path segment of the server's URL.
    if (out.ntfy_topic.find_first_of("/?#% ") != std::string::npos) {
      problem("push.ntfy.topic: not a topic name; ntfy is not used");
      out.ntfy_topic.clear();
    }
    // A bad server is reported but kept, since ntfy_url() tests the scheme itself and returns ""
    // for it. The webhook has no such second test, so its bad URL must be cleared.
    if (!out.ntfy_server.empty() && !is_http_url(out.ntfy_server))
      problem("push.ntfy.server: not an http(s) URL; ntfy is not used");
  }
  if (const auto webhook = push.find("webhook"); webhook != push.end() && webhook->is_object()) {
    out.webhook_url = text_at(*webhook, "url");
    if (!out.webhook_url.empty() && !is_http_url(out.webhook_url)) {
      problem("push.webhook.url: not an http(s) URL; the webhook is not used");
      out.webhook_url.clear();
    }
  }
  if (const auto include = push.find("include_question"); include != push.end() && include->is_boolean())
    out.include_question = include->get<bool>();
  // A negative or non-numeric value leaves the default in place and is not reported.
  if (const auto after = push.find("done_after_seconds");
      after != push.end() && after->is_number() && after->get<double>() >= 0)
    out.done_after_seconds = after->get<double>();
  return out;
}

std::vector<PushRequest> push_requests(const PushConfig& config, const PushEvent& event) {
  std::vector<PushRequest> out;
  const std::string where = event.host.empty() ? "" : " on " + event.host;
  const std::string title = event.tool + where + " " + state_words(event.state);
  if (const std::string url = config.ntfy_url(); !url.empty()) {
    PushRequest ntfy{url, {}, ""};
    ntfy.headers.emplace_back("Title", header_value(title));
    ntfy.headers.emplace_back("Tags", event.state == "WAITING"  ? "warning"
                                      : event.state == "FAILED" ? "x"
                                                                : "white_check_mark");
    if (!config.ntfy_token.empty())
      ntfy.headers.emplace_back("Authorization", "Bearer " + header_value(config.ntfy_token));
    if (config.include_question && !event.question.empty()) {
      ntfy.body = event.question + (event.detail.empty() ? "" : "\n" + event.detail);
    } else {
      ntfy.body = title;
    }
    out.push_back(std::move(ntfy));
  }
  if (!config.webhook_url.empty()) {
    Json body = Json::object();
    body["tool"] = event.tool;
    body["state"] = event.state;
    body["host"] = event.host;
    body["log"] = event.log;
    if (config.include_question) {
      body["question"] = event.question;
      body["detail"] = event.detail;
    }
    out.push_back(PushRequest{config.webhook_url, {{"Content-Type", "application/json"}}, json_line(body)});
  }
  return out;
}

// Sums number and unit pairs: "1h2m3s" gives 3600 + 120 + 3 = 3723. An unknown character, a unit
// without digits ("m3s") or digits without a unit ("5") makes the whole result 0.
double duration_seconds(std::string_view duration) {
  double total = 0;
  double number = 0;
  bool digits = false;
  for (const char c : duration) {
    if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
      digits = true;
      continue;
    }
    const double unit = c == 'h' ? 3600 : c == 'm' ? 60 : c == 's' ? 1 : 0;
    if (unit == 0 || !digits) return 0;
    total += number * unit;
    number = 0;
    digits = false;
  }
  return digits ? 0 : total;
}

// The returned function keeps a reference to the runner, which must outlive it.
PushTransport curl_transport(ProcessRunner& runner) {
  return [&runner](const PushRequest& request) {
    std::string config = "url = " + curl_quoted(request.url) + "\n";
    for (const auto& [name, value] : request.headers) config += "header = " + curl_quoted(name + ": " + value) + "\n";
    config += "data-binary = " + curl_quoted(request.body) + "\n";
    ProcessOptions options;
    options.stdin_text = config;
    options.timeout_seconds = 15;
    // -q has to come first for curl to skip its own configuration file. With the response body
    // thrown away, standard output holds just the status code. curl's limit of 10 seconds is
    // shorter than the runner's 15, so curl normally ends by itself.
    const ProcessResult result = runner.run(
        {"curl", "-q", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", "-X", "POST", "-K", "-"},
        options);
    if (!result.started || result.timed_out) return 0;
    return static_cast<int>(text::parse_integer(text::trim(result.out)).value_or(0));
  };
}

PushNotifier::PushNotifier(PushConfig config, const Clock& clock, PushTransport transport,
                           std::function<void(double)> wait)
    : config_(std::move(config)),
      clock_(clock),
      transport_(std::move(transport)),
      wait_(wait ? std::move(wait)
                 : [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }) {
  // Started in the body, when the members run() uses are ready. Without a usable target there is
  // no thread, and observe() and drain() return at once.
  if (config_.enabled()) thread_ = std::thread([this] { run(); });
}

PushNotifier::~PushNotifier() {
  {
    // Setting stopping_ under the mutex keeps the worker from missing it between its test and its
    // sleep. The join then waits for the event being sent, retries included; events still queued
    // are dropped.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PushNotifier::observe(const std::vector<TaskRecord>& tasks, const std::string& host) {
  if (!config_.enabled()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const bool first = hosts_seen_.insert(host).second;
  for (const TaskRecord& task : tasks) {
    const std::string key = host + "\n" + task.log_file;
    const auto it = last_.find(key);
    // Must be computed before the next line overwrites the old status. For a new card `it` stays
    // end() even after the insertion, and the kDone test below relies on that.
    const bool changed = it == last_.end() || it->second != task.status;
    last_[key] = task.status;
    if (first || !changed) continue;
    PushEvent event{task.tool,  "", host, task.log_file, task.question.empty() ? task.message : task.question,
                    task.detail};
    // A new card may report waiting, but an end is reported only for a card seen in an earlier
    // poll. Any exit code other than 0 counts as failed.
    if (task.status == monitor::Status::kWaiting) {
      event.state = "WAITING";
    } else if (task.status == monitor::Status::kDone && it != last_.end() &&
               duration_seconds(task.duration) >= config_.done_after_seconds) {
      event.state = task.exit_code == 0 ? "DONE" : "FAILED";
    } else {
      continue;
    }
    queue_.push_back(std::move(event));
  }
  changed_.notify_all();
}

void PushNotifier::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  // sending_ is needed because run() takes an event off the queue before sending it, so an empty
  // queue alone does not mean the message is out.
  changed_.wait(lock, [&] { return (queue_.empty() && !sending_) || !thread_.joinable(); });
}

void PushNotifier::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    PushEvent event = std::move(queue_.front());
    queue_.pop_front();
    // The window slides: an event at second 0 stops counting at second 60. Events are counted, not
    // requests, so two targets and their retries use one place.
    const double now = clock_.now();
    while (!sent_at_.empty() && now - sent_at_.front() >= 60) sent_at_.pop_front();
    if (static_cast<int>(sent_at_.size()) >= PUSH_PER_MINUTE) {
      _log("push: not sent (more than " + std::to_string(PUSH_PER_MINUTE) + " a minute): " + event.tool + " " +
           event.state);
      // The dropped event may have been the last one, and drain() would go on waiting without this
      // wake-up.
      changed_.notify_all();
      continue;
    }
    sent_at_.push_back(now);
    sending_ = true;
    lock.unlock();
    send(event);
    lock.lock();
    sending_ = false;
    changed_.notify_all();
  }
}

// Runs without mutex_, reading only const members. Each request has its own tries, so a failing
// ntfy server does not keep the webhook from being called.
void PushNotifier::send(const PushEvent& event) {
  for (const PushRequest& request : push_requests(config_, event)) {
    double pause = 1;
    for (int attempt = 1;; ++attempt) {
      const int status = transport_(request);
      // A 3xx is no success either: it is logged and given up like a 4xx. Four tries make three
      // pauses, 1 + 2 + 4 = 7 seconds.
      if (status >= 200 && status < 300) break;
      // A request the server refuses (4xx) would be refused again.
      const bool again = (status == 0 || status >= 500) && attempt < PUSH_TRIES;
      _log("push to " + request.url + " failed (" +
           (status == 0 ? std::string("no answer") : "HTTP " + std::to_string(status)) + ", try " +
           std::to_string(attempt) + " of " + std::to_string(PUSH_TRIES) + ")" + (again ? "" : "; given up"));
      if (!again) break;
      wait_(pause);
      pause *= 2;
    }
  }
}

}  // namespace zorvane::panel
