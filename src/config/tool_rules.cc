/*
 * Interprets the tool rules of the configuration: whether a tool is an assistant or a build, and
 * which command names the shell wrapper may take over. `wrapped_commands` collects candidates and
 * passes each through `is_wrappable_command`, the one gate before a name enters the list. Rules
 * may hold values of the wrong type, so types are tested before use and misfits skipped. Where a
 * rule or the whole list says nothing usable, the built-in defaults are consulted.
 */
#include "config/tool_rules.h"

#include <algorithm>
#include <array>

#include "config/config_loader.h"

namespace zorvane {
namespace {

// Shell words and built-ins of bash and zsh that a function must not shadow: the wrapper and the
// user's shell rely on them.
constexpr std::array<std::string_view, 48> kShellWords = {
    ".",        "[",       "alias",  "bg",    "bind",   "break", "builtin", "case",    "cd",       "command",
    "continue", "declare", "do",     "done",  "echo",   "elif",  "else",    "emulate", "esac",     "eval",
    "exec",     "exit",    "export", "false", "fc",     "fg",    "fi",      "for",     "function", "if",
    "in",       "jobs",    "kill",   "local", "printf", "read",  "return",  "select",  "set",      "shift",
    "source",   "test",    "then",   "trap",  "true",   "type",  "typeset", "unset",
};

}  // namespace

ToolKind tool_kind(const Json& rule) {
  // A missing, wrongly typed or unknown kind all give nothing, so {"name": "maven", "kind": 3}
  // goes on to the default rule and becomes a build.
  auto kind_of = [](const Json& r) -> std::optional<ToolKind> {
    if (!r.is_object()) return std::nullopt;
    const auto it = r.find("kind");
    if (it == r.end() || !it->is_string()) return std::nullopt;
    if (*it == "build") return ToolKind::kBuild;
    if (*it == "assistant") return ToolKind::kAssistant;
    return std::nullopt;
  };
  if (const auto own = kind_of(rule)) return *own;
  // A rule from a file written before rules had a kind takes the default rule's.
  if (rule.is_object())
    if (const auto name = rule.find("name"); name != rule.end() && name->is_string())
      for (const Json& entry : default_config().at("rules").at("tools"))
        if (entry.value("name", "") == name->get_ref<const std::string&>())
          if (const auto kind = kind_of(entry)) return *kind;
  return ToolKind::kAssistant;
}

bool is_wrappable_command(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  // Explicit ASCII ranges keep the result independent of the locale and refuse bytes of multi-byte
  // characters.
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(name.front())) return false;
  for (const char c : name)
    if (!lower_or_digit(c) && c != '.' && c != '+' && c != '-' && c != '_') return false;
  return std::find(kShellWords.begin(), kShellWords.end(), name) == kShellWords.end();
}

std::vector<std::string> wrapped_commands(const Json& tools) {
  std::vector<std::string> commands;
  auto add = [&](const Json& value) {
    if (!value.is_string()) return;
    const std::string& name = value.get_ref<const std::string&>();
    // The linear search keeps the first occurrence, so the order of the rules decides the order of
    // the result.
    if (is_wrappable_command(name) && std::find(commands.begin(), commands.end(), name) == commands.end())
      commands.push_back(name);
  };
  const Json& rules = tools.is_array() ? tools : default_config().at("rules").at("tools");
  for (const Json& rule : rules) {
    if (!rule.is_object()) continue;
    // A "commands" array replaces name and aliases even when it is empty, in which case the rule
    // wraps nothing.
    if (const auto listed = rule.find("commands"); listed != rule.end() && listed->is_array()) {
      for (const Json& c : *listed) add(c);
      continue;
    }
    if (const auto name = rule.find("name"); name != rule.end()) add(*name);
    if (const auto alias = rule.find("alias"); alias != rule.end()) {
      if (alias->is_array())
        for (const Json& a : *alias) add(a);
      else
        add(*alias);
    }
  }
  return commands;
}

}  // namespace zorvane
