#include "monitor/tool_plans.h"

#include <algorithm>

#include "common/text.h"
#include "config/config_loader.h"
#include "config/tool_rules.h"

namespace zorvane::monitor {
namespace {

// A section of the configuration as a mapping; anything else counts as an empty one.
Json section(const Json& config, const char* name) {
  if (!config.is_object()) return Json::object();
  const auto it = config.find(name);
  if (it == config.end() || !it->is_object()) return Json::object();
  return *it;
}

// A number from a section; the default when the key is missing or does not convert.
double number_in(const Json& sec, const char* key, double fallback) {
  const auto it = sec.find(key);
  if (it == sec.end()) return fallback;
  return json_to_number(*it).value_or(fallback);
}

// The strings of a configured pattern list; other values are passed over.
std::vector<std::string> strings_of(const Json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& item : list)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

std::vector<const Regex*> compile_caseless(const std::vector<std::string>& patterns) {
  std::vector<const Regex*> out;
  for (const auto& p : patterns) out.push_back(&Regex::get(p, Regex::kCaseless));
  return out;
}

// A value of a tool's rule that later versions added ("announcements", "details"): the rule's
// own, else that of the default configuration's rule of the same name, so that a configuration
// file written before the value existed still has it.
Json rule_value_or_default(const Json& rule, const std::string& tool_name, const char* key) {
  if (const auto it = rule.find(key); it != rule.end()) return *it;
  const Json& defaults = default_config();
  const auto tools = defaults.at("rules").find("tools");
  if (tools == defaults.at("rules").end()) return Json();
  for (const Json& entry : *tools)
    if (entry.value("name", "") == tool_name && entry.contains(key)) return entry.at(key);
  return Json();
}

bool alias_holds(const Json& alias, const std::string& tool_name) {
  if (alias.is_string()) return alias.get_ref<const std::string&>() == tool_name;
  if (!alias.is_array()) return false;
  for (const auto& a : alias)
    if (a.is_string() && a.get_ref<const std::string&>() == tool_name) return true;
  return false;
}

}  // namespace

AnalyzerSettings AnalyzerSettings::from_config(const ConfigLoader& config) { return from_json(*config.snapshot()); }

AnalyzerSettings AnalyzerSettings::from_json(const Json& whole) {
  AnalyzerSettings s;
  s.core_conf = section(whole, "core");
  s.behavior_conf = section(whole, "behavior");
  s.rules_conf = section(whole, "rules");
  s.ui_conf = section(whole, "ui");
  const double tail = number_in(s.core_conf, "tail_bytes", 4096);
  // A read window must hold at least one byte and stay within what fits in memory.
  s.tail_bytes = (tail >= 1 && tail <= 64.0 * 1024 * 1024) ? static_cast<std::size_t>(tail) : 4096;
  s.idle_threshold_seconds = number_in(s.behavior_conf, "idle_threshold", 60);
  s.rate_high_threshold = number_in(s.behavior_conf, "rate_high_threshold", 200);
  s.rate_idle_seconds = number_in(s.behavior_conf, "rate_idle_seconds", 5);
  if (const auto it = s.core_conf.find("log_dir"); it != s.core_conf.end() && it->is_string())
    s.default_log_dir = it->get<std::string>();
  const double max_tasks = number_in(s.core_conf, "max_tasks", 10);
  s.default_max_tasks = (max_tasks >= 0 && max_tasks <= 1e6) ? static_cast<long long>(max_tasks) : 10;
  s.default_refresh_rate = number_in(s.ui_conf, "refresh_rate", 2000) / 1000.0;
  if (const auto it = s.core_conf.find("screen_reader"); it != s.core_conf.end() && it->is_boolean())
    s.screen_reader = it->get<bool>();
  return s;
}

ToolPlans::ToolPlans(const AnalyzerSettings& settings) : settings_(settings) {
  const Json common = section(settings_.rules_conf, "common");
  common_waiting_ = strings_of(common.value("waiting", Json()));
  common_waiting_res_ = compile_caseless(common_waiting_);
}

namespace {
// The first rule of `tools` whose name equals tool_name or whose alias list holds it.
std::optional<Json> rule_named(const Json& tools, const std::string& tool_name) {
  if (!tools.is_array()) return std::nullopt;
  for (const auto& rule : tools) {
    if (!rule.is_object()) continue;
    const auto name = rule.find("name");
    if (name != rule.end() && name->is_string() && name->get_ref<const std::string&>() == tool_name) return rule;
    const auto alias = rule.find("alias");
    if (alias != rule.end() && alias_holds(*alias, tool_name)) return rule;
  }
  return std::nullopt;
}
}  // namespace

std::optional<Json> ToolPlans::tool_rules(const std::string& tool_name) const {
  const auto it = settings_.rules_conf.find("tools");
  if (it == settings_.rules_conf.end()) return std::nullopt;
  return rule_named(*it, tool_name);
}

std::shared_ptr<const ToolPlan> ToolPlans::plan_for(const std::string& tool_name) {
  {
    MutexLock lock(mutex_);
    if (const auto it = plans_.find(tool_name); it != plans_.end()) return it->second;
  }
  // Made without the lock held: two first uses of one tool may both make it, to the same plan.
  std::shared_ptr<const ToolPlan> plan = make_plan(tool_name);
  MutexLock lock(mutex_);
  if (plans_.size() >= kMaxPlans) plans_.clear();  // many distinct tool names: start over rather than grow
  plans_[tool_name] = plan;
  return plan;
}

std::optional<std::string> ToolPlan::keys_for(std::string_view question, std::string_view label) const {
  for (const AnswerKeys& k : answer_keys) {
    if (k.question && !k.question->search(question)) continue;
    if (k.label && !k.label->search(label)) continue;
    return k.keys;
  }
  return std::nullopt;
}

std::shared_ptr<const ToolPlan> ToolPlans::make_plan(const std::string& tool_name) const {
  const std::optional<Json> own_rule = tool_rules(tool_name);
  const Json rule = own_rule.value_or(Json::object());
  auto plan = std::make_shared<ToolPlan>();
  plan->is_claude = tool_name == "claude";
  // A configuration without a rule for a tool that has a default one (rules written for a test,
  // or a file that lists only its own tools) still reads that tool by its kind.
  const std::optional<Json> kind_rule =
      own_rule ? own_rule : rule_named(default_config().at("rules").at("tools"), tool_name);
  plan->assistant = kind_rule && tool_kind(*kind_rule) == ToolKind::kAssistant;
  if (const auto done = rule.find("done_patterns"); done != rule.end() && done->is_object()) {
    for (const auto& [pattern, message] : done->items()) {
      std::string text = message.is_string() ? message.get<std::string>() : json_line(message);
      plan->done_patterns.emplace_back(&Regex::get(pattern, Regex::kCaseless), std::move(text));
    }
  }
  std::vector<std::string> idle = strings_of(rule.value("idle_patterns", Json()));
  const Json common = section(settings_.rules_conf, "common");
  for (auto& p : strings_of(common.value("idle", Json()))) idle.push_back(std::move(p));
  if (plan->is_claude) {
    // Claude prints its cost mid-session as well, so a cost line says nothing about idleness.
    std::erase_if(idle, [](const std::string& p) { return text::to_lower_ascii(p).find("cost") != std::string::npos; });
  }
  plan->idle = compile_caseless(idle);
  std::vector<std::string> busy = strings_of(rule.value("busy_patterns", Json()));
  for (auto& p : strings_of(common.value("busy", Json()))) busy.push_back(std::move(p));
  plan->busy = compile_caseless(busy);
  plan->idle_threshold = number_in(rule, "idle_threshold", settings_.idle_threshold_seconds);
  plan->rate_idle_seconds = number_in(rule, "rate_idle_seconds", settings_.rate_idle_seconds);
  plan->weak_idle_seconds = number_in(rule, "weak_idle_seconds", 0);
  plan->announcements = AnnouncementRules(rule_value_or_default(rule, tool_name, "announcements"));
  plan->details = parse_detail_patterns(rule_value_or_default(rule, tool_name, "details"));
  for (const std::string& pattern : strings_of(rule_value_or_default(rule, tool_name, "dialogs"))) {
    const Regex& re = Regex::get(pattern);
    if (re.valid()) plan->dialogs.push_back(&re);
  }
  for (const std::string& pattern : strings_of(rule_value_or_default(rule, tool_name, "choice_rows"))) {
    const Regex& re = Regex::get(pattern);
    if (re.valid()) plan->choice_rows.push_back(&re);
  }
  // "answer_keys": one template for every dialog, or entries {"question", "label", "keys"}.
  if (const Json keys = rule_value_or_default(rule, tool_name, "answer_keys"); keys.is_string()) {
    plan->answer_keys.push_back(ToolPlan::AnswerKeys{nullptr, nullptr, keys.get<std::string>()});
  } else if (keys.is_array()) {
    for (const Json& entry : keys) {
      if (!entry.is_object() || !entry.contains("keys") || !entry.at("keys").is_string()) continue;
      ToolPlan::AnswerKeys k;
      k.keys = entry.at("keys").get<std::string>();
      bool valid = true;
      for (const auto& [name, slot] : {std::pair{"question", &k.question}, std::pair{"label", &k.label}}) {
        const auto it = entry.find(name);
        if (it == entry.end()) continue;
        const Regex* re = it->is_string() ? &Regex::get(it->get<std::string>()) : nullptr;
        valid = valid && re && re->valid();
        *slot = re;
      }
      if (valid) plan->answer_keys.push_back(std::move(k));
    }
  }
  if (const Json prompts = rule_value_or_default(rule, tool_name, "prompt_patterns"); prompts.is_array()) {
    for (const Json& pattern : prompts) {
      if (!pattern.is_string()) continue;
      const Regex& re = Regex::get(pattern.get<std::string>());
      if (re.valid()) plan->prompts.push_back(&re);
    }
  }
  if (const Json quiet = rule_value_or_default(rule, tool_name, "prompt_quiet_seconds"); quiet.is_number())
    plan->prompt_quiet_seconds = std::max(0.0, quiet.get<double>());
  return plan;
}

}  // namespace zorvane::monitor
