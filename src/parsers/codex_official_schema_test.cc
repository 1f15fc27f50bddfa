/*
 * Pins the method table, the choice of message, the choice of payload and the newest-first walk
 * over log lines. The mapper tests call the mapping directly with a method and a payload. The
 * schema tests start from raw JSON or whole lines and so cover the same mapping through the
 * parser. Expected messages are spelled out as literals, so a changed constant in the monitor code
 * shows up here as a failure.
 */
#include "parsers/codex_official_schema.h"

#include <gtest/gtest.h>

#include "parsers/codex_status_mapper.h"

namespace zorvane::parsers {
namespace {

using monitor::Status;

using Lines = std::vector<std::string>;

// Returns a value, so it can't use an ASSERT macro, which needs a void function. Bad JSON is
// recorded as a failure and the test goes on with an empty object.
Json obj(const char* text) {
  auto parsed = json_parse(text);
  if (!parsed) ADD_FAILURE() << "bad test JSON: " << text;
  return parsed.value_or(Json::object());
}

TEST(CodexStatusMapper, EveryListedMethodAndItsState) {
  // A second copy of the table, written by hand: a state changed in kOfficialMethodMap alone fails
  // here, and a new row needs an entry in both.
  const std::pair<const char*, Status> table[] = {
      {"turn/input_required", Status::kWaiting},
      {"turn/waiting_for_input", Status::kWaiting},
      {"turn/approval_required", Status::kWaiting},
      {"turn/confirm_required", Status::kWaiting},
      {"turn/completed", Status::kIdle},
      {"turn/finished", Status::kIdle},
      {"turn/stopped", Status::kIdle},
      {"turn/interrupted", Status::kIdle},
      {"turn/error", Status::kIdle},
      {"turn/failed", Status::kIdle},
      {"turn/started", Status::kRunning},
      {"turn/plan/updated", Status::kRunning},
      {"turn/diff/updated", Status::kRunning},
      {"item/started", Status::kRunning},
      {"item/updated", Status::kRunning},
      {"item/completed", Status::kRunning},
      {"thread/tokenusage/updated", Status::kRunning},
      {"thread/token_usage/updated", Status::kRunning},
  };
  // Equal sizes close the gap the loop leaves: the loop shows that each row here is in the map,
  // and the size shows that the map holds no further row.
  ASSERT_EQ(kOfficialMethodMap.size(), std::size(table));
  // An empty payload offers no text, so each method has to fall back to the fixed message of its
  // state.
  const Json empty = Json::object();
  for (const auto& [method, state] : table) {
    EXPECT_TRUE(is_known_official_method(method)) << method;
    const auto mapped = map_official_method_to_status(method, empty);
    // ASSERT rather than EXPECT, since the next lines dereference the optional.
    ASSERT_TRUE(mapped) << method;
    EXPECT_EQ(mapped->status, state) << method;
    const char* message = state == Status::kWaiting ? "等待确认输入"
                          : state == Status::kIdle  ? "AI 已完成回复"
                                                    : "运行中...";
    EXPECT_EQ(mapped->message, message) << method;
  }
  // The lookup wants the whole name. "turn/progress" lies in an official namespace but has no row,
  // and "turn/completed/extra" is not taken for the listed method it begins with.
  for (const char* unlisted : {"turn/progress", "item/agentMessage/delta", "thread/started", "codex/event/turn_completed",
                               "", "turn", "turn/completed/extra"}) {
    EXPECT_FALSE(is_known_official_method(unlisted)) << unlisted;
    EXPECT_FALSE(map_official_method_to_status(unlisted, empty)) << unlisted;
  }
}

TEST(CodexStatusMapper, NormalizeMethod) {
  // The trailing newline is trimmed like the spaces, and the slashes inside the name stay.
  EXPECT_EQ(normalize_method("  Thread/TokenUsage/Updated \n"), "thread/tokenusage/updated");
  EXPECT_TRUE(is_known_official_method(" Thread/TokenUsage/Updated "));
  // The Json overload treats null as no method at all, while true and 12 go through their JSON
  // form and come out as "true" and "12".
  EXPECT_EQ(normalize_method(Json()), "");
  EXPECT_EQ(normalize_method(Json(" Turn/Started ")), "turn/started");
  EXPECT_EQ(normalize_method(Json(true)), "true");
  EXPECT_EQ(normalize_method(Json(12)), "12");
}

TEST(CodexStatusMapper, Messages) {
  struct Case {
    const char* method;
    const char* payload;
    ParsedStatus out;
  };
  // The first row is cut after 60 characters, which leaves the space after "retry" in place.
  // Values that look like event names, such as "item.failed" or "turn/failed", are no message, so
  // the fixed text or the next value is used. For waiting methods a plain statement isn't enough:
  // "The command needs network access." falls back, and the same text followed by a question is
  // kept whole. Of a question with numbered choices only the question line remains.
  const Case cases[] = {
      {"turn/error",
       R"({"error":{"message":"Stream disconnected before the response was complete; retry later"}})",
       {Status::kIdle, "Stream disconnected before the response was complete; retry "}},
      {"turn/failed", R"({"error":{"code":"item.failed"}})", {Status::kIdle, "AI 已完成回复"}},
      {"turn/failed", R"({"reason":"turn/failed"})", {Status::kIdle, "AI 已完成回复"}},
      {"turn/failed", R"({"reason":"Quota exceeded"})", {Status::kIdle, "Quota exceeded"}},
      {"turn/completed", R"({"message":"Everything is done, see the summary"})", {Status::kIdle, "AI 已完成回复"}},
      {"turn/interrupted", R"({"message":"Interrupted by the user"})", {Status::kIdle, "AI 已完成回复"}},
      {"turn/approval_required",
       R"({"message":"The command needs network access."})",
       {Status::kWaiting, "等待确认输入"}},
      {"turn/approval_required",
       R"({"message":"The command needs network access. Do you want to allow it?"})",
       {Status::kWaiting, "The command needs network access. Do you want to allow it?"}},
      {"turn/input_required", R"({"question":"Which file?\n1. a.txt\n2. b.txt"})", {Status::kWaiting, "Which file?"}},
      {"turn/confirm_required", R"j({"detail":"Save changes (y/n)"})j", {Status::kWaiting, "等待确认输入"}},
      {"item/completed", R"({"item":{"type":"agentMessage","text":"Done."}})", {Status::kRunning, "Done."}},
      {"turn/started", R"({"stage":"item.started"})", {Status::kRunning, "运行中..."}},
      {"turn/started", R"({"step":"turn/started","next":"Reading the code"})", {Status::kRunning, "Reading the code"}},
      {"turn/plan/updated",
       R"({"plan":[{"step":"Write the parser","status":"completed"}]})",
       {Status::kRunning, "Write the parser"}},
  };
  for (const auto& c : cases) {
    // Without a third argument this picks the overload whose pattern list defaults to empty, so
    // the rows show what is recognised with no configured patterns.
    const auto mapped = map_official_method_to_status(c.method, obj(c.payload));
    ASSERT_TRUE(mapped) << c.method << " " << c.payload;
    EXPECT_EQ(*mapped, c.out) << c.method << " " << c.payload;
  }
  // The configured waiting patterns count for WAITING methods only.
  const Lines waiting = {"\\(y/n\\)"};
  // The same payload gave the fixed waiting message in the table above; the pattern is what makes
  // "(y/n)" count as a waiting text.
  EXPECT_EQ(
      *map_official_method_to_status("turn/confirm_required", obj(R"j({"detail":"Save changes (y/n)"})j"), waiting),
      (ParsedStatus{Status::kWaiting, "Save changes (y/n)"}));
  // The same text is accepted here as ordinary prose, not through the pattern: the running branch
  // never hands the patterns on.
  EXPECT_EQ(*map_official_method_to_status("turn/started", obj(R"j({"detail":"Save changes (y/n)"})j"), waiting),
            (ParsedStatus{Status::kRunning, "Save changes (y/n)"}));
  EXPECT_EQ(_extract_waiting_text(obj(R"j({"detail":"Save changes (y/n)"})j"), waiting), "Save changes (y/n)");
  // No match gives an empty string, which the mapper then replaces by the fixed waiting message.
  EXPECT_EQ(_extract_waiting_text(obj(R"({"detail":"Save changes"})"), waiting), "");
  // The method name under "a" is passed over, and the search goes on to "b" instead of giving up.
  EXPECT_EQ(_extract_meaningful_text(obj(R"({"a":"turn/started","b":"Now the tests"})")), "Now the tests");
}

TEST(CodexOfficialSchema, ExtractMethodAndPayload) {
  struct Case {
    const char* json;
    std::optional<std::string> method;
    std::string payload;  // json_line of the payload
  };
  // The rows run from the payload choice to the namespaces and then the rejections. A null
  // "params" lets "result" through, while a string in "params" wins over it. With none of the
  // three keys the payload is the whole object, method included. An inner "turn/" as in
  // "codex/event/turn/completed" doesn't help, and neither does a number or blank text as the
  // method.
  const Case cases[] = {
      {R"({"method":"turn/completed","params":{"a":1}})", "turn/completed", R"({"a": 1})"},
      {R"({"method":" Turn/Completed ","result":{"b":2}})", "turn/completed", R"({"b": 2})"},
      {R"({"method":"item/started","payload":[1]})", "item/started", "[1]"},
      {R"({"method":"turn/started","params":null,"result":{"c":3}})", "turn/started", R"({"c": 3})"},
      {R"({"method":"turn/started","params":"text","result":{"c":3}})", "turn/started", R"("text")"},
      {R"({"method":"turn/started","id":4})", "turn/started", R"({"method": "turn/started", "id": 4})"},
      {R"({"method":"mcpServer/oauth/completed"})", "mcpserver/oauth/completed", R"({"method": "mcpServer/oauth/completed"})"},
      {R"({"method":"command/exec"})", "command/exec", R"({"method": "command/exec"})"},
      {R"({"method":"app/list/updated","params":{}})", "app/list/updated", "{}"},
      {R"({"method":"session/configured","params":{}})", "session/configured", "{}"},
      {R"({"method":"config/warning","params":{}})", "config/warning", "{}"},
      {R"({"method":"account/updated","params":{}})", "account/updated", "{}"},
      {R"({"method":"codex/event/turn/completed"})", std::nullopt, ""},
      {R"({"method":"x-turn/completed"})", std::nullopt, ""},
      {R"({"method":"turn"})", std::nullopt, ""},
      {R"({"method":"   "})", std::nullopt, ""},
      {R"({"method":5})", std::nullopt, ""},
      {R"({"type":"turn.completed"})", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // The object needs a name and must live through the loop body, because the event's payload
    // points into it; a temporary would leave that pointer dangling.
    const Json o = obj(c.json);
    const auto event = _extract_method_and_payload(o);
    // Presence is compared first, so that a rejected row can leave the loop before anything is
    // dereferenced.
    ASSERT_EQ(event.has_value(), c.method.has_value()) << c.json;
    if (!event) continue;
    EXPECT_EQ(event->method, *c.method) << c.json;
    EXPECT_EQ(json_line(*event->payload), c.payload) << c.json;
  }
  // An array has no keys to look up and is turned away before the search for "method".
  EXPECT_FALSE(_extract_method_and_payload(Json::array({1})));
}

TEST(CodexOfficialSchema, NewestListedEventDecidesAndCountsNewerUnlistedOnes) {
  // The newest official line is unlisted, the one before it turn/completed.
  const Lines lines = {R"({"method":"turn/started"})", R"(data: {"method":"turn/completed","params":{}})",
                       "ordinary output", R"({"method":"turn/somethingNew","params":{}})"};
  // Traced from the end: index 3 is unlisted and raises the count to 1, index 2 holds no JSON
  // object, index 1 is listed and decides. Index 0 is not reached, so the older "turn/started" has
  // no say. The "data: " prefix doesn't hide the object behind it.
  const auto r = parse_codex_official_status(lines);
  ASSERT_TRUE(r.result);
  EXPECT_EQ(*r.result, (ParsedStatus{Status::kIdle, "AI 已完成回复"}));
  EXPECT_EQ(r.unknown_event_count, 1);
}

TEST(CodexOfficialSchema, CountsWithoutADecision) {
  // All three methods lie in official namespaces but have no row, so the walk reaches the oldest
  // line and counts each.
  const auto three = parse_codex_official_status(
      {R"({"method":"turn/a"})", R"({"method":"item/b"})", R"(data: {"method":"thread/c","params":{}})"});
  EXPECT_FALSE(three.result);
  EXPECT_EQ(three.unknown_event_count, 3);
  // Other JSON and methods outside the namespaces are never counted.
  const auto none = parse_codex_official_status(
      {R"({"type":"turn.completed"})", R"({"method":"codex/event/task_complete"})", "{broken", ""});
  EXPECT_FALSE(none.result);
  EXPECT_EQ(none.unknown_event_count, 0);
  // With no lines the loop body never runs, and the result keeps its initial state.
  const auto empty = parse_codex_official_status({});
  EXPECT_FALSE(empty.result);
  EXPECT_EQ(empty.unknown_event_count, 0);
}

TEST(CodexOfficialSchema, CamelCaseAndWaitingPatterns) {
  // The camel-case method matches only because it is lower-cased before the prefix test and the
  // lookup; the empty "params" then leaves the fixed running message.
  const auto r = parse_codex_official_status({R"({"method":" Thread/TokenUsage/Updated ","params":{}})"});
  ASSERT_TRUE(r.result);
  EXPECT_EQ(*r.result, (ParsedStatus{Status::kRunning, "运行中..."}));
  // The pattern escapes the brackets and the question mark, so it matches "[?]" literally, and the
  // message is the whole prompt rather than the matched part.
  const auto w = parse_codex_official_status(
      {R"({"method":"turn/waiting_for_input","params":{"prompt":"Overwrite config? [?]"}})"}, {"\\[\\?\\]"});
  ASSERT_TRUE(w.result);
  EXPECT_EQ(*w.result, (ParsedStatus{Status::kWaiting, "Overwrite config? [?]"}));
}

TEST(CodexOfficialSchema, WholeObjectAsPayloadLeavesOutMethodIdAndJsonrpc) {
  // "2.0", "req 1" and the method all stand before "note" in the object, so taking any of them as
  // text would change the message.
  const auto r = parse_codex_official_status({R"({"jsonrpc":"2.0","id":"req 1","method":"turn/started","note":"Busy now"})"});
  ASSERT_TRUE(r.result);
  EXPECT_EQ(*r.result, (ParsedStatus{Status::kRunning, "Busy now"}));
}

}  // namespace
}  // namespace zorvane::parsers
