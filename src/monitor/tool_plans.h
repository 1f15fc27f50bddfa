// What the status analyzer takes from the configuration: the settings it reads once at its start,
// and per tool a plan, the tool's rule compiled into the patterns and thresholds the ladder uses.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/thread_annotations.h"
#include "common/json.h"
#include "common/regex.h"
#include "monitor/announcements.h"
#include "monitor/waiting_detail.h"

namespace zorvane {
class ConfigLoader;
}

namespace zorvane::monitor {

// The values the analyzer takes from the configuration once, at its first use.
struct AnalyzerSettings {
  Json core_conf = Json::object();
  Json behavior_conf = Json::object();
  Json rules_conf = Json::object();
  Json ui_conf = Json::object();
  std::size_t tail_bytes = 4096;
  double idle_threshold_seconds = 60;
  double rate_high_threshold = 200;
  double rate_idle_seconds = 5;
  std::string default_log_dir = "/tmp/quelby_logs";
  long long default_max_tasks = 10;
  double default_refresh_rate = 2.0;
  // Read logs as the screen a user saw (a terminal emulator replays them) rather than as raw
  // tail lines.
  bool screen_reader = true;
  // An analysis of a log whose size, modification time and identity are those of the previous one
  // reuses what was read from its content, and the announcements seen in the bytes the screen was
  // fed are not read again; off only to compare against full analyses.
  bool reuse_unchanged_logs = true;

  static AnalyzerSettings from_config(const ConfigLoader& config);
  static AnalyzerSettings from_json(const Json& whole_config);
};

// One tool's rule as the ladder uses it, with the common patterns of "rules.common" merged in.
// Immutable once made.
struct ToolPlan {
  bool is_claude = false;
  // An assistant draws a screen of its own; a build, or a tool without a rule, writes lines.
  bool assistant = false;
  std::vector<std::pair<const Regex*, std::string>> done_patterns;  // pattern, message
  std::vector<const Regex*> idle;
  std::vector<const Regex*> busy;
  double idle_threshold = 60;
  double rate_idle_seconds = 5;
  double weak_idle_seconds = 0;
  AnnouncementRules announcements;
  std::vector<DetailPattern> details;
  // Lines that only a dialog waiting for an answer shows ("△ Permission required", a picker's
  // title row): the first group, else the line, is its question.
  std::vector<const Regex*> dialogs;
  // Rows of options side by side ("Allow once   Allow always   Reject"); numbered lists need none.
  std::vector<const Regex*> choice_rows;
  // What chooses an option when typed into the session ("{n}", "{down}{enter}", …), by the first
  // entry whose patterns the dialog's question and the option's label match; none when the
  // tool's dialogs cannot be answered by typing. An entry with empty keys keeps its options from
  // being offered (one that opens a text field, say).
  struct AnswerKeys {
    const Regex* question = nullptr;  // nullptr: any question
    const Regex* label = nullptr;     // nullptr: any option
    std::string keys;
  };
  std::vector<AnswerKeys> answer_keys;
  // The keys of the first entry that fits; nothing when none does.
  std::optional<std::string> keys_for(std::string_view question, std::string_view label) const;
  std::vector<const Regex*> prompts;  // an unfinished line of a build's program that asks for input
  double prompt_quiet_seconds = 3;
};

// The plans of the tools met so far, made on first use from the settings' rules. Thread-safe.
class ToolPlans {
 public:
  // `settings` must outlive this object.
  explicit ToolPlans(const AnalyzerSettings& settings);

  // The plan of a tool; a tool without a rule gets the common patterns alone.
  std::shared_ptr<const ToolPlan> plan_for(const std::string& tool_name);
  // The first tool rule whose name equals tool_name or whose alias list holds it; nothing otherwise.
  std::optional<Json> tool_rules(const std::string& tool_name) const;

  // The "rules.common.waiting" patterns: as written (the Codex stage takes them so), and compiled.
  const std::vector<std::string>& common_waiting() const { return common_waiting_; }
  const std::vector<const Regex*>& common_waiting_res() const { return common_waiting_res_; }

 private:
  static constexpr std::size_t kMaxPlans = 256;
  std::shared_ptr<const ToolPlan> make_plan(const std::string& tool_name) const;

  const AnalyzerSettings& settings_;
  std::vector<std::string> common_waiting_;
  std::vector<const Regex*> common_waiting_res_;

  Mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const ToolPlan>> plans_ GUARDED_BY(mutex_);
};

}  // namespace zorvane::monitor
