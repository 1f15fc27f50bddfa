/*
 * Checks which command names the tool rules yield and what kind a rule gives its tool. The first
 * test ties the default rules to the list written in the shell wrapper, so the two cannot drift
 * apart unnoticed; the others feed small hand-written rules and names, mainly malformed ones.
 */
#include "config/tool_rules.h"

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "config/config_loader.h"

namespace zorvane {
namespace {

TEST(ToolRules, TheDefaultRulesWrapWhatTheWrapperListsByItself) {
  const std::vector<std::string> defaults{"claude",  "codex", "gemini", "opencode", "qwen",
                                          "copilot", "mvn",   "gradle", "gradlew"};
  EXPECT_EQ(wrapped_commands(default_config()["rules"]["tools"]), defaults);
  EXPECT_EQ(wrapped_commands(Json()), defaults) << "no rules: the defaults";
  // The wrapper sourced without the application (no list written at its top) wraps the same.
  std::string list;
  // Joined with single spaces because the search below compares the script's text exactly, order
  // included.
  for (const std::string& c : defaults) list += (list.empty() ? "" : " ") + c;
  const std::string wrapper = testing::read_file(std::string(ZORVANE_SOURCE_DIR) + "/resources/shell/zorvane.sh");
  EXPECT_NE(wrapper.find("_zorvane_tools=(" + list + ")"), std::string::npos);
}

TEST(ToolRules, CommandsComeFromNamesAliasesOrTheirOwnList) {
  const Json tools = Json::parse(R"json([
    {"name": "aider"},
    {"name": "maven", "alias": ["mvn"], "commands": ["mvn"]},
    {"name": "cursor-agent", "alias": "agent"},
    {"name": "claude"},
    {"name": "aider"},
    {"name": "cd"},
    {"name": "Upper", "alias": ["ok.2", "x y", "-n", "a;b", "$(id)", 7]},
    {"alias": ["nameless"]},
    "not a rule"
  ])json");
  // "maven" is missing because its own list names only mvn, the second "aider" is a repeat, and
  // "cd" is a built-in. "Upper" fails on its capital, yet its aliases are still examined and
  // "ok.2" passes.
  EXPECT_EQ(wrapped_commands(tools),
            (std::vector<std::string>{"aider", "mvn", "cursor-agent", "agent", "claude", "ok.2", "nameless"}));
}

// The last two cases mark the length limit: 64 bytes pass, 65 do not.
TEST(ToolRules, WrappableCommandNames) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {{"opencode", true},  {"g++", true},      {"my_tool", true},   {"a1.2-b", true},
               {"", false},         {"-rf", false},     {".hidden", false},  {"Claude", false},
               {"a b", false},      {"a/b", false},     {"a'b", false},      {"exec", false},
               {"cd", false},       {"eval", false},    {"source", false},   {"function", false},
               {std::string(64, 'a'), true},            {std::string(65, 'a'), false}};
  for (const Case& c : cases) EXPECT_EQ(is_wrappable_command(c.name), c.ok) << c.name;
}

// An unusable kind counts as none: "robot" ends as an assistant because aider has no default rule,
// while 3 on maven yields the default's build.
TEST(ToolRules, KindOfARule) {
  struct Case {
    const char* rule;
    ToolKind kind;
  } cases[] = {
      {R"({"name": "maven"})", ToolKind::kBuild},  // an old file's rule takes the default's kind
      {R"({"name": "gradle", "kind": "assistant"})", ToolKind::kAssistant},
      {R"({"name": "aider"})", ToolKind::kAssistant},
      {R"({"name": "make", "kind": "build"})", ToolKind::kBuild},
      {R"({"name": "aider", "kind": "robot"})", ToolKind::kAssistant},
      {R"({"name": "maven", "kind": 3})", ToolKind::kBuild},
      {R"({"name": "claude"})", ToolKind::kAssistant},
  };
  for (const Case& c : cases) EXPECT_EQ(tool_kind(Json::parse(c.rule)), c.kind) << c.rule;
}

}  // namespace
}  // namespace zorvane
