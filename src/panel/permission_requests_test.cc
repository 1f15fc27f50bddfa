/*
 * Runs the broker and the hook's side against each other over a real socket in a temporary log
 * folder. Folder supplies one session log and a fake clock, ask runs ask_application on its own
 * thread, and taken waits until the broker holds the request; a test then decides, reviews or
 * shuts down and checks what the hook's future yields. Ages of requests move with the fake clock,
 * while waits for other threads use real time with a bound. The last test checks the parsing and
 * printing functions without a socket.
 */
#include "panel/permission_requests.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "common/test_support.h"
#include "recorder/input_channel.h"

namespace zorvane::panel {
namespace {

using testing::TempDir;

// A log folder of the user's alone with one session log in it, and a broker listening there.
struct Folder {
  // Declaration order matters: logs is built from dir, and log from logs.
  TempDir dir;
  std::string logs = dir.file("logs");
  std::string log = logs + "/claude_20261216_101010_4242.log";
  FakeClock clock;
  Folder() {
    ::mkdir(logs.c_str(), 0700);
    // The log has to exist, because the broker refuses a request for a missing one.
    std::ofstream(log) << "session\n";
  }
  // The broker keeps a reference to clock, so the Folder must outlive it; the tests declare f
  // before the broker.
  std::unique_ptr<PermissionBroker> open(uid_t allowed = ::geteuid()) {
    std::string error;
    auto broker = PermissionBroker::open(permission_socket_path(logs), logs, allowed, clock, &error);
    EXPECT_TRUE(broker) << error;
    return broker;
  }
  PermissionRequest request(std::string log_path = "") const {
    return PermissionRequest{"claude", log_path.empty() ? log : log_path, "Bash", "touch notes.txt && ls -la"};
  }
};

// The hook's side on a thread of its own, as the client runs it.
std::future<PermissionDecision> ask(const Folder& f, PermissionRequest request, double wait = 20) {
  // Captures copies, not f, for the new thread. The default wait of 20 seconds is longer than the
  // 10 in settled, so a hook the broker fails to release shows up as unsettled and not as a kNone
  // timeout.
  return std::async(std::launch::async, [socket = permission_socket_path(f.logs), request, wait] {
    return ask_application(socket, request, wait);
  });
}

// Waits for the broker's thread to take the hook's request (a concurrent event, not an age).
std::optional<PendingPermission> taken(const PermissionBroker& broker, const std::string& log) {
  for (int i = 0; i < 1000; ++i) {
    if (auto pending = broker.pending_for(log)) return pending;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

bool settled(std::future<PermissionDecision>& hook) {
  return hook.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST(PermissionRequests, TheHookGetsTheDecisionMadeInThePanel) {
  for (const PermissionDecision decision : {PermissionDecision::kAllow, PermissionDecision::kDeny}) {
    Folder f;
    auto broker = f.open();
    ASSERT_TRUE(broker);
    struct stat st {};
    ASSERT_EQ(::lstat(broker->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto hook = ask(f, f.request());
    const auto pending = taken(*broker, f.log);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->request, f.request());
    EXPECT_EQ(pending->since, f.clock.now());
    EXPECT_TRUE(broker->decide(pending->id, decision));
    ASSERT_TRUE(settled(hook));
    EXPECT_EQ(hook.get(), decision);
    // No wait is needed: decide erases the request before it returns, which also makes the second
    // decide fail.
    EXPECT_EQ(broker->pending_count(), 0u);
    EXPECT_FALSE(broker->decide(pending->id, decision)) << "a request is decided once";
  }
}

// Steps one request through the cases of review by moving the fake clock: 14 seconds old and
// unseen, 614 seconds old and waiting, then no longer among the waiting logs.
TEST(PermissionRequests, ARequestIsWithdrawnOnceItsDialogIsGone) {
  Folder f;
  auto broker = f.open();
  ASSERT_TRUE(broker);
  auto hook = ask(f, f.request());
  ASSERT_TRUE(taken(*broker, f.log));

  // The dialog has not reached the card yet: the request stays a while.
  f.clock.advance(PERMISSION_UNSEEN_SECONDS - 1);
  broker->review({});
  EXPECT_EQ(broker->pending_count(), 1u);
  // The card waits, however long.
  f.clock.advance(600);
  broker->review({f.log});
  EXPECT_EQ(broker->pending_count(), 1u);
  EXPECT_NE(hook.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  // The user answered in the terminal: the card no longer waits, and the hook ends with nothing.
  broker->review({"/elsewhere.log"});
  EXPECT_EQ(broker->pending_count(), 0u);
  ASSERT_TRUE(settled(hook));
  EXPECT_EQ(hook.get(), PermissionDecision::kNone);
}

TEST(PermissionRequests, ARequestWhoseCardNeverWaitsIsLetGo) {
  Folder f;
  auto broker = f.open();
  ASSERT_TRUE(broker);
  auto hook = ask(f, f.request());
  ASSERT_TRUE(taken(*broker, f.log));
  // Exactly 15 seconds is enough, as review compares with >=; the test above stops one second
  // short.
  f.clock.advance(PERMISSION_UNSEEN_SECONDS);
  broker->review({});
  ASSERT_TRUE(settled(hook));
  EXPECT_EQ(hook.get(), PermissionDecision::kNone);
}

TEST(PermissionRequests, TwoRequestsOfOneSessionAreNotToldApart) {
  Folder f;
  auto broker = f.open();
  ASSERT_TRUE(broker);
  auto first = ask(f, f.request());
  ASSERT_TRUE(taken(*broker, f.log));
  PermissionRequest other = f.request();
  other.subject = "rm -rf build";
  auto second = ask(f, other);
  // Counts the requests, because pending_for gives nothing for two as it does for none.
  for (int i = 0; i < 1000 && broker->pending_count() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(broker->pending_count(), 2u);
  EXPECT_FALSE(broker->pending_for(f.log)) << "which one the dialog shows is unknown";
  // Returns once both connections are closed, the thread is joined and the socket file removed, so
  // the file check below needs no retry.
  broker->shutdown();
  ASSERT_TRUE(settled(first));
  ASSERT_TRUE(settled(second));
  EXPECT_EQ(first.get(), PermissionDecision::kNone);
  EXPECT_EQ(second.get(), PermissionDecision::kNone);
  EXPECT_FALSE(std::filesystem::exists(permission_socket_path(f.logs))) << "the socket goes with the broker";
}

TEST(PermissionRequests, AHookThatEndsIsForgotten) {
  Folder f;
  auto broker = f.open();
  ASSERT_TRUE(broker);
  // The client stops its hook after its own time limit: the connection closes.
  auto hook = ask(f, f.request(), 0.3);
  // The request has to be seen within the hook's 0.3 seconds of real time, before it gives up and
  // closes.
  const auto pending = taken(*broker, f.log);
  ASSERT_TRUE(pending);
  ASSERT_TRUE(settled(hook));
  EXPECT_EQ(hook.get(), PermissionDecision::kNone);
  // The broker's thread notices the closed connection by itself; no review runs and the fake clock
  // stands still.
  for (int i = 0; i < 1000 && broker->pending_count() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(broker->pending_count(), 0u);
  EXPECT_FALSE(broker->decide(pending->id, PermissionDecision::kAllow));
}

// A refusal looks to the hook like a missing broker, kNone in both cases, so refused() is what
// tells them apart.
TEST(PermissionRequests, RequestsThatAreNotOursAreRefused) {
  Folder f;
  {
    // No application: the hook gives no decision at once.
    auto hook = ask(f, f.request());
    ASSERT_TRUE(settled(hook));
    EXPECT_EQ(hook.get(), PermissionDecision::kNone);
  }
  // This log exists, so its place outside the folder is what gets it refused.
  std::ofstream(f.dir.file("outside.log")) << "x\n";
  struct Case {
    const char* what;
    uid_t allowed;
    std::string log;
  };
  // The hook runs under this process's own uid, so the first case makes it a stranger by allowing
  // uid + 1 instead.
  const Case cases[] = {
      {"a peer of another uid", ::geteuid() + 1, f.log},
      {"a log outside the folder", ::geteuid(), f.dir.file("outside.log")},
      {"a log below the folder by ..", ::geteuid(), f.logs + "/../outside.log"},
      {"a log that does not exist", ::geteuid(), f.logs + "/gone.log"},
  };
  for (const Case& c : cases) {
    auto broker = f.open(c.allowed);
    ASSERT_TRUE(broker) << c.what;
    auto hook = ask(f, f.request(c.log));
    ASSERT_TRUE(settled(hook)) << c.what;
    EXPECT_EQ(hook.get(), PermissionDecision::kNone) << c.what;
    // Read without a retry: accept_one counts the refusal before closing the connection that lets
    // the hook end. A new broker starts from 0 in each round.
    EXPECT_EQ(broker->refused(), 1) << c.what;
    EXPECT_EQ(broker->pending_count(), 0u) << c.what;
  }
  // Not a request line at all.
  auto broker = f.open();
  ASSERT_TRUE(broker);
  std::string error;
  const int fd = recorder::connect_own_socket(broker->path(), &error);
  ASSERT_GE(fd, 0) << error;
  // Ends with a line feed, so the broker has its line at once and refuses it because it is not
  // JSON.
  ASSERT_EQ(::write(fd, "hello\n", 6), 6);
  char byte = 0;
  EXPECT_EQ(::read(fd, &byte, 1), 0) << "closed unanswered";
  ::close(fd);
  EXPECT_EQ(broker->refused(), 1);
}

TEST(PermissionRequests, AStaleSocketOfAnEarlierRunIsReplaced) {
  Folder f;
  std::string error;
  // Closing a listening Unix socket leaves its file behind, so the path is still taken when open
  // runs; remove_own_socket clears it.
  const int stale = recorder::listen_private_socket(permission_socket_path(f.logs), &error);
  ASSERT_GE(stale, 0) << error;
  ::close(stale);
  auto broker = f.open();
  ASSERT_TRUE(broker);
  auto hook = ask(f, f.request());
  ASSERT_TRUE(taken(*broker, f.log));
  broker->shutdown();
  ASSERT_TRUE(settled(hook));
  EXPECT_EQ(hook.get(), PermissionDecision::kNone);
}

// No file or socket is touched here, so log need not exist.
TEST(PermissionRequests, WhatTheHookReadsAndPrints) {
  const std::string log = "/tmp/logs/claude_1.log";
  struct Case {
    const char* event;
    std::string log;
    std::optional<PermissionRequest> want;
  };
  // An input without a known key still makes a request, with an empty subject; an empty log,
  // another event name or an array makes none.
  const Case cases[] = {
      {R"json({"hook_event_name": "PermissionRequest", "tool_name": "Bash",
               "tool_input": {"command": "touch notes.txt && ls -la", "description": "Create notes.txt"}})json",
       log, PermissionRequest{"claude", log, "Bash", "touch notes.txt && ls -la"}},
      {R"json({"hook_event_name": "PermissionRequest", "tool_name": "Write",
               "tool_input": {"file_path": "/p/todo.md", "content": "x"}})json",
       log, PermissionRequest{"claude", log, "Write", "/p/todo.md"}},
      {R"json({"hook_event_name": "PermissionRequest", "tool_name": "mcp__x__y", "tool_input": {"n": 1}})json", log,
       PermissionRequest{"claude", log, "mcp__x__y", ""}},
      // A session that zorvane does not record, or another event.
      {R"json({"hook_event_name": "PermissionRequest", "tool_name": "Bash"})json", "", std::nullopt},
      {R"json({"hook_event_name": "Notification", "message": "Claude needs your permission"})json", log, std::nullopt},
      {R"json(["PermissionRequest"])json", log, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto event = json_parse(c.event);
    ASSERT_TRUE(event) << c.event;
    EXPECT_EQ(permission_request_from_event("claude", *event, c.log), c.want) << c.event;
  }
  EXPECT_EQ(
      claude_permission_output(PermissionDecision::kAllow),
      R"json({"hookSpecificOutput": {"hookEventName": "PermissionRequest", "decision": {"behavior": "allow"}}})json");
  EXPECT_EQ(
      claude_permission_output(PermissionDecision::kDeny),
      R"json({"hookSpecificOutput": {"hookEventName": "PermissionRequest", "decision": {"behavior": "deny", "message": "Denied from Zorvane"}}})json");
  EXPECT_EQ(claude_permission_output(PermissionDecision::kNone), "");
  // The request line round-trips; one without a client or a log is none.
  const PermissionRequest request{"claude", log, "Bash", "ls"};
  EXPECT_EQ(PermissionRequest::from_json(request.to_json()), request);
  EXPECT_FALSE(PermissionRequest::from_json(Json{{"client", "claude"}}));
  EXPECT_FALSE(PermissionRequest::from_json(Json{{"log", log}}));
}

}  // namespace
}  // namespace zorvane::panel
