#include "parsers/common.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/waiting_patterns.h"

namespace zorvane::parsers {
namespace {

using Texts = std::vector<std::string>;

const Texts kDefaultWaiting = {"\\(y/n\\)", "\\(Y/n\\)", "\\(yes/no\\)", "Confirm\\?", "\\[\\?\\]", "Press Enter",
                               "Save file to continue", "Do you want to", "Would you like to", "Apply changes\\?"};

TEST(SharedWaitingPatterns, QuestionPhraseNeedsAWordEndAfterConfirmChooseAndSelect) {
  struct Case {
    const char* line;
    bool found;
  };
  const Case cases[] = {
      {"Confirm?", true},
      {"please reconfirm", true},
      {"confirmation required", false},
      {"selected 3 files", false},
      {"he chooses wisely", false},
      {"Choose one", true},
      {"select: a or b", true},
      {"So do you want to continue with this plan?", true},
      {"WOULD YOU LIKE TO run it", true},
      {"press enter to go on", true},
      {"Apply changes?", true},
      {"apply changes now", false},
  };
  for (const auto& c : cases) EXPECT_EQ(waiting_question_re().search(c.line), c.found) << c.line;
}

TEST(SharedWaitingPatterns, MenuAndConfirmLines) {
  EXPECT_TRUE(waiting_menu_re().search("❯ 1. Yes"));
  EXPECT_TRUE(waiting_menu_re().search("  2) No, and tell me"));
  EXPECT_TRUE(waiting_menu_re().search("- 3. Later"));
  EXPECT_FALSE(waiting_menu_re().search("1.Yes"));
  EXPECT_FALSE(waiting_menu_re().search("Step 1. Yes"));
  for (const char* line : {"Proceed?", "  › continue (y/n)", "CONTINUE [yes/no]", "proceed:"})
    EXPECT_TRUE(waiting_confirm_line_re().search(line)) << line;
  for (const char* line : {"proceed with the plan?", "continue", "Continue? now"})
    EXPECT_FALSE(waiting_confirm_line_re().search(line)) << line;
}

TEST(ClipText, DeletesControlsTrimsAndCuts) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  };
  const Case cases[] = {
      {"two\twords", 60, "twowords"},
      {"  line one\r\nline two \n", 60, "line oneline two"},
      {std::string(61, 'x'), 60, std::string(60, 'x')},
      {"abc def", 4, "abc "},  // the cut is not trimmed again
      {"\x7f\x01  spaced  \x1f", 60, "spaced"},
      {"中文字符测试", 3, "中文字"},
      {"\u3000全角空白\u3000", 60, "全角空白"},
      {"", 60, ""},
      {"   ", 60, ""},
      {"\x1b[31mred\x1b[0m", 60, "[31mred[0m"},  // only the ESC is a control character
  };
  for (const auto& c : cases) EXPECT_EQ(clip_text(c.in, c.limit), c.out) << c.in;
  EXPECT_EQ(clip_text(std::string(100, 'y')), std::string(60, 'y'));  // default limit
}

TEST(ParseJsonObjectLine, Candidates) {
  struct Case {
    std::string line;
    std::optional<std::string> object;  // json_line of the result
  };
  const Case cases[] = {
      {R"({"type":"turn.started"})", R"({"type": "turn.started"})"},
      {"  \t{\"a\": 1}\r\n", R"({"a": 1})"},
      {R"(data: {"method":"turn/completed"})", R"({"method": "turn/completed"})"},
      {R"(data:{"x":true})", R"({"x": true})"},
      {R"(2025-01-01T10:00:00Z INFO codex: {"type":"error","message":"boom"} )",
       R"({"type": "error", "message": "boom"})"},
      {R"([2025-01-01 10:00:00] {"k":"v"})", R"({"k": "v"})"},
      {R"(data: {"a":1} {"b":2})", std::nullopt},       // two objects side by side
      {R"(label {"a":1} {"b":2})", std::nullopt},
      {R"([1,2,3])", std::nullopt},                     // an array is no object
      {R"([{"a":1},{"b":2}])", std::nullopt},
      {R"([{"a":1}])", R"({"a": 1})"},                  // the slice between the braces is one
      {R"("just a string")", std::nullopt},
      {R"({"a":1} trailing)", std::nullopt},            // starts with "{": no second chance
      {R"({not json} and then {"a":1})", std::nullopt},
      {R"(data: [1,2])", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"plain terminal output", std::nullopt},
      {"}{", std::nullopt},
      {"data: ", std::nullopt},
      {R"(data: {"a": {"b": [1, 2, {"c": null}]}})", R"({"a": {"b": [1, 2, {"c": null}]}})"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_json_object_line(c.line);
    ASSERT_EQ(parsed.has_value(), c.object.has_value()) << c.line;
    if (parsed) {
      EXPECT_EQ(json_line(*parsed), *c.object) << c.line;
    }
  }
}

TEST(ParseJsonObjectLine, KeepsTheKeyOrderAsWritten) {
  const auto parsed = parse_json_object_line(R"({"zeta":1,"alpha":2,"mid":{"y":1,"b":2}})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(json_line(*parsed), R"({"zeta": 1, "alpha": 2, "mid": {"y": 1, "b": 2}})");
}

TEST(ParseJsonObjectLine, BadInputIsPassedOver) {
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  const std::string deep_object = "{\"a\":" + std::string(10000, '[') + std::string(10000, ']') + "}";
  std::string deep_objects;
  for (int i = 0; i < 10000; ++i) deep_objects += "{\"a\":";
  deep_objects += "1" + std::string(10000, '}');
  const std::string huge_text = "{\"type\":\"item.completed\",\"text\":\"" + std::string(1 << 20, 'x') + "\"}";
  const std::string huge_garbage = "{" + std::string(1 << 20, '{');
  const char* const cases[] = {
      "{\"a\":1e400}",
      "{\"a\":-1e400}",
      "{\"a\":NaN}",
      "{\"a\":Infinity}",
      "{\"a\":\"\xff\xfe\"}",             // invalid UTF-8 inside a string
      "{\"a\":\"x\"}\xc3",                // invalid UTF-8 after the object
      "{\"a\":\"\\ud800\"}",             // a lone surrogate escape
      "{\"a\":1,}",
      "{'a':1}",
      "{\"a\":01}",
      "{\"a\":\"unterminated}",
      "data: {\"a\":\"\xc0\xaf\"}",
  };
  for (const char* line : cases) EXPECT_FALSE(parse_json_object_line(line)) << line;
  EXPECT_FALSE(parse_json_object_line(deep));
  EXPECT_FALSE(parse_json_object_line(deep_object));
  EXPECT_FALSE(parse_json_object_line(deep_objects));
  EXPECT_FALSE(parse_json_object_line("data: " + deep_object));
  EXPECT_FALSE(parse_json_object_line(huge_garbage));
  // A long line is no fault in itself.
  const auto big = parse_json_object_line(huge_text);
  ASSERT_TRUE(big);
  EXPECT_EQ((*big)["text"].get_ref<const std::string&>().size(), std::size_t{1} << 20);
}

TEST(ParseJsonObjectLine, LargeNumbersAndDuplicateKeys) {
  // Integers beyond 64 bits are read as floating point; the object is kept.
  const auto big = parse_json_object_line(R"({"n":123456789012345678901234567890,"type":"turn.started"})");
  ASSERT_TRUE(big);
  EXPECT_TRUE((*big)["n"].is_number_float());
  // A repeated key keeps its first place and takes the last value.
  const auto dup = parse_json_object_line(R"({"type":"turn.started","message":"a","type":"turn.completed"})");
  ASSERT_TRUE(dup);
  EXPECT_EQ(json_line(*dup), R"({"type": "turn.completed", "message": "a"})");
}

TEST(CollectCandidateTexts, KeysDepthsAndOrder) {
  struct Case {
    const char* json;
    Texts texts;
  };
  const Case cases[] = {
      // Non-text keys are left out, text keys kept.
      {R"({"type":"agent_message","message":"All done"})", {"All done"}},
      // Depth 1 keeps single words under any key; depth 2 only text keys or prose.
      {R"({"word":"alpha","inner":{"word":"beta","status":"in progress","why":"ok?","text":"gamma"}})",
       {"alpha", "in progress", "ok?", "gamma"}},
      // A line feed makes a string prose.
      {R"({"a":{"b":"one\ntwo"}})", {"one\ntwo"}},
      // Strings are trimmed; empty ones give nothing.
      {R"({"message":"  padded  ","text":"   ","body":""})", {"padded"}},
      // A sequence passes its key to its elements.
      {R"({"x":{"content":["single","words",{"y":"nested"}]}})", {"single", "words"}},
      // Keys are compared in lower case.
      {R"({"x":{"MESSAGE":"Shouted","Type":"a b c"}})", {"Shouted"}},
      // Numbers, booleans and null hold no text.
      {R"({"a":1,"b":true,"c":null,"d":2.5,"e":[1,false]})", {}},
      // Document order: depth first, keys as written.
      {R"({"z":"first one","a":{"m":"second one","b":"third one"},"c":"fourth one"})",
       {"first one", "second one", "third one", "fourth one"}},
      // The Kelvin sign lower-cases to k: a non-text key.
      {"{\"\xe2\x84\xaaind\":\"hidden\",\"kindly\":\"shown\"}", {"shown"}},
  };
  for (const auto& c : cases) {
    const auto obj = json_parse(c.json);
    ASSERT_TRUE(obj) << c.json;
    EXPECT_EQ(collect_candidate_texts(*obj), c.texts) << c.json;
  }
}

TEST(CollectCandidateTexts, NothingBelowDepthFive) {
  const auto at5 = json_parse(R"({"a":{"b":{"c":{"d":{"message":"five"}}}}})");
  const auto at6 = json_parse(R"({"a":{"b":{"c":{"d":{"e":{"message":"six"}}}}}})");
  EXPECT_EQ(collect_candidate_texts(*at5), Texts{"five"});
  EXPECT_EQ(collect_candidate_texts(*at6), Texts{});
  EXPECT_EQ(collect_candidate_texts(*at6, 0, "", 6), Texts{"six"});
  // A top-level string is at depth 0; a key hint of a non-text key silences it.
  EXPECT_EQ(collect_candidate_texts(Json("word")), Texts{"word"});
  EXPECT_EQ(collect_candidate_texts(Json("word"), 0, "Type"), Texts{});
  EXPECT_EQ(collect_candidate_texts(Json("word"), 2, "x"), Texts{});
  EXPECT_EQ(collect_candidate_texts(Json("word"), 2, "Summary"), Texts{"word"});
  EXPECT_EQ(collect_candidate_texts(Json()), Texts{});
}

TEST(CollectCandidateTexts, OwnKeySets) {
  const auto obj = json_parse(R"({"id":"evt_1","method":"x/y","jsonrpc":"2.0","type":"t","note":{"label":"tag"}})");
  ASSERT_TRUE(obj);
  EXPECT_EQ(collect_candidate_texts(*obj), Texts{});
  static constexpr std::array<std::string_view, 1> non_text = {"TYPE"};
  static constexpr std::array<std::string_view, 1> text_keys = {"label"};
  EXPECT_EQ(collect_candidate_texts(*obj, 0, "", 5, text_keys, non_text), (Texts{"evt_1", "x/y", "2.0", "tag"}));
  // An empty set means the default set.
  EXPECT_EQ(collect_candidate_texts(*obj, 0, "", 5, {}, non_text), (Texts{"evt_1", "x/y", "2.0"}));
}

TEST(CollectCandidateTexts, DeepValuesAreCutOffNotWalked) {
  Json deep = "bottom text";
  for (int i = 0; i < 100000; ++i) deep = Json{{"k", std::move(deep)}};
  EXPECT_EQ(collect_candidate_texts(deep), Texts{});
}

TEST(ExtractWaitingText, Cases) {
  struct Case {
    Texts texts;
    Texts patterns;
    std::string out;
  };
  const std::string long_question = "Do you want to " + std::string(80, 'z');
  const Case cases[] = {
      // Menu with a phrase: the phrase line.
      {{"Pick one:\n1. Yes\n2. No\nDo you want to go on?"}, {}, "Do you want to go on?"},
      // Menu without a phrase: the first line, even a menu line.
      {{"1. Yes\n2. No"}, {}, "1. Yes"},
      {{"Options", "1) Keep", "2) Drop"}, {}, "Options"},
      // No menu: the first phrase or confirm line.
      {{"working", "Proceed? (y/n)", "Confirm this"}, {}, "Confirm this"},
      {{"working", "› Continue (y/n)"}, {}, "› Continue (y/n)"},
      // One numbered line is no menu.
      {{"1. Yes"}, {}, ""},
      // Configured patterns, case-insensitive, in their order.
      {{"Overwrite file? (Y/N)"}, kDefaultWaiting, "Overwrite file? (Y/N)"},
      {{"first", "then [?] here"}, kDefaultWaiting, "then [?] here"},
      // A match across lines: the first line.
      {{"Apply", "changes now"}, {"apply\\nchanges"}, "Apply"},
      // An invalid pattern is skipped.
      {{"please hold (y/n)"}, {"([unclosed", "hold \\(Y/N\\)"}, "please hold (y/n)"},
      {{"please hold"}, {"([unclosed"}, ""},
      // ^ and $ refer to the joined text in the first test and to one line in the second.
      {{"alpha", "beta"}, {"^beta$"}, ""},
      {{"alpha", "beta"}, {"^alpha"}, "alpha"},
      // Lines are clipped (controls removed, 200, then 60).
      {{"\tDo you\x01 want to run this?\r\n"}, {}, "Do you want to run this?"},
      {{long_question}, {}, long_question.substr(0, 60)},
      {{}, kDefaultWaiting, ""},
      {{"", "   ", "\n\n"}, kDefaultWaiting, ""},
      {{"nothing to see"}, kDefaultWaiting, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_waiting_text(c.texts, c.patterns), c.out) << ::testing::PrintToString(c.texts);
    EXPECT_EQ(extract_waiting_text(c.texts, WaitingPatterns(c.patterns)), c.out);
  }
}

TEST(ExtractWaitingText, LineLimitAppliesBeforeMatching) {
  // The phrase lies beyond the first 200 characters: the clipped line no longer holds it.
  const Texts texts = {std::string(210, 'a') + " do you want to"};
  EXPECT_EQ(extract_waiting_text(texts, Texts{}), "");
  EXPECT_EQ(extract_waiting_text(texts, Texts{}, 300), std::string(60, 'a'));
}

TEST(ExtractFirstMeaningfulText, Cases) {
  struct Case {
    Texts texts;
    const char* mode;
    std::string out;
  };
  const Case cases[] = {
      {{"turn/completed", "The tests pass now."}, "slash_or_dot", "The tests pass now."},
      {{"turn/completed", "The tests pass now."}, "dot_only", "turn/completed"},
      {{"item.started", "Reading files"}, "slash_or_dot", "Reading files"},
      {{"item.started", "Reading files"}, "dot_only", "Reading files"},
      {{"ITEM.Started\nthread/tokenUsage/updated\nnext line"}, "slash_or_dot", "next line"},
      {{"1.started"}, "dot_only", "1.started"},  // starts with a digit: no identifier
      {{"plain"}, "dot_only", "plain"},          // no separator: no identifier
      {{"a.b.c_d.e9"}, "anything else", ""},
      {{"a/b"}, "anything else", ""},
      {{"", "  \t ", "item.completed"}, "slash_or_dot", ""},
      {{std::string(70, 'w')}, "dot_only", std::string(60, 'w')},
      {{}, "slash_or_dot", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(extract_first_meaningful_text(c.texts, c.mode), c.out) << ::testing::PrintToString(c.texts) << c.mode;
  EXPECT_EQ(extract_first_meaningful_text({"turn/completed", "x y"}), "x y");  // default mode
}

TEST(LowerName, AsciiAndKelvin) {
  EXPECT_EQ(lower_name("Thread/TokenUsage/Updated"), "thread/tokenusage/updated");
  EXPECT_EQ(lower_name("TO\xe2\x84\xaa" "EN"), "token");
  EXPECT_EQ(lower_name("ÄÖ"), "ÄÖ");
}

TEST(JsonLines, ParsesEachLineOnceOnDemand) {
  const std::vector<std::string> lines = {"text", R"({"a":1})", "data: {\"b\":2}", "{bad"};
  JsonLines parsed(lines);
  EXPECT_EQ(parsed.size(), 4u);
  EXPECT_EQ(parsed.object_at(0), nullptr);
  const Json* a = parsed.object_at(1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ((*a)["a"], 1);
  EXPECT_EQ(parsed.object_at(1), a);  // the same object, not parsed again
  ASSERT_NE(parsed.object_at(2), nullptr);
  EXPECT_EQ(parsed.object_at(3), nullptr);
  EXPECT_EQ(parsed.object_at(4), nullptr);
}

}  // namespace
}  // namespace zorvane::parsers

namespace zorvane::parsers {
namespace {

TEST(ExtractWaitingText, MenusInsideADialogBox) {
  const std::vector<std::string> texts = {"│ Allow execution of [Shell]?     │\n│ ● 1. Yes, allow once │\n│   2. No │"};
  // Read as a menu of two entries without a confirmation phrase: its first line stands for it.
  EXPECT_EQ(extract_waiting_text(texts, std::vector<std::string>{}), "Allow execution of [Shell]?");
  const std::vector<std::string> with_phrase = {"┃ Do you want to allow it? ┃", "┃ ● 1. Yes ┃", "┃   2. No ┃"};
  EXPECT_EQ(extract_waiting_text(with_phrase, std::vector<std::string>{}), "Do you want to allow it?");
}

}  // namespace
}  // namespace zorvane::parsers
