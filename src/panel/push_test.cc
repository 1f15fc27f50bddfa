/*
 * Checks request building, configuration and duration parsing as plain functions, then runs a
 * PushNotifier with its worker thread on a fake clock, a scripted transport and recorded pauses.
 * The Harness cases feed a first poll that teaches the notifier the states, then polls with
 * changes, and read the results through titles(), which drains the queue first. The last case runs
 * the curl transport on a fake process runner and compares the exact command and standard input.
 */
#include "panel/push.h"

#include <gtest/gtest.h>

#include "common/boot_log.h"
#include "common/test_support.h"
#include "common/text.h"

namespace zorvane::panel {
namespace {

using monitor::Status;

// The server's trailing slash has to disappear in the URLs expected below. Both targets are set,
// so one event makes two requests, ntfy's first.
PushConfig both(bool include_question = false) {
  PushConfig c;
  c.ntfy_server = "https://ntfy.example.org/";
  c.ntfy_topic = "my-agents";
  c.webhook_url = "http://127.0.0.1:9/hook";
  c.include_question = include_question;
  return c;
}

const PushEvent kWaiting{"claude",         "WAITING", "devbox", "/logs/claude_1.log", "Do you want to run make test?",
                         "Bash: make test"};

TEST(Push, TheRequestsOfAnEvent) {
  {
    const auto requests = push_requests(both(), kWaiting);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], (PushRequest{"https://ntfy.example.org/my-agents",
                                        {{"Title", "claude on devbox needs your attention"}, {"Tags", "warning"}},
                                        "claude on devbox needs your attention"}))
        << "without include_question neither the question nor the detail leaves the machine";
    // The body is compared as text, so the order in which push_requests() adds the keys matters
    // too.
    EXPECT_EQ(requests[1],
              (PushRequest{
                  "http://127.0.0.1:9/hook",
                  {{"Content-Type", "application/json"}},
                  R"json({"tool": "claude", "state": "WAITING", "host": "devbox", "log": "/logs/claude_1.log"})json"}));
  }
  {
    PushConfig c = both(true);
    c.ntfy_token = "tk_secret";
    // The empty host leaves " on ..." out of the title, and the token adds a third header. The
    // empty question and detail still appear in the webhook's body because include_question is on.
    const auto requests = push_requests(c, PushEvent{"mvn", "FAILED", "", "/logs/mvn_1.log", "", ""});
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].headers, (std::vector<std::pair<std::string, std::string>>{
                                       {"Title", "mvn failed"}, {"Tags", "x"}, {"Authorization", "Bearer tk_secret"}}));
    EXPECT_EQ(
        requests[1].body,
        R"json({"tool": "mvn", "state": "FAILED", "host": "", "log": "/logs/mvn_1.log", "question": "", "detail": ""})json");
    const auto asked = push_requests(c, kWaiting);
    EXPECT_EQ(asked[0].body, "Do you want to run make test?\nBash: make test");
    EXPECT_NE(asked[1].body.find(R"("question": "Do you want to run make test?", "detail": "Bash: make test")"),
              std::string::npos);
  }
  // A line break in a name cannot start another header.
  const auto odd = push_requests(both(), PushEvent{"to\r\nX-Evil: 1", "DONE", "", "/l", "", ""});
  // Controls are removed before white space is folded, so \r\n vanishes without leaving a space.
  EXPECT_EQ(odd[0].headers[0].second, "toX-Evil: 1 has finished");
  EXPECT_TRUE(push_requests(PushConfig{}, kWaiting).empty()) << "nothing configured, nothing sent";
}

TEST(Push, TheConfiguration) {
  std::vector<std::string> problems;
  const PushConfig c = PushConfig::from_json(Json::parse(R"json({
      "ntfy": {"server": "https://ntfy.sh", "topic": "agents", "token": "t"},
      "webhook": {"url": "https://hooks.example.org/x"}, "include_question": true, "done_after_seconds": 5})json"),
                                             &problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(c.ntfy_url(), "https://ntfy.sh/agents");
  EXPECT_EQ(c.ntfy_token, "t");
  EXPECT_EQ(c.webhook_url, "https://hooks.example.org/x");
  EXPECT_TRUE(c.include_question);
  EXPECT_EQ(c.done_after_seconds, 5);

  const PushConfig bad = PushConfig::from_json(
      Json::parse(R"json({"ntfy": {"server": "file:///etc", "topic": "a/../b"}, "webhook": {"url": "ftp://x"}})json"),
      &problems);
  EXPECT_FALSE(bad.enabled());
  // One problem each for the topic with slashes, the file: server and the ftp: webhook. The list
  // was still empty after the first configuration, so all three come from this one.
  EXPECT_EQ(problems.size(), 3u);
  EXPECT_FALSE(PushConfig::from_json(Json()).enabled()) << "off unless configured";
  EXPECT_FALSE(PushConfig{}.include_question);
}

TEST(Push, DurationsOfCards) {
  // The last three give 0: no text, a number without a unit, and a unit without a number.
  const std::pair<const char*, double> cases[] = {{"1h2m3s", 3723}, {"4m5s", 245}, {"6s", 6},
                                                  {"", 0},          {"5", 0},      {"m3s", 0}};
  for (const auto& [text, seconds] : cases) EXPECT_EQ(duration_seconds(text), seconds) << text;
}

// The notifier tells cards apart by log_file, so the same log in two polls is the same session. A
// kDone card needs an explicit exit code, as the default of -1 would be reported as failed.
TaskRecord card(const std::string& log, Status status, long long exit_code = -1, const std::string& duration = "") {
  TaskRecord t;
  t.task_key = t.log_file = log;
  t.tool = "claude";
  t.status = status;
  t.message = "msg";
  t.question = status == Status::kWaiting ? "Proceed?" : "";
  t.exit_code = exit_code;
  t.duration = duration;
  return t;
}

// A notifier whose transport answers from a script of statuses, and whose pauses are recorded.
struct Harness {
  // The worker thread uses sent, statuses and waits without a lock, so tests touch them only while
  // it is idle, before an event is queued or after a drain. notifier has to stay the last member:
  // it is then destroyed first, and its destructor joins the thread while the others still exist.
  FakeClock clock;
  std::vector<PushRequest> sent;
  std::vector<int> statuses;  // answered in turn; 200 when they run out
  std::vector<double> waits;
  testing::BootLogCapture boot;
  PushNotifier notifier;
  explicit Harness(PushConfig config = both())
      : notifier(
            std::move(config), clock,
            [this](const PushRequest& r) {
              sent.push_back(r);
              // Failed tries have been recorded by now too, so sent counts tries, not delivered
              // messages.
              if (statuses.empty()) return 200;
              const int s = statuses.front();
              statuses.erase(statuses.begin());
              return s;
            },
            [this](double seconds) { waits.push_back(seconds); }) {}
  std::vector<std::string> titles() {
    notifier.drain();
    std::vector<std::string> out;
    // Webhook requests begin with Content-Type and are left out, so an event with both targets
    // still gives one title.
    for (const auto& r : sent)
      if (!r.headers.empty() && r.headers[0].first == "Title") out.push_back(r.headers[0].second);
    return out;
  }
};

TEST(Push, WhatIsSentAndWhatIsNot) {
  Harness h;
  // The first poll only learns the states, whatever they are.
  h.notifier.observe({card("/l/a.log", Status::kWaiting), card("/l/b.log", Status::kRunning),
                      card("/l/c.log", Status::kRunning), card("/l/d.log", Status::kRunning)});
  EXPECT_TRUE(h.titles().empty());
  // 1m5s is 65 seconds, above the default of 60. Titles come in the order of the cards, as one
  // worker empties the queue from the front.
  h.notifier.observe({card("/l/a.log", Status::kWaiting), card("/l/b.log", Status::kWaiting),
                      card("/l/c.log", Status::kIdle), card("/l/d.log", Status::kDone, 0, "1m5s")});
  EXPECT_EQ(h.titles(), (std::vector<std::string>{"claude needs your attention", "claude has finished"}))
      << "b starts waiting; d ended after more than a minute; c idle and a still waiting send nothing";
  h.sent.clear();
  h.notifier.observe({card("/l/a.log", Status::kRunning), card("/l/b.log", Status::kWaiting),
                      card("/l/c.log", Status::kRunning), card("/l/d.log", Status::kDone, 0, "1m5s")});
  h.notifier.observe({card("/l/a.log", Status::kDone, 2, "3m"), card("/l/b.log", Status::kWaiting),
                      card("/l/c.log", Status::kDone, 0, "12s"), card("/l/d.log", Status::kDone, 0, "1m5s"),
                      card("/l/e.log", Status::kDone, 0, "9m")});
  EXPECT_EQ(h.titles(), std::vector<std::string>{"claude failed"})
      << "a failed after 3 minutes; c ended too soon; e ended before it was ever seen";
  // Another host's first poll is its own.
  h.sent.clear();
  h.notifier.observe({card("/l/a.log", Status::kWaiting)}, "devbox");
  // Keys include the host, so this log is separate from the local one of the same name. It has to
  // leave the waiting state before it can be reported, since a repeated status is no change.
  h.notifier.observe({card("/l/a.log", Status::kRunning)}, "devbox");
  h.notifier.observe({card("/l/a.log", Status::kWaiting)}, "devbox");
  EXPECT_EQ(h.titles(), std::vector<std::string>{"claude on devbox needs your attention"});
}

TEST(Push, RetriesAfterServerErrorsWithBackOffButNotAfterARefusal) {
  // With one target an event makes one request, so the number of titles equals the number of
  // tries.
  PushConfig ntfy_only = both();
  ntfy_only.webhook_url.clear();
  {
    Harness h(ntfy_only);
    // The script runs out after the third answer, and the fourth try gets 200. Each failed try
    // writes one log line.
    h.statuses = {500, 0, 503};
    h.notifier.observe({card("/l/a.log", Status::kRunning)});
    h.notifier.observe({card("/l/a.log", Status::kWaiting)});
    EXPECT_EQ(h.titles().size(), 4u) << "three failures, then it went through";
    EXPECT_EQ(h.waits, (std::vector<double>{1, 2, 4}));
    EXPECT_EQ(h.boot.lines().size(), 3u);
  }
  {
    Harness h(ntfy_only);
    // Five failures are scripted but four are used, so the tries end at PUSH_TRIES and not at a
    // success.
    h.statuses = {500, 500, 500, 500, 500};
    h.notifier.observe({card("/l/a.log", Status::kRunning)});
    h.notifier.observe({card("/l/a.log", Status::kWaiting)});
    EXPECT_EQ(h.titles().size(), static_cast<std::size_t>(PUSH_TRIES));
    const std::string last = h.boot.lines().back();
    EXPECT_NE(last.find("HTTP 500, try 4 of 4); given up"), std::string::npos) << last;
  }
  {
    Harness h(ntfy_only);
    h.statuses = {403};
    h.notifier.observe({card("/l/a.log", Status::kRunning)});
    h.notifier.observe({card("/l/a.log", Status::kWaiting)});
    EXPECT_EQ(h.titles().size(), 1u);
    EXPECT_TRUE(h.waits.empty());
  }
}

TEST(Push, AtMostTenAMinute) {
  PushConfig ntfy_only = both();
  ntfy_only.webhook_url.clear();
  Harness h(ntfy_only);
  std::vector<TaskRecord> running, waiting;
  for (int i = 0; i < 12; ++i) {
    running.push_back(card("/l/" + std::to_string(i) + ".log", Status::kRunning));
    waiting.push_back(card("/l/" + std::to_string(i) + ".log", Status::kWaiting));
  }
  h.notifier.observe(running);
  h.notifier.observe(waiting);
  // titles() drains here, before the clock moves, so all twelve events are judged within the same
  // minute: ten pass and two are dropped.
  EXPECT_EQ(h.titles().size(), static_cast<std::size_t>(PUSH_PER_MINUTE));
  EXPECT_NE(text::join(h.boot.lines(), "\n").find("not sent (more than 10 a minute)"), std::string::npos);
  // A minute later there is room again.
  h.clock.advance(60);
  // The cards go back to running first, because waiting twice in a row is no change. At an age of
  // 60 seconds the ten old entries leave the window, so ten of the twelve new events pass. sent is
  // not cleared, hence 20 in total; the two dropped before are not sent late.
  h.notifier.observe(running);
  h.notifier.observe(waiting);
  EXPECT_EQ(h.titles().size(), static_cast<std::size_t>(2 * PUSH_PER_MINUTE));
}

TEST(Push, CurlGetsTheRequestOnItsStandardInput) {
  FakeProcessRunner runner;
  runner.push_result(FakeProcessRunner::success("201"));
  PushConfig c = both();
  c.ntfy_token = "tk_secret";
  const PushRequest request = push_requests(c, kWaiting)[0];
  EXPECT_EQ(curl_transport(runner)(request), 201);
  const auto ran = runner.commands_ran();
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0], (std::vector<std::string>{"curl", "-q", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time",
                                              "10", "-X", "POST", "-K", "-"}));
  for (const std::string& arg : ran[0]) EXPECT_EQ(arg.find("tk_secret"), std::string::npos) << "no secret in argv";
  // One option per line: the URL, the headers in their order, then the body. The token may appear
  // here, though not in the arguments checked above.
  EXPECT_EQ(runner.options_given()[0].stdin_text,
            "url = \"https://ntfy.example.org/my-agents\"\n"
            "header = \"Title: claude on devbox needs your attention\"\n"
            "header = \"Tags: warning\"\n"
            "header = \"Authorization: Bearer tk_secret\"\n"
            "data-binary = \"claude on devbox needs your attention\"\n");
  // No answer at all.
  EXPECT_EQ(curl_transport(runner)(request), 0);
}

}  // namespace
}  // namespace zorvane::panel
