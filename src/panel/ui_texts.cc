/*
 * Looks up interface text by key in a fixed Chinese and English table and fills in named
 * placeholders. A call to _t normalizes the language, picks the entry's wording, then passes it
 * through format_named only if values were supplied. Failure is never reported: an unknown key
 * stands in for its own text, and a template that cannot be filled comes back unfilled.
 */
#include "panel/ui_texts.h"

#include <optional>

#include "panel/settings.h"

namespace zorvane::panel {

const std::array<UiText, 16> I18N = {{
    {"badge.running", "运行中", "Running"},
    {"badge.waiting", "待确认", "Needs Action"},
    {"badge.idle", "等待输入", "Awaiting Input"},
    {"badge.done", "已完成", "Completed"},
    {"badge.closed", "已关闭", "Closed"},
    {"badge.error", "异常退出", "Failed"},
    {"badge.ended", "已结束", "Ended"},
    {"subtitle.done.closed", "终端已关闭", "Terminal closed"},
    {"subtitle.done.exit_code", "退出码 {code}", "Exit code {code}"},
    {"subtitle.done.ended", "任务已结束", "Task ended"},
    {"subtitle.waiting.fallback", "等待确认输入", "Awaiting confirmation"},
    {"subtitle.idle.ai_done", "AI 已完成回复", "AI response finished"},
    {"subtitle.idle.wait_next", "等待下一步输入", "Waiting for next input"},
    {"subtitle.running.fallback", "运行中...", "Running..."},
    {"notify.body.open_detail", "点击通知打开面板查看详情", "Click notification to open panel details"},
    {"notify.body.open_panel", "点击状态栏打开面板查看详情", "Click the menu bar icon to open the panel"},
}};

namespace {

const UiText* find_text(std::string_view key) {
  for (const auto& entry : I18N)
    if (entry.key == key) return &entry;
  return nullptr;
}

// The text form of a placeholder value: text as it is, numbers in their usual decimal form.
std::string value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Booleans and null are spelled "True", "False" and "None", unlike the lowercase forms dump()
  // would give.
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_null()) return "None";
  // The replace handler keeps dump() from throwing on invalid UTF-8 inside nested strings.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_name_char(char c) {
  // Bytes from 0x80 up admit UTF-8 names; the cast matters because plain char may be signed.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Fills "{name}" placeholders; nothing when a name has no value or the braces are malformed.
std::optional<std::string> format_named(std::string_view text, const TextValues& values) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // An opening brace's partner is consumed below, so a "}" met here must be doubled to be valid.
    if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        out.push_back('}');
        i += 2;
        continue;
      }
      return std::nullopt;
    }
    if (c != '{') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '{') {
      out.push_back('{');
      i += 2;
      continue;
    }
    const std::size_t close = text.find('}', i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    // For "Exit code {code}", i is 10 and close is 15, giving the 4-character name "code".
    const std::string_view name = text.substr(i + 1, close - i - 1);
    if (name.empty()) return std::nullopt;
    for (char n : name)
      if (!is_name_char(n)) return std::nullopt;
    // The scan doesn't stop at a match, so the last of any duplicate names wins.
    const Json* value = nullptr;
    for (const auto& [k, v] : values)
      if (k == name) value = &v;
    if (value == nullptr) return std::nullopt;
    out += value_text(*value);
    i = close + 1;
  }
  return out;
}

}  // namespace

std::string _t(std::string_view key, std::string_view lang, const TextValues& values) {
  const std::string code = _normalize_language(lang);
  std::string text(key);
  if (const UiText* entry = find_text(key)) text = std::string(code == "en-US" ? entry->en_us : entry->zh_cn);
  // Without values the text skips formatting, so placeholders and doubled braces stay as written.
  if (values.empty()) return text;
  if (auto formatted = format_named(text, values)) return *formatted;
  return text;
}

}  // namespace zorvane::panel
