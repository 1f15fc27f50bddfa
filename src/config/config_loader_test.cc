/*
 * Runs the configuration store against real files in temporary homes and checks what a first start
 * writes, how a user's file merges over the defaults, and which inputs leave the defaults in
 * force. Tests that need a file put it in place before the store is constructed, usually through
 * `Store`, because construction already loads it. They then read back with `get`, `find` or
 * `snapshot` and compare the messages caught in a string stream. The last two tests call the
 * static merge functions directly and touch no file.
 */
#include "config/config_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "common/test_support.h"

namespace zorvane {
namespace {

using testing::TempDir;

// A temporary home with a store on top. The member order matters: `loader` keeps a pointer to
// `messages`, so it is declared last and destroyed first.
struct Store {
  TempDir home;
  std::ostringstream messages;
  std::unique_ptr<ConfigLoader> loader;

  // Writes the config file (when given) and creates the store.
  explicit Store(const std::string* file_content = nullptr) {
    // Null means a first start, where the constructor has to make the directory itself. A pointer
    // to an empty string is something else: it writes an empty file, which the load failure cases
    // rely on.
    if (file_content) {
      std::filesystem::create_directories(home.path() + "/.zorvane");
      home.write(".zorvane/config.json", *file_content);
    }
    loader = std::make_unique<ConfigLoader>(home.path(), &messages);
  }
};

// The names in list order, "?" for an entry without one. Entries must be objects, since `value`
// throws on anything else.
std::vector<std::string> tool_names(const Json& tools) {
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t.value("name", std::string("?")));
  return names;
}

TEST(ConfigLoader, FirstStartWritesTheDefaultsInOrderWithTextsUnescaped) {
  Store store;
  const std::string written = testing::read_file(store.home.path() + "/.zorvane/config.json");
  // Compared byte for byte, so a change in indentation, key order or escaping fails here even when
  // the parsed values stay equal.
  EXPECT_EQ(written, json_pretty(default_config()));
  EXPECT_NE(written.find("\"✅ 构建成功\""), std::string::npos);
  EXPECT_NE(written.find("\"scan_interval\": 2.0,"), std::string::npos);
  // Two layers of escaping: the file holds Working\\s*\\( in quotes, which is the JSON spelling of
  // the pattern Working\s*\(.
  EXPECT_NE(written.find("\"Working\\\\s*\\\\(\""), std::string::npos);
  EXPECT_NE(written.back(), '\n');
  // Sections and keys in their documented order.
  EXPECT_LT(written.find("\"core\""), written.find("\"behavior\""));
  EXPECT_LT(written.find("\"behavior\""), written.find("\"ui\""));
  EXPECT_LT(written.find("\"ui\""), written.find("\"codex\""));
  EXPECT_LT(written.find("\"codex\""), written.find("\"rules\""));
  // The bracket limits the match to an "idle" that holds a list; the same key can also hold a
  // string, as in a mapping of announcement states.
  EXPECT_LT(written.find("\"waiting\""), written.find("\"idle\": ["));
  // The file just written is loaded and merged over the defaults again, so this also shows that
  // merging the defaults with themselves changes nothing, not even the order of the tools.
  EXPECT_EQ(*store.loader->snapshot(), default_config());
  EXPECT_TRUE(store.messages.str().empty());
}

TEST(ConfigLoader, DefaultsHoldEveryDocumentedValue) {
  const Json& d = default_config();
  EXPECT_EQ(d["core"]["log_dir"], "/tmp/quelby_logs");
  // The type is tested by itself because JSON numbers compare by value: an integer 2 would equal
  // 2.0 and slip through an equality check.
  EXPECT_TRUE(d["core"]["scan_interval"].is_number_float());
  EXPECT_EQ(d["core"]["tail_bytes"], 4096);
  EXPECT_EQ(d["core"]["max_tasks"], 10);
  EXPECT_EQ(d["behavior"], (Json{{"idle_threshold", 60}, {"rate_high_threshold", 200}, {"rate_idle_seconds", 5}}));
  EXPECT_EQ(d["ui"]["window_size"], Json::array({660, 650}));
  EXPECT_EQ(d["codex"], (Json{{"official_schema_enabled", true}, {"fallback_enabled", true}, {"strict_mode", false}}));
  EXPECT_EQ(d["rules"]["common"]["waiting"].size(), 10u);
  EXPECT_EQ(d["rules"]["common"]["waiting"][9], "Apply changes\\?");
  EXPECT_EQ(d["rules"]["common"]["busy"], Json::array({"Working\\s*\\(", "Thinking", "Generating", "Type checking"}));
  // The index lookups below rest on this order: 0 is claude, 1 codex, 2 gemini, 6 maven and 7
  // gradle. A tool inserted in the middle shifts them.
  EXPECT_EQ(tool_names(d["rules"]["tools"]),
            (std::vector<std::string>{"claude", "codex", "gemini", "opencode", "qwen", "copilot", "maven", "gradle"}));
  const Json& claude = d["rules"]["tools"][0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : claude.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"name", "busy_patterns", "idle_patterns", "idle_threshold", "weak_idle_seconds",
                                      "signal_file", "answer_keys", "announcements", "details"}));
  EXPECT_EQ(claude["details"][0]["label"], "Bash");
  EXPECT_EQ(d["rules"]["tools"][1]["details"][0]["more"], "wrapped");
  EXPECT_EQ(claude["announcements"]["titles"]["IDLE"], Json::array({"^✳ "}));
  EXPECT_EQ(d["rules"]["tools"][1]["announcements"]["states"]["blocked"], "WAITING");
  EXPECT_EQ(d["rules"]["tools"][2]["announcements"]["titles"]["WAITING"], Json::array({"^✋ "}));
  // The value is six characters, a backslash, "u" and four digits, not the single character they
  // denote.
  EXPECT_EQ(d["rules"]["tools"][2]["busy_patterns"][1], "\\u2580");
  EXPECT_EQ(d["rules"]["tools"][7]["done_patterns"].begin().key(), "BUILD SUCCESSFUL");
  EXPECT_EQ(d["rules"]["tools"][6]["kind"], "build");
  EXPECT_EQ(d["rules"]["tools"][6]["commands"], Json::array({"mvn"}));
}

// Mappings merge key by key, sequences are replaced whole. The threshold becomes 30 while its
// siblings keep 200 and 5; "waiting" shrinks from ten patterns to one while "idle" and "busy"
// beside it keep their two and four.
TEST(ConfigLoader, PartialSectionsMergeOverTheDefaults) {
  const std::string file = R"({"behavior": {"idle_threshold": 30}, "rules": {"common": {"waiting": ["only"]}}})";
  Store store(&file);
  EXPECT_EQ(store.loader->get("behavior.idle_threshold"), 30);
  EXPECT_EQ(store.loader->get("behavior.rate_high_threshold"), 200);
  EXPECT_EQ(store.loader->get("behavior.rate_idle_seconds"), 5);
  EXPECT_EQ(store.loader->get("rules.common.waiting"), Json::array({"only"}));
  EXPECT_EQ(store.loader->get("rules.common.idle").size(), 2u);
  EXPECT_EQ(store.loader->get("rules.common.busy").size(), 4u);
}

// Tools are matched by name, not by position. The user's two entries come first in file order,
// then the seven defaults the user did not name, so codex moves from second place to first and
// nine tools result.
TEST(ConfigLoader, ToolsMergePutsUserEntriesFirstAndKeepsUntouchedDefaults) {
  const std::string file =
      R"({"rules": {"tools": [{"name": "codex", "idle_threshold": 20}, {"name": "aider", "idle_threshold": 7}]}})";
  Store store(&file);
  const Json tools = store.loader->get("rules.tools");
  EXPECT_EQ(tool_names(tools), (std::vector<std::string>{"codex", "aider", "claude", "gemini", "opencode", "qwen",
                                                         "copilot", "maven", "gradle"}));
  EXPECT_EQ(tools[0]["idle_threshold"], 20);
  EXPECT_EQ(tools[0]["rate_idle_seconds"], 2);
  EXPECT_EQ(tools[0]["busy_patterns"], Json::array({"Working\\s*\\("}));
  // No default carries this name, so the entry is stored as written, without keys filled in from
  // elsewhere.
  EXPECT_EQ(tools[1], (Json{{"name", "aider"}, {"idle_threshold", 7}}));
}

// A file written by an earlier release holds that release's defaults; a value that was a default
// then gives way to today's default, a value of the user's own stays.
TEST(ConfigLoader, AFormerDefaultInAnOldFileGivesWayToTodaysDefault) {
  const std::string file = R"({"rules": {"tools": [
    {"name": "codex", "details": [{"pattern": "^\\$ (.+)$", "label": "Shell", "more": "wrapped"}],
     "announcements": {"states": {"idle": "IDLE", "working": "RUNNING", "blocked": "WAITING", "done": "IDLE"}}},
    {"name": "gemini", "details": [{"pattern": "^\\$ (.+)$", "label": "Shell", "more": "wrapped"}]}]}})";
  Store store(&file);
  const Json tools = store.loader->get("rules.tools");
  ASSERT_EQ(tools[0]["name"], "codex");
  // The file's one-entry list equals a former default of codex, so today's three entries take its
  // place. Under the plain rule that a user's sequence replaces the default, one entry would
  // remain.
  EXPECT_EQ(tools[0]["details"], default_config()["rules"]["tools"][1]["details"]);
  EXPECT_EQ(tools[0]["details"].size(), 3u);
  EXPECT_EQ(tools[0]["announcements"]["states"]["error"], "IDLE") << "a new key joins the old mapping";
  ASSERT_EQ(tools[1]["name"], "gemini");
  EXPECT_EQ(tools[1]["details"].size(), 1u) << "the same value is the user's own choice for another tool";

  // A list that was never a default stays exactly as the user wrote it, with nothing added from
  // today's default.
  const std::string own = R"({"rules": {"tools": [{"name": "codex", "details": [{"pattern": "^mine$"}]}]}})";
  Store mine(&own);
  EXPECT_EQ(mine.loader->get("rules.tools")[0]["details"], Json::parse(R"([{"pattern": "^mine$"}])"));
}

// "done_patterns" is a mapping, so it grows instead of being replaced as a pattern list would be:
// the two default keys keep their places and the user's key comes third.
TEST(ConfigLoader, DonePatternsOfAUserEntryFollowTheDefaultOnes) {
  const std::string file = R"({"rules": {"tools": [{"name": "maven", "done_patterns": {"Tests run: .*Failures: [1-9]": "❌ 测试失败"}}]}})";
  Store store(&file);
  const Json maven = store.loader->get("rules.tools")[0];
  std::vector<std::string> patterns;
  for (const auto& [k, v] : maven["done_patterns"].items()) patterns.push_back(k);
  EXPECT_EQ(patterns, (std::vector<std::string>{"BUILD SUCCESS", "BUILD FAILURE", "Tests run: .*Failures: [1-9]"}));
  EXPECT_EQ(maven["alias"], Json::array({"mvn"}));
}

TEST(ConfigLoader, LoadFailuresGiveTheUntouchedDefaults) {
  struct Case {
    const char* name;
    std::string content;
  };
  // The third case sets a valid log_dir before a tool whose name is a list; merging in place would
  // leave "/elsewhere" behind after the failure. The last case is well-formed JSON whose padding
  // alone reaches kMaxConfigBytes, so only the size limit can refuse it.
  const Case cases[] = {
      {"invalid JSON", "{not json"},
      {"array at top level", "[1, 2]"},
      {"partial merge then failure", R"({"core": {"log_dir": "/elsewhere"}, "rules": {"tools": [{"name": ["x"]}]}})"},
      {"invalid UTF-8", "{\"core\": {\"log_dir\": \"\xff\"}}"},
      {"empty file", ""},
      {"valid but over 1 MiB", R"({"core": {"log_dir": "/elsewhere"}, "pad": ")" + std::string(kMaxConfigBytes, 'x') + "\"}"},
  };
  for (const auto& c : cases) {
    Store store(&c.content);
    EXPECT_EQ(*store.loader->snapshot(), default_config()) << c.name;
    // `rfind` with position 0 is a test for a prefix. The reason in the middle differs from case
    // to case, so only the fixed text around it is compared.
    EXPECT_EQ(store.messages.str().rfind("Error loading config: ", 0), 0u) << c.name << ": " << store.messages.str();
    EXPECT_NE(store.messages.str().find(". Using defaults.\n"), std::string::npos) << c.name;
  }
}

TEST(ConfigLoader, AFileThatIsNotARegularFileIsRefusedWithoutBlocking) {
  // Each would block every command (a FIFO without a writer) or fill memory (an endless device).
  struct Case {
    const char* why;
    // Returns void because ASSERT_EQ needs that; a failed assertion ends the callable, not the
    // test around it.
    std::function<void(const std::string& path)> make;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }},
      {"a directory", [](const std::string& path) { std::filesystem::create_directory(path); }},
  };
  for (const auto& c : cases) {
    // Built by hand because `Store` can only put a regular file at this path.
    TempDir home;
    std::filesystem::create_directories(home.path() + "/.zorvane");
    const std::string path = home.path() + "/.zorvane/config.json";
    c.make(path);
    std::ostringstream messages;
    ConfigLoader loader(home.path(), &messages);
    EXPECT_EQ(*loader.snapshot(), default_config()) << c.why;
    EXPECT_EQ(messages.str(), "Error loading config: " + path + ": not a regular file. Using defaults.\n") << c.why;
  }
}

TEST(ConfigLoader, WrongTypedValuesAreStoredAsWritten) {
  // The store does not validate; readers cope with wrong shapes.
  const std::string file =
      R"({"core": [1], "rules": {"common": {"waiting": [1, 2]}, "tools": [{"name": "claude", "alias": "cl", "idle_threshold": "abc"}]}})";
  Store store(&file);
  EXPECT_TRUE(store.loader->get("core").is_array());
  // The list has replaced the whole default "core" mapping, so the default log_dir is gone too and
  // the lookup ends in the caller's fallback.
  EXPECT_EQ(store.loader->get("core.log_dir", "fallback"), "fallback");
  EXPECT_EQ(store.loader->get("rules.tools")[0]["idle_threshold"], "abc");
  // A wrong type in an ordinary value is not a load failure. A tool name that is a list is one, as
  // the failure cases above show.
  EXPECT_TRUE(store.messages.str().empty());
}

TEST(ConfigLoader, DottedLookup) {
  Store store;
  EXPECT_EQ(store.loader->get("core.log_dir"), "/tmp/quelby_logs");
  EXPECT_EQ(store.loader->get("core.missing", 5), 5);
  // "rules.tools" is a list and "0" is not taken as an index, so the fallback comes back although
  // a first tool exists.
  EXPECT_EQ(store.loader->get("rules.tools.0", "default"), "default");
  EXPECT_EQ(store.loader->get(""), default_config());
  // The path runs on past a string and leads nowhere, so `get` returns its default fallback, null.
  // Only `find` can tell this apart from a null stored in the file.
  EXPECT_TRUE(store.loader->get("core.log_dir.deeper").is_null());
  EXPECT_FALSE(store.loader->find("nothing.here").has_value());
}

TEST(ConfigLoader, LoadReplacesTheConfigurationAndAMissingFileKeepsIt) {
  Store store;
  store.home.write(".zorvane/config.json", R"({"core": {"max_tasks": 3}})");
  store.loader->load();
  EXPECT_EQ(store.loader->get("core.max_tasks"), 3);
  std::filesystem::remove(store.home.path() + "/.zorvane/config.json");
  store.loader->load();
  // Still 3 and not the default 10: a load that finds no file leaves the previous configuration in
  // place.
  EXPECT_EQ(store.loader->get("core.max_tasks"), 3);
}

TEST(ConfigLoader, AnUncreatableDirectoryLeavesTheDefaultsInForce) {
  TempDir parent;
  // A home that is a plain file: no directory can be made below it, whatever the rights.
  const std::string home = parent.write("not-a-dir", "x");
  std::ostringstream messages;
  // Must not throw: the failure is reported as a warning and the store stays usable.
  ConfigLoader loader(home, &messages);
  EXPECT_EQ(*loader.snapshot(), default_config());
  EXPECT_EQ(messages.str().rfind("Warning: Failed to create default config: ", 0), 0u) << messages.str();
}

// One key for each rule: "a" changes from a number to a mapping, "b" gains "y" beside "x", "c"
// becomes [3] instead of [1, 2, 3], and "d" goes to the end although the update lists it first.
TEST(ConfigLoader, DeepMergeAppendsNewKeysAndReplacesSequencesWhole) {
  Json base = Json{{"a", 1}, {"b", Json{{"x", 1}}}, {"c", Json::array({1, 2})}};
  ConfigLoader::deep_merge(base, Json{{"d", 4}, {"b", Json{{"y", 2}}}, {"c", Json::array({3})}, {"a", Json{{"k", 1}}}});
  EXPECT_EQ(json_line(base), R"({"a": {"k": 1}, "b": {"x": 1, "y": 2}, "c": [3], "d": 4})");
}

// The string, the number and the entry whose name is 3 match no default and keep their places. "b"
// starts from its default, so "v" precedes the user's "w", and "a", which the user did not name,
// follows at the end.
TEST(ConfigLoader, ToolsMergeKeepsNonMappingEntriesAndUnknownNames) {
  const Json defaults = Json::array({Json{{"name", "a"}, {"v", 1}}, Json{{"name", "b"}, {"v", 2}}});
  const Json user = Json::array({"stray", 7, Json{{"name", 3}}, Json{{"name", "b"}, {"w", 1}}});
  EXPECT_EQ(json_line(ConfigLoader::merge_tools_list(defaults, user)),
            R"(["stray", 7, {"name": 3}, {"name": "b", "v": 2, "w": 1}, {"name": "a", "v": 1}])");
}

}  // namespace
}  // namespace zorvane
