/*
 * Pins down the order in which the Codex stage asks its parsers: the official one first, then the
 * app-server parser, then the Codex event parser, and last the plain text result of strict mode.
 * Hand-written windows go through `run` and `expect_result`, which compare status, message, source
 * and unknown-event count. `reference` rebuilds the same resolution from the separate parsers, and
 * the last two tests hold the cached path against it, first in one thread and then with four
 * threads sharing a cache. Tests that use `Store` take their switches from a configuration file
 * instead of constants.
 */
#include "parsers/codex_structured_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "common/test_support.h"
#include "config/config_loader.h"
#include "parsers/app_server_event_parser.h"
#include "parsers/codex_event_parser.h"
#include "parsers/codex_official_schema.h"
#include "parsers/codex_verdict_cache.h"
#include "monitor/analyzer.h"

namespace zorvane::parsers {
namespace {

using monitor::Status;

using Lines = std::vector<std::string>;
using testing::TempDir;
using monitor::CodexStageOutput;
using monitor::CodexStageResult;

// These are regular expressions, so the parentheses and question marks are escaped: the first one
// matches a literal "(y/n)".
const Lines kDefaultWaiting = {"\\(y/n\\)", "Confirm\\?", "Do you want to"};
const std::string kLastLine = "• Ran the tests";

// The values stand for the official parser, the fallback parsers and strict mode, in that order.
// These are the switches an empty section must give.
constexpr CodexRuntimeFlags kDefaults{true, true, false};
constexpr CodexRuntimeFlags kOfficialOff{false, true, false};
// The fallback is false here because reading a section with strict mode on turns it off, even when
// the section asks for it.
constexpr CodexRuntimeFlags kStrict{true, false, true};
constexpr CodexRuntimeFlags kStrictOnly{false, false, true};
constexpr CodexRuntimeFlags kAllOff{false, false, false};

// Calls the overload without a cache, so no case can be influenced by lines an earlier one has
// seen.
CodexStageOutput run(const Lines& lines, const CodexRuntimeFlags& flags, const std::string& last_line = kLastLine) {
  return _analyze_codex_structured_status(lines, kDefaultWaiting, last_line, flags);
}

// Callers that leave out `unknown` also assert that no unlisted official event was counted.
void expect_result(const CodexStageOutput& out, Status status, const std::string& message, const std::string& source,
                   long long unknown = 0) {
  // A failed ASSERT leaves only this helper, not the calling test. That is enough to keep the
  // lines below from dereferencing an empty result.
  ASSERT_TRUE(out.result) << status << " " << message;
  EXPECT_EQ(out.result->status, status);
  EXPECT_EQ(out.result->message, message);
  EXPECT_EQ(out.result->source, source);
  EXPECT_EQ(out.unknown_event_count, unknown);
}

// A configuration store over a temporary home whose file holds `codex_section`.
struct Store {
  // Members are destroyed in reverse order, so the loader goes before the stream and the directory
  // it was given. Keep it declared last.
  TempDir home;
  std::ostringstream messages;
  std::unique_ptr<ConfigLoader> loader;

  explicit Store(const std::string& codex_section) {
    // The file has to exist before the loader is created: the cases that never call load() still
    // expect to see their section.
    write(codex_section);
    loader = std::make_unique<ConfigLoader>(home.path(), &messages);
  }
  void write(const std::string& codex_section) {
    std::filesystem::create_directories(home.path() + "/.zorvane");
    // The section is pasted in as raw JSON, which lets a test supply something that is not an
    // object, such as [true].
    home.write(".zorvane/config.json", "{\"codex\": " + codex_section + "}");
  }
};

TEST(CodexRuntimeFlags, ReadAsTruthValuesWithDefaults) {
  struct Case {
    const char* section;
    CodexRuntimeFlags flags;
  };
  // Values count by truthiness, not by type: 0, 0.0, null, "", [] and {} are false, while any
  // non-empty string or container is true. So "no" switches strict mode on, and [0] is true
  // because it has an element.
  const Case cases[] = {
      {"{}", kDefaults},
      {R"({"official_schema_enabled": false})", kOfficialOff},
      {R"({"strict_mode": true})", kStrict},
      {R"({"strict_mode": true, "fallback_enabled": true})", kStrict},  // strict turns the fallback off
      {R"({"official_schema_enabled": 0, "fallback_enabled": null, "strict_mode": 0.0})", kAllOff},
      {R"({"official_schema_enabled": "", "fallback_enabled": [], "strict_mode": {}})", kAllOff},
      {R"({"official_schema_enabled": 1, "fallback_enabled": "yes", "strict_mode": []})", kDefaults},
      {R"({"official_schema_enabled": [0], "fallback_enabled": {"a": 1}, "strict_mode": "no"})", kStrict},
  };
  for (const auto& c : cases) {
    Store store(c.section);
    EXPECT_EQ(_get_codex_runtime_flags(*store.loader), c.flags) << c.section;
  }
  // A section that is not a mapping leaves every key at its default.
  Store not_a_mapping("[true]");
  EXPECT_EQ(_get_codex_runtime_flags(*not_a_mapping.loader), kDefaults);
}

TEST(CodexStructuredStatus, TheStageReadsTheSwitchesOnEveryCall) {
  Store store("{}");
  // The stage is built once, before the file is rewritten, so a changed answer below can only come
  // from reading the loader again.
  const monitor::CodexStage stage = codex_structured_stage(*store.loader);
  // The official parser does not decide on the turn.completed object, so the outcome depends on
  // the fallback and strict switches alone.
  const Lines plain = {"compiling...", R"({"type":"turn.completed"})"};
  auto out = stage(plain, kDefaultWaiting, kLastLine);
  ASSERT_TRUE(out.result);
  EXPECT_EQ(out.result->source, "compat");

  store.write(R"({"strict_mode": true})");
  store.loader->load();
  out = stage(plain, kDefaultWaiting, kLastLine);
  expect_result(out, Status::kRunning, kLastLine, "text");

  // This section no longer names strict_mode, which therefore returns to false. With the fallback
  // off as well, nothing is left to decide.
  store.write(R"({"fallback_enabled": false})");
  store.loader->load();
  EXPECT_FALSE(stage(plain, kDefaultWaiting, kLastLine).result);
}

TEST(CodexStructuredStatus, OfficialFirst) {
  // The newest official line decides; the older app-server "waiting" object is never looked at.
  const Lines lines = {R"({"method":"custom/waiting_for_user"})", "text", R"(data: {"method":"turn/completed","params":{}})"};
  // The walk starts at the last line, whose object is found behind the "data:" tag. The middle
  // line has no brace and would be passed over.
  expect_result(run(lines, kDefaults), Status::kIdle, "AI 已完成回复", "official");
  // Switched off, the app-server parser reads turn/completed.
  expect_result(run({R"({"method":"turn/completed"})"}, kOfficialOff), Status::kIdle, "AI 已完成回复", "compat");
}

TEST(CodexStructuredStatus, ParserBeforeRecency) {
  // The newest event is understood only by the Codex event parser ("delta"), an older one by the
  // app-server parser: the older one decides.
  const Lines lines = {R"({"type":"turn.completed"})", R"({"type":"agent_message_delta","delta":"Hel"})"};
  // Recency counts only within one parser. If the newest line won across parsers, this would be
  // RUNNING with "Hel".
  expect_result(run(lines, kDefaults), Status::kIdle, "AI 已完成回复", "compat");
  // Alone, the delta is read by the Codex event parser.
  expect_result(run({lines[1]}, kDefaults), Status::kRunning, "Hel", "compat");
}

TEST(CodexStructuredStatus, RunningMessagesFallBackToTheLastLine) {
  // An event without prose yields only the stock running message, which is then replaced by the
  // last line of the log.
  expect_result(run({R"({"type":"task_started"})"}, kDefaults), Status::kRunning, kLastLine, "compat");
  // The identifier item.started does not qualify as a message, so the last line is used. The
  // sentence in the next case does qualify and is kept.
  expect_result(run({R"({"method":"turn/started","params":{"stage":"item.started"}})"}, kDefaults), Status::kRunning,
                kLastLine, "official");
  expect_result(run({R"({"method":"turn/started","params":{"note":"Reading the code"}})"}, kDefaults), Status::kRunning,
                "Reading the code", "official");
  // An empty last line stays empty here; the analyzer never passes one.
  expect_result(run({R"({"type":"task_started"})"}, kDefaults, ""), Status::kRunning, "", "compat");
}

TEST(CodexStructuredStatus, StrictMode) {
  // Longer than the limit on purpose: of the 80 characters, 60 must remain.
  const std::string long_line(80, 'L');
  expect_result(run({"plain output"}, kStrict, long_line), Status::kRunning, std::string(60, 'L'), "text");
  expect_result(run({"plain output"}, kStrictOnly), Status::kRunning, kLastLine, "text");
  // Every log is RUNNING when the official parser is off too, even with events.
  expect_result(run({R"({"method":"turn/completed"})", R"({"type":"turn.completed"})"}, kStrictOnly), Status::kRunning,
                kLastLine, "text");
  // The official parser still decides first.
  expect_result(run({R"({"method":"turn/completed"})"}, kStrict), Status::kIdle, "AI 已完成回复", "official");
  // With strict mode the compatibility parsers do not run.
  expect_result(run({R"({"type":"turn.completed"})"}, kStrict), Status::kRunning, kLastLine, "text");
}

TEST(CodexStructuredStatus, NothingDecides) {
  // The message asks nothing and the event's name decides nothing in either fallback parser, so
  // the window stays without a result.
  const auto out = run({"plain output", R"({"type":"agent_message","message":"Hello"})"}, kDefaults);
  EXPECT_FALSE(out.result);
  EXPECT_EQ(out.unknown_event_count, 0);
  // The same event gives IDLE under the default switches. Here no parser runs and strict mode is
  // off.
  EXPECT_FALSE(run({R"({"type":"turn.completed"})"}, kAllOff).result);
  EXPECT_FALSE(run({}, kDefaults).result);
}

TEST(CodexStructuredStatus, UnlistedOfficialEventsAreCountedWhateverDecides) {
  const Lines lines = {R"({"method":"turn/a_started"})", R"({"method":"item/b"})", R"({"method":"thread/c"})"};
  // Each of the three lines adds one to the count, yet none decides for the official parser, so
  // the result comes from the fallback.
  expect_result(run(lines, kDefaults), Status::kRunning, kLastLine, "compat", 3);
  // Nothing decides: the count still comes back.
  const auto none = run(lines, CodexRuntimeFlags{true, false, false});
  EXPECT_FALSE(none.result);
  EXPECT_EQ(none.unknown_event_count, 3);
  // The official parser did not run: 0.
  EXPECT_EQ(run(lines, kOfficialOff).unknown_event_count, 0);
}

TEST(CodexStructuredStatus, WaitingTextsAndPatterns) {
  // Inside the raw string, \n is a JSON escape that becomes a line feed when parsed. The text then
  // has two lines, and only the one that asks is returned.
  expect_result(run({R"({"type":"item.completed","item":{"text":"Fixed it.\nDo you want to commit?"}})"}, kDefaults),
                Status::kWaiting, "Do you want to commit?", "compat");
  // The raw string needs the delimiter j because its text contains a parenthesis followed by a
  // quote, which would end a plain one.
  expect_result(run({R"j({"type":"agent_message","message":"Overwrite? (y/n)"})j"}, kDefaults), Status::kWaiting,
                "Overwrite? (y/n)", "compat");
  // The official parser answers with its fixed message here; the reason given in the event is not
  // shown.
  expect_result(run({R"({"method":"turn/approval_required","params":{"reason":"Network access"}})"}, kDefaults),
                Status::kWaiting, "等待确认输入", "official");
}

// The resolution spelled out over the three parsers as they stand alone, without anything kept
// between calls: what `_analyze_codex_structured_status` must answer.
CodexStageOutput reference(const Lines& lines, const Lines& waiting, const std::string& last_line,
                           const CodexRuntimeFlags& flags) {
  CodexStageOutput out;
  // Every parser's message passes through the same normalisation, which is how the last line can
  // take the place of a stock running message.
  auto decide = [&](const ParsedStatus& s, const char* source) {
    out.result = CodexStageResult{s.status, monitor::_normalize_running_status_message(s.status, s.message, last_line),
                                  source};
  };
  if (flags.official_enabled) {
    const auto official = parse_codex_official_status(lines, waiting);
    // Copied before the result is tested, so the count survives when the official parser does not
    // decide and a later step does.
    out.unknown_event_count = official.unknown_event_count;
    if (official.result) {
      decide(*official.result, "official");
      return out;
    }
  }
  if (flags.fallback_enabled) {
    if (const auto s = parse_app_server_status(lines, waiting)) {
      decide(*s, "compat");
      return out;
    }
    if (const auto s = parse_codex_structured_status(lines, waiting)) {
      decide(*s, "compat");
      return out;
    }
  }
  // Reached only when no parser has decided. Strict mode then reports RUNNING for any window, even
  // an empty one.
  if (flags.strict_mode) out.result = CodexStageResult{Status::kRunning, last_line.substr(0, 60), "text"};
  return out;
}

bool same(const CodexStageOutput& a, const CodexStageOutput& b) {
  // Once both sides are known to agree on having a result, testing `a` alone is enough before both
  // are dereferenced.
  if (a.unknown_event_count != b.unknown_event_count || a.result.has_value() != b.result.has_value()) return false;
  return !a.result || (a.result->status == b.result->status && a.result->message == b.result->message &&
                       a.result->source == b.result->source);
}

// Every window of the recorded sessions, under every switch setting and two sets of waiting
// patterns taken in turn, first with lines not seen before and then with the same lines again,
// with and without a cache.
TEST(CodexStructuredStatus, RememberedLinesGiveTheParsersOwnAnswers) {
  std::vector<Lines> windows;
  for (const char* name : {"exec_json.log", "app_server.log"}) {
    const std::string content = testing::read_file(std::string(ZORVANE_FIXTURES_DIR) + "/codex/" + name);
    Lines lines;
    std::size_t start = 0;
    while (start < content.size()) {
      const std::size_t end = content.find('\n', start);
      // Each line keeps its line feed, and a file that ends in one adds no empty last line:
      // "a\nb\n" gives "a\n" and "b\n".
      lines.push_back(content.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start));
      start = end == std::string::npos ? content.size() : end + 1;
      // Stores a copy of the lines so far, so a log of N lines gives N windows, each one line
      // longer than the one before.
      windows.push_back(lines);
    }
  }
  // The literal [?] matches the second waiting set but none of the patterns in the first, so
  // verdicts carried over from one set to the other could show up as a mismatch.
  windows.push_back({R"({"type":"agent_message","message":"Overwrite? [?]"})", R"({"method":"turn/x"})"});
  const Lines waiting_sets[] = {kDefaultWaiting, {"\\[\\?\\]", "session idle"}};
  const CodexRuntimeFlags all_flags[] = {kDefaults, kOfficialOff, kStrict, kStrictOnly, kAllOff};
  // Kept for both passes, but `lookup` starts over whenever the patterns change, and they change
  // after every five flag settings. Remembered lines are therefore met while the flags vary under
  // one set.
  CodexVerdictCache cache;
  int checked = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& window : windows) {
      for (const auto& waiting : waiting_sets) {
        for (const auto& flags : all_flags) {
          const auto want = reference(window, waiting, kLastLine, flags);
          const auto got = _analyze_codex_structured_status(window, waiting, kLastLine, flags, cache);
          EXPECT_TRUE(same(got, want)) << "pass " << pass << ", window of " << window.size() << " lines: "
                                       << window.back();
          if (pass == 0) {
            EXPECT_TRUE(same(_analyze_codex_structured_status(window, waiting, kLastLine, flags), want))
                << "without a cache, window of " << window.size() << " lines: " << window.back();
          }
          ++checked;
        }
      }
    }
  }
  // Notices missing or short recordings. Each window is checked 2 x 2 x 5 = 20 times, so passing
  // 400 takes at least 21 windows: the handmade one and 20 recorded lines.
  EXPECT_GT(checked, 400);
}

TEST(CodexStructuredStatus, ConcurrentCallsAgree) {
  const std::vector<Lines> inputs = {
      {R"({"type":"turn.started"})", R"(data: {"method":"turn/completed","params":{}})"},
      {R"({"type":"item.completed","item":{"text":"Do you want to commit?"}})"},
      {R"({"method":"item/agentMessage/delta","params":{"delta":"x"}})", R"({"type":"agent_reasoning_delta"})"},
      {"plain", R"({"type":"error","message":"Stream closed by the server"})"},
  };
  const Lines waiting_sets[] = {kDefaultWaiting, {"commit"}};
  std::vector<CodexStageOutput> want;
  // The sets form the outer loop, so the answer for set w and input k sits at w * 4 + k; set 1
  // with input 3 is entry 7.
  for (const auto& waiting : waiting_sets)
    for (const auto& lines : inputs) want.push_back(reference(lines, waiting, kLastLine, kDefaults));
  CodexVerdictCache cache;  // one cache shared by all the threads
  // The threads only count mismatches; the single expectation runs after all of them have been
  // joined.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Odd and even threads are on different sets at the same `i`, so they keep making each
        // other's cache start over while verdicts are being worked out.
        const std::size_t w = static_cast<std::size_t>((i + t) % 2);
        const std::size_t k = static_cast<std::size_t>((i * 3 + t) % 4);
        const auto got = _analyze_codex_structured_status(inputs[k], waiting_sets[w], kLastLine, kDefaults, cache);
        if (!same(got, want[w * inputs.size() + k])) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace zorvane::parsers
