// The two compatibility parsers: app-server style notifications in any namespace, and the typed
// events of Codex's own JSON stream.
#include <gtest/gtest.h>

#include "parsers/app_server_event_parser.h"
#include "parsers/codex_event_parser.h"

namespace zorvane::parsers {
namespace {

using monitor::Status;

using Lines = std::vector<std::string>;
using Names = std::vector<std::string>;
using Result = std::optional<ParsedStatus>;

const Result kNone = std::nullopt;
Result status(Status s, const char* m) { return ParsedStatus{s, m}; }

Json obj(const char* text) {
  auto parsed = json_parse(text);
  if (!parsed) ADD_FAILURE() << "bad test JSON: " << text;
  return parsed.value_or(Json::object());
}

TEST(CompatParsers, CollectMethods) {
  struct Case {
    const char* json;
    Names names;
  };
  const Case cases[] = {
      {R"({"method":" Turn/Started ","event":"E","type":"t","name":"n","kind":"k","status":"ignored"})",
       {"turn/started", "e", "t", "n", "k"}},
      {R"({"notification":{"method":"a","status":"Completed"},"params":{"state":"busy","phase":"Plan"},
          "payload":{"type":"a"},"data":{"kind":"d"},"result":{"name":"r"},"msg":{"type":"ignored"}})",
       {"a", "completed", "busy", "plan", "d", "r"}},
      {R"({"method":5,"type":"","name":"   ","params":["x"],"data":{"event":null}})", {}},
      {R"({"params":{"status":{"nested":"no"}}})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(_collect_methods(obj(c.json)), c.names) << c.json;
}

TEST(CompatParsers, CollectEventTypes) {
  struct Case {
    const char* json;
    Names names;
  };
  const Case cases[] = {
      {R"({"type":"Item.Started","event_type":"x","event":"y","name":"z","kind":"x","method":"ignored"})",
       {"item.started", "x", "y", "z"}},
      {R"({"id":"0","msg":{"type":"agent_message_delta","status":"ignored"},"event":{"name":"e"},
          "payload":{"kind":"p"},"data":{"event":"d"},"params":{"type":"ignored"}})",
       {"e", "agent_message_delta", "p", "d"}},
      {R"({"item":{"type":"agent_message"}})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(_collect_event_types(obj(c.json)), c.names) << c.json;
}

TEST(CompatParsers, HasToken) {
  EXPECT_TRUE(_has_token({"thread.started"}, kRunningMethodTokens));
  EXPECT_TRUE(_has_token({"x", "user_input_needed"}, kWaitingMethodTokens));
  EXPECT_FALSE(_has_token({"user_input"}, kWaitingTypeTokens));
  EXPECT_FALSE(_has_token({}, kIdleTypeTokens));
}

// The state each parser gives for one event line.
struct EventCase {
  const char* line;
  Result app_server;
  Result codex_event;
};

TEST(CompatParsers, OneEventEach) {
  const EventCase cases[] = {
      // The app-server parser reads "status" of params; the Codex event parser does not.
      {R"({"params":{"status":"completed"}})", status(Status::kIdle, "AI 已完成回复"), kNone},
      // "input" is a waiting token of the app-server parser only.
      {R"({"type":"user_input"})", status(Status::kWaiting, "等待确认输入"), kNone},
      {R"({"type":"exec_approval_request","call_id":"c1"})", status(Status::kWaiting, "等待确认输入"),
       status(Status::kWaiting, "等待确认输入")},
      {R"({"type":"agent_reasoning_delta","delta":"**Plan**"})", kNone, status(Status::kRunning, "**Plan**")},
      {R"({"type":"agent_thinking"})", kNone, status(Status::kRunning, "运行中...")},
      // Waiting before idle: a name with "input" and "completed" waits for the app-server parser.
      {R"({"type":"input_completed"})", status(Status::kWaiting, "等待确认输入"),
       status(Status::kIdle, "AI 已完成回复")},
      {R"({"type":"review_required"})", kNone, status(Status::kWaiting, "等待确认输入")},
      // Errors end the turn: IDLE with the first prose line.
      {R"({"type":"error","message":"Rate limit reached for requests per minute, try again in 20 seconds"})",
       status(Status::kIdle, "Rate limit reached for requests per minute, try again in 20 "),
       status(Status::kIdle, "Rate limit reached for requests per minute, try again in 20 ")},
      {R"({"type":"turn.failed","error":{"message":"item.failed"}})", status(Status::kIdle, "AI 已完成回复"),
       status(Status::kIdle, "AI 已完成回复")},
      // A slash identifier is prose in the Codex event parser ("dot_only").
      {R"({"type":"stream_error","message":"turn/failed"})", status(Status::kIdle, "AI 已完成回复"),
       status(Status::kIdle, "turn/failed")},
      {R"({"type":"request_denied"})", status(Status::kIdle, "AI 已完成回复"), status(Status::kIdle, "AI 已完成回复")},
      {R"({"type":"turn.aborted","reason":"interrupted"})", status(Status::kIdle, "interrupted"),
       status(Status::kIdle, "interrupted")},
      // Running with the first prose line, else "运行中...".
      {R"({"type":"task_started"})", status(Status::kRunning, "运行中..."), status(Status::kRunning, "运行中...")},
      {R"({"type":"item.started","item":{"type":"command_execution","command":"bash -lc ls"}})",
       status(Status::kRunning, "bash -lc ls"), status(Status::kRunning, "bash -lc ls")},
      {R"({"method":"thread/tokenUsage/updated","params":{"total":1}})", status(Status::kRunning, "运行中..."), kNone},
      {R"({"type":"plan_update","plan":[{"step":"Fix the parser","status":"in_progress"}]})",
       status(Status::kRunning, "Fix the parser"), status(Status::kRunning, "Fix the parser")},
      // "id", "method" and "jsonrpc" strings are text for the Codex event parser.
      {R"({"id":"sub_1","msg":{"type":"task_started"}})", kNone, status(Status::kRunning, "sub_1")},
      {R"({"jsonrpc":"2.0","method":"x.y","type":"progress"})", status(Status::kRunning, "运行中..."),
       status(Status::kRunning, "2.0")},
      // Texts that show a menu or a waiting phrase decide WAITING whatever the names say.
      {R"({"type":"turn.completed","text":"1. Keep\n2. Revert"})", status(Status::kWaiting, "1. Keep"),
       status(Status::kWaiting, "1. Keep")},
      {R"({"type":"item.completed","item":{"text":"Done. Would you like to run the tests?"}})",
       status(Status::kWaiting, "Done. Would you like to run the tests?"),
       status(Status::kWaiting, "Done. Would you like to run the tests?")},
      {R"({"note":"Press Enter to continue"})", status(Status::kWaiting, "Press Enter to continue"),
       status(Status::kWaiting, "Press Enter to continue")},
      // No token and no waiting text: nothing.
      {R"({"type":"agent_message","message":"Hello"})", kNone, kNone},
      {R"({"method":"turn/started"})", status(Status::kRunning, "运行中..."), kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_app_server_status(Lines{c.line}), c.app_server) << "app-server: " << c.line;
    EXPECT_EQ(parse_codex_structured_status(Lines{c.line}), c.codex_event) << "codex event: " << c.line;
  }
}

TEST(CompatParsers, NewestDecidingEventWins) {
  // The newest object carries no token and no waiting text: the one before it decides.
  const Lines lines = {R"({"type":"turn.started"})", R"({"type":"turn.completed"})", "plain text",
                       R"({"type":"agent_message","message":"Hello"})", "{broken json"};
  EXPECT_EQ(parse_app_server_status(lines), status(Status::kIdle, "AI 已完成回复"));
  EXPECT_EQ(parse_codex_structured_status(lines), status(Status::kIdle, "AI 已完成回复"));
  EXPECT_EQ(parse_app_server_status(Lines{"no json here", "data: [1]"}), kNone);
  EXPECT_EQ(parse_codex_structured_status(Lines{}), kNone);
}

TEST(CompatParsers, ConfiguredWaitingPatterns) {
  const Lines lines = {R"j({"type":"agent_message","message":"Overwrite? (y/n)"})j"};
  EXPECT_EQ(parse_app_server_status(lines), kNone);
  EXPECT_EQ(parse_app_server_status(lines, {"\\(y/n\\)"}), status(Status::kWaiting, "Overwrite? (y/n)"));
  EXPECT_EQ(parse_codex_structured_status(lines, {"([bad", "overwrite\\?"}),
            status(Status::kWaiting, "Overwrite? (y/n)"));
}

TEST(CompatParsers, BadLinesArePassedOver) {
  std::string deep = R"({"type":"turn.completed","x":)";
  deep += std::string(10000, '[') + std::string(10000, ']') + "}";
  const Lines lines = {R"({"type":"turn.started"})",
                       deep,
                       "{\"type\":\"turn.completed\",\"n\":1e999}",
                       "{\"type\":\"turn.completed\",\"m\":\"\xff\"}",
                       "{\"type\":\"turn.completed\"" + std::string(1 << 20, ' '),
                       R"({"type":"turn.failed","type":"turn.started"})"};
  // The duplicate key keeps its last value: the newest readable event is turn.started.
  EXPECT_EQ(parse_app_server_status(lines), status(Status::kRunning, "运行中..."));
  EXPECT_EQ(parse_codex_structured_status(Lines(lines.begin(), lines.end() - 1)),
            status(Status::kRunning, "运行中..."));
}

}  // namespace
}  // namespace zorvane::parsers
