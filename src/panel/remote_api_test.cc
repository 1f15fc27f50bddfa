// The Api with the sessions of another machine: their cards after this machine's, notified with
// the host and counted, and the operations on them run over ssh (the fake runner stands in).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "panel/api_test_fixture.h"

namespace zorvane::panel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kRemoteLog = "/home/me/logs/claude_1736000000_4242_r1.log";
const std::string kRemoteKey = "devbox:" + kRemoteLog;

TaskRecord remote_record(Status status, const std::string& question = "") {
  TaskRecord t;
  t.task_key = kRemoteLog;
  t.log_file = kRemoteLog;
  t.tool = "claude";
  t.status = status;
  t.message = question.empty() ? "Reading files" : question;
  t.subtitle = t.message;
  t.display_badge = status == Status::kWaiting ? "待确认" : "运行中";
  if (!question.empty()) {
    t.question = question;
    t.detail = "Bash: make test";
    t.choices = {{"1", "Yes", 1}, {"2", "No", 2}};
  }
  return t;
}

std::string list_line(const std::vector<TaskRecord>& tasks) {
  Json array = Json::array();
  for (const TaskRecord& t : tasks) array.push_back(t.to_json());
  return json_line(array);
}

// The remote words of the last ssh call: its last argument, after the host.
std::string remote_words(const FakeProcessRunner& runner) {
  const auto commands = runner.commands_ran();
  return commands.empty() ? "" : commands.back().back();
}

class RemoteApiTest : public ApiTest {
 protected:
  RemoteApiTest() : ApiTest(true, true, std::nullopt, true) {}

  // Polls and returns the cards.
  Json poll() {
    const Json tasks = api.get_tasks();
    fake.run_pending();
    return tasks;
  }
  std::vector<desktop::NotificationRequest> posted() { return fake.posted(); }
};

TEST_F(RemoteApiTest, RemoteCardsFollowTheLocalOnesWithTheirHostAndAKeyOfTheirOwn) {
  const std::string local = log("claude_1736000000_" + std::to_string(::getpid()) + "_l.log", kRunning);
  remote.take_line("devbox", list_line({remote_record(Status::kRunning)}));
  const Json tasks = poll();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0]["log_file"], local);
  EXPECT_FALSE(tasks[0].contains("host"));
  EXPECT_EQ(tasks[1]["task_key"], kRemoteKey);
  EXPECT_EQ(tasks[1]["log_file"], kRemoteLog);
  EXPECT_EQ(tasks[1]["host"], "devbox");
  const Json hosts = api.call("get_remote_hosts", Json::array());
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0]["state"], "connected");
  EXPECT_EQ(hosts[0]["sessions"], 1);
}

// A host's first list is taken in quietly, as this machine's sessions are at the start; a session
// that starts waiting later notifies with the host, offers its choices as buttons and counts in
// the icon; an outage and the return of the same list notify nothing again.
TEST_F(RemoteApiTest, NotifiesLikeALocalSessionButNotForTheFirstListOrAReturn) {
  poll();  // the application's first check
  remote.take_line("devbox", list_line({remote_record(Status::kWaiting, "Run make?")}));
  poll();
  EXPECT_TRUE(posted().empty());

  remote.take_line("devbox", list_line({remote_record(Status::kWaiting, "Delete build/?")}));
  poll();
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_THAT(posted()[0].subtitle.value_or(""), HasSubstr("devbox"));
  EXPECT_EQ(posted()[0].actions,
            (std::vector<desktop::NotificationAction>{{"action:1", "1. Yes"}, {"action:2", "2. No"}}));
  EXPECT_EQ(api.unread_count(), 1);

  remote.take_end("devbox", 255, "ssh: connect to host devbox port 22: Connection refused\n");
  const Json away = poll();
  EXPECT_TRUE(away.empty());
  const Json hosts = api.get_remote_hosts();
  EXPECT_EQ(hosts[0]["state"], "unreachable");
  EXPECT_EQ(hosts[0]["reason"], "ssh: connect to host devbox port 22: Connection refused");
  EXPECT_EQ(api.unread_count(), 1);  // its memory is kept while the host is away

  remote.take_line("devbox", list_line({remote_record(Status::kWaiting, "Delete build/?")}));
  poll();
  EXPECT_EQ(posted().size(), 1u);
}

TEST_F(RemoteApiTest, RefreshRunsTheTaskListOnTheHost) {
  remote.take_line("devbox", list_line({remote_record(Status::kRunning)}));
  poll();
  runner.push_result(FakeProcessRunner::success(list_line({remote_record(Status::kWaiting, "Run make?")}) + "\n"));
  const Json out = api.refresh_task(kRemoteKey);
  EXPECT_EQ(out["ok"], true);
  EXPECT_EQ(out["task"]["status"], "WAITING");
  EXPECT_EQ(out["task"]["task_key"], kRemoteKey);
  const auto argv = runner.commands_ran().back();
  EXPECT_EQ(std::vector<std::string>(argv.end() - 3, argv.end()),
            (std::vector<std::string>{"--", "devbox", "'zorvane' 'tasks' '--json'"}));
  EXPECT_EQ(runner.options_given().back().timeout_seconds, REMOTE_COMMAND_TIMEOUT_SECONDS);
  // The card shows the refreshed state until the next list.
  EXPECT_EQ(poll()[0]["status"], "WAITING");

  runner.push_result(FakeProcessRunner::failure(255, "ssh: connect to host devbox port 22: Connection refused\n"));
  const Json failed = api.refresh_task(kRemoteKey);
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["reason"], "remote_failed");
  EXPECT_EQ(failed["detail"], "ssh: connect to host devbox port 22: Connection refused");
}

TEST_F(RemoteApiTest, AnAnswerRunsZorvaneAnswerOnTheHostOnlyForAnOfferedChoice) {
  remote.take_line("devbox", list_line({remote_record(Status::kWaiting, "Run make?")}));
  poll();
  const std::size_t before = runner.commands_ran().size();
  EXPECT_EQ(api.answer_task(kRemoteKey, "7")["success"], false);
  EXPECT_EQ(runner.commands_ran().size(), before);  // nothing offered as 7: no ssh

  runner.push_result(FakeProcessRunner::success("{\"success\": true, \"reason\": \"\"}\n"));
  EXPECT_EQ(api.answer_task(kRemoteKey, "1")["success"], true);
  EXPECT_EQ(remote_words(runner), "'zorvane' 'answer' '" + kRemoteLog + "' '1'");
  // Used up until the host's next list.
  EXPECT_EQ(api.answer_task(kRemoteKey, "1")["reason"], "no choices were offered for this session");

  remote.take_line("devbox", list_line({remote_record(Status::kWaiting, "Run make again?")}));
  poll();
  runner.push_result(FakeProcessRunner::success("{\"success\": false, \"reason\": \"the dialog is gone\"}\n"));
  const Json refused = api.answer_task(kRemoteKey, "2");
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["reason"], "the dialog is gone");
  runner.push_result(FakeProcessRunner::failure(127, "bash: line 1: zorvane: command not found\n"));
  EXPECT_EQ(api.answer_task(kRemoteKey, "2")["reason"],
            "zorvane is not installed on devbox, or not on the PATH of its non-interactive shells");
}

TEST_F(RemoteApiTest, ANotificationButtonAnswersOverSsh) {
  poll();
  remote.take_line("devbox", list_line({}));
  poll();
  remote.take_line("devbox", list_line({remote_record(Status::kWaiting, "Run make?")}));
  shell.set_api(&api);
  poll();
  ASSERT_EQ(posted().size(), 1u);
  runner.push_result(FakeProcessRunner::success("{\"success\": true, \"reason\": \"\"}\n"));
  fake.choose_notification_action(posted()[0].identifier, "action:2");
  EXPECT_EQ(answer_worker.run_due(), 1u);
  EXPECT_EQ(remote_words(runner), "'zorvane' 'answer' '" + kRemoteLog + "' '2'");
}

TEST_F(RemoteApiTest, RemoveDropsTheCardAtOnceAndDeletesTheLogOnTheHost) {
  remote.take_line("devbox", list_line({remote_record(Status::kRunning)}));
  poll();
  runner.push_result(FakeProcessRunner::success());
  api.delete_task(kRemoteKey);
  EXPECT_EQ(remote_words(runner), "'zorvane' 'delete' '" + kRemoteLog + "'");
  EXPECT_TRUE(poll().empty());
}

TEST_F(RemoteApiTest, FocusSelectsTheSessionOnItsHostAndSaysWhatIsLeft) {
  remote.take_line("devbox", list_line({remote_record(Status::kRunning)}));
  poll();
  runner.push_result(FakeProcessRunner::success("{\"success\": true, \"provider\": \"tmux\", \"reason\": \"\"}\n"));
  EXPECT_TRUE(api.focus_task(kRemoteKey));
  EXPECT_EQ(remote_words(runner), "'zorvane' 'focus' '" + kRemoteLog + "'");
  EXPECT_EQ(api.last_focus_result().provider, "devbox:tmux");
  EXPECT_EQ(api.last_focus_result().reason, "no terminal here runs ssh to devbox");

  runner.push_result(FakeProcessRunner::failure(1, ""));
  EXPECT_FALSE(api.focus_task(kRemoteKey));
  EXPECT_EQ(api.last_focus_result().reason, "on devbox: exit status 1; no terminal here runs ssh to devbox");
}

// With an interactive ssh session to the host running here, its terminal comes forward too, also
// when the host cannot select the session.
class RemoteFocusHereTest : public RemoteApiTest {
 protected:
  RemoteFocusHereTest() {
    // The fixture's Api has no finder; this one is rebuilt with one.
    Api::Services services{
        logs.path(), analyzer, probe, clock, shell, settings, claude, focus_service, runner, true, [] { return true; }};
    services.answer_worker = &answer_worker;
    services.remote = &remote;
    services.find_ssh_terminal = [this](const std::string& host) -> std::optional<focus::SessionMeta> {
      asked.push_back(host);
      focus::SessionMeta meta;
      meta.tty = "/dev/pts/7";
      return meta;
    };
    here = std::make_unique<Api>(std::move(services));
  }
  std::vector<std::string> asked;
  std::unique_ptr<Api> here;
};

TEST_F(RemoteFocusHereTest, TheSshTerminalHereComesForwardToo) {
  remote.take_line("devbox", list_line({remote_record(Status::kRunning)}));
  here->get_tasks();
  runner.push_result(FakeProcessRunner::success("{\"success\": true, \"provider\": \"tmux\", \"reason\": \"\"}\n"));
  EXPECT_TRUE(here->focus_task(kRemoteKey));
  EXPECT_EQ(asked, std::vector<std::string>{"devbox"});
  EXPECT_EQ(terminal->calls, 1);
  EXPECT_EQ(here->last_focus_result().provider, "devbox:tmux+FakeTerm");
  EXPECT_EQ(here->last_focus_result().reason, "");

  runner.push_result(FakeProcessRunner::failure(127, "sh: 1: zorvane: not found\n"));
  EXPECT_TRUE(here->focus_task(kRemoteKey));
  EXPECT_EQ(here->last_focus_result().provider, "FakeTerm");
  EXPECT_THAT(here->last_focus_result().reason, HasSubstr("zorvane is not installed on devbox"));
}

// The phone hears of another machine's session that starts waiting, with the host; not of its
// first list, and not while the host is away.
TEST_F(RemoteApiTest, PushNamesTheHost) {
  PushConfig config;
  config.webhook_url = "http://127.0.0.1:9/hook";
  std::mutex mutex;
  std::vector<PushRequest> sent;
  PushNotifier push(config, clock, [&](const PushRequest& r) {
    std::lock_guard<std::mutex> lock(mutex);
    sent.push_back(r);
    return 200;
  });
  Api::Services services{logs.path(), analyzer,           probe, clock, shell, settings, claude, focus_service, runner,
                         true,        [] { return true; }};
  services.answer_worker = &answer_worker;
  services.remote = &remote;
  services.push = &push;
  Api with_push(std::move(services));
  remote.take_line("devbox", list_line({remote_record(Status::kRunning)}));
  with_push.get_tasks();
  remote.take_end("devbox", 255, "Connection refused\n");
  with_push.get_tasks();
  remote.take_line("devbox", list_line({remote_record(Status::kWaiting, "Run make?")}));
  with_push.get_tasks();
  push.drain();
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(sent.size(), 1u);
  const Json body = Json::parse(sent[0].body);
  EXPECT_EQ(body["host"], "devbox");
  EXPECT_EQ(body["state"], "WAITING");
  EXPECT_EQ(body["log"], kRemoteLog);
}

// A reply whose "success" is not true or false is no reply: the reason is what ssh says, and
// nothing throws.
TEST_F(RemoteApiTest, AGarbledReplyIsNoReply) {
  remote.take_line("devbox", list_line({remote_record(Status::kWaiting, "Run make?")}));
  poll();
  runner.push_result(FakeProcessRunner::success("{\"success\": \"yes\", \"reason\": 3}\n"));
  const Json answered = api.answer_task(kRemoteKey, "1");
  EXPECT_EQ(answered["success"], false);
  EXPECT_EQ(answered["reason"], "exit status 0");
  runner.push_result(FakeProcessRunner::success("{\"success\": 1, \"provider\": [\"tmux\"]}\n"));
  EXPECT_FALSE(api.focus_task(kRemoteKey));
  EXPECT_EQ(api.last_focus_result().reason, "on devbox: exit status 0; no terminal here runs ssh to devbox");
}

// A log name with quotes and a command substitution reaches the host as one literal word.
TEST_F(RemoteApiTest, ALogNameIsOneWordForTheRemoteShell) {
  TaskRecord odd = remote_record(Status::kRunning);
  odd.log_file = "/home/me/logs/it's $(reboot).log";
  remote.take_line("devbox", list_line({odd}));
  poll();
  runner.push_result(FakeProcessRunner::success());
  api.delete_task("devbox:" + odd.log_file);
  EXPECT_EQ(remote_words(runner), "'zorvane' 'delete' '/home/me/logs/it'\\''s $(reboot).log'");
}

}  // namespace
}  // namespace zorvane::panel
