/*
 * Edits the user's Claude Code settings to add and remove the application's hooks, and probes the
 * `claude` CLI for what it supports. Both edits hand files::edit_user_file a callback that parses
 * the current text, changes a Json value and answers with new text, no change, a refusal or a
 * deletion. HOOK_MARKER in an item's command is the sole test of ownership, so installing and
 * removing agree on what they may touch. inject_claude_hooks leaves the old and the written text
 * in before_, and cleanup_claude_hooks compares the file with it to choose between restoring and
 * editing.
 */
#include "panel/claude_integration.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "common/exact_json.h"
#include "common/file_util.h"
#include "common/unicode_lower.h"
#include "common/user_file.h"
#include "monitor/claude_hooks.h"
#include "panel/permission_requests.h"

namespace zorvane::panel {
namespace {

using monitor::HOOK_MARKER;

// Compared as prefixes in delete_signal_files, so "_claude_idle_signal_claude_1_2_x" goes as well
// as the bare name.
constexpr std::string_view kIdleSignalPrefix = "_claude_idle_signal";
constexpr std::string_view kNotifySignalPrefix = "_claude_notify_signal";
// 16 MiB, 16,777,216 bytes. Installing and cleaning up share this limit, so a file that one could
// write is not too large for the other to read.
constexpr std::size_t kMaxSettingsBytes = 16u << 20;

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// A value as text: a string as it is, missing or null as "", anything else as its JSON.
std::string as_text(const Json* value) {
  // Missing, null and "" all come out equal, which lets _ensure_hook treat an entry without a
  // matcher as one with the default matcher.
  if (value == nullptr || value->is_null()) return "";
  if (value->is_string()) return value->get<std::string>();
  return json_line(*value);
}

// Accepts a value of whatever shape the user's file holds and gives nullptr for a non-object. The
// pointer leads into `object`, so it must not be used after that object is changed or gone.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The marker may stand anywhere in the command. A bare string item that contains it is not ours,
// since an item must be an object.
bool is_own_item(const Json& item) {
  return item.is_object() && contains(as_text(member(item, "command")), HOOK_MARKER);
}

// What a help run printed, lower-cased: standard output, a blank, standard error. Empty when the
// run could not start or was stopped at the limit.
std::string help_text(const ProcessResult& result) {
  // Text printed before a timeout is dropped too, so a half-printed help never counts as evidence
  // of a feature.
  if (!result.started || result.timed_out) return "";
  return text::to_lower_unicode(result.out + " " + result.err);
}

// The settings of a file as read, numbers kept as written: nothing, with the reason, unless it is
// JSON (and so UTF-8) with an object at the top. A missing file is an empty object.
std::optional<ExactJson> settings_document(const files::UserFile& file, std::string* error) {
  // A missing file takes the same path as "{}", but an existing file with no text is not JSON and
  // is refused.
  std::optional<ExactJson> parsed = ExactJson::parse(file.exists ? std::string_view(file.content) : "{}");
  if (!parsed) {
    *error = file.path + ": not valid JSON";
    return std::nullopt;
  }
  if (!parsed->value().is_object()) {
    *error = file.path + ": the top level is not a JSON object";
    return std::nullopt;
  }
  return parsed;
}

}  // namespace

Json ClaudeCapabilities::to_json() const {
  Json out = Json::object();
  out["claude_cli"] = claude_cli;
  out["remote_control"] = remote_control;
  out["remote_control_account"] = remote_control_account;
  out["stream_json"] = stream_json;
  out["remote_control_hint"] = remote_control_hint;
  return out;
}

std::string claude_settings_path() { return files::home_dir() + "/.claude/settings.json"; }

bool _ensure_hook(Json& hooks, std::string_view event_name, std::string_view /*marker*/, const std::string& command,
                  const std::string& matcher, int timeout_seconds) {
  const std::string event(event_name);
  Json entries = Json::array();
  // A copy is edited and stored back at the end. An event whose value is not an array starts from
  // an empty list, and that list then replaces the value.
  if (const Json* existing = member(hooks, event); existing != nullptr && existing->is_array()) entries = *existing;

  for (Json& entry : entries) {
    if (!entry.is_object()) continue;
    const auto items = entry.find("hooks");
    if (items == entry.end() || !items->is_array()) continue;
    for (Json& item : *items) {
      if (!is_own_item(item)) continue;
      bool changed = false;
      if (as_text(member(item, "command")) != command) {
        item["command"] = command;
        changed = true;
      }
      // The default matcher "" equals a missing or null one, so such entries stay as they are,
      // while "Bash" is reset to "".
      if (as_text(member(entry, "matcher")) != matcher) {
        entry["matcher"] = matcher;
        changed = true;
      }
      const Json* timeout = member(item, "timeout");
      // With timeout_seconds at 0 a "timeout" already on the item is left alone; above 0, a
      // missing or different value is overwritten.
      if (timeout_seconds > 0 && (timeout == nullptr || *timeout != Json(timeout_seconds))) {
        item["timeout"] = timeout_seconds;
        changed = true;
      }
      // Returning at the first marked item leaves later marked items unchanged and keeps a second
      // entry from being appended.
      hooks[event] = std::move(entries);
      return changed;
    }
  }
  Json item = Json::object();
  item["type"] = "command";
  item["command"] = command;
  if (timeout_seconds > 0) item["timeout"] = timeout_seconds;
  Json entry = Json::object();
  entry["matcher"] = matcher;
  entry["hooks"] = Json::array({std::move(item)});
  entries.push_back(std::move(entry));
  hooks[event] = std::move(entries);
  return true;
}

// Builds the remaining hooks as new values and leaves `settings` untouched, so inject_claude_hooks
// can call it just for the count. Values of unexpected shape are copied over as they are.
std::pair<Json, int> remove_claude_hooks(const Json& settings) {
  int removed = 0;
  Json kept_hooks = Json::object();
  if (const Json* hooks = member(settings, "hooks"); hooks != nullptr && hooks->is_object()) {
    for (const auto& [event, entries] : hooks->items()) {
      if (!entries.is_array()) {
        kept_hooks[event] = entries;
        continue;
      }
      Json kept_entries = Json::array();
      for (const Json& entry : entries) {
        const Json* items = member(entry, "hooks");
        if (items == nullptr || !items->is_array()) {
          kept_entries.push_back(entry);
          continue;
        }
        Json kept_items = Json::array();
        for (const Json& item : *items) {
          if (is_own_item(item)) {
            ++removed;
          } else {
            kept_items.push_back(item);
          }
        }
        // Also drops an entry whose item list was empty from the start, not just one emptied here.
        if (kept_items.empty()) continue;
        Json copy = entry;
        copy["hooks"] = std::move(kept_items);
        kept_entries.push_back(std::move(copy));
      }
      if (!kept_entries.empty()) kept_hooks[event] = std::move(kept_entries);
    }
  }
  Json result = settings;
  if (!kept_hooks.empty()) {
    result["hooks"] = std::move(kept_hooks);
  } else if (result.is_object()) {
    // Reached as well when "hooks" was not an object: {"hooks": "not a mapping"} becomes {}.
    // Erasing by key needs an object, hence the check.
    result.erase("hooks");
  }
  return {std::move(result), removed};
}

// The runner, the clock and the stream are kept as references, so they must outlive this object.
ClaudeIntegration::ClaudeIntegration(ProcessRunner& runner, const Clock& clock, HookCommands commands,
                                     std::string signal_dir, std::ostream& out)
    : runner_(runner), clock_(clock), commands_(std::move(commands)), signal_dir_(std::move(signal_dir)), out_(out) {}

// Touches no stored state, so it needs no lock. The first help run reads the features; the second
// can only raise remote_control and settle the account.
ClaudeCapabilities ClaudeIntegration::_detect_claude_cli_capabilities() const {
  ClaudeCapabilities caps;
  const std::string claude = find_executable("claude");
  if (claude.empty()) return caps;
  caps.claude_cli = "supported";

  ProcessOptions options;
  options.timeout_seconds = kClaudeProbeTimeoutSeconds;
  const std::string help = help_text(runner_.run({claude, "--help"}, options));
  if (contains(help, "--output-format") || contains(help, "stream-json")) caps.stream_json = "supported";
  if (contains(help, "remote-control")) caps.remote_control = "supported";

  const ProcessResult remote = runner_.run({claude, "remote-control", "--help"}, options);
  const std::string remote_help = help_text(remote);
  // Tested before the exit status and the subcommand's name, because a refusal that also mentions
  // remote-control would otherwise count as enabled. A refusal still proves that the subcommand
  // exists.
  if (contains(remote_help, "not enabled for your account") || contains(remote_help, "contact your administrator")) {
    caps.remote_control = "supported";
    caps.remote_control_account = "disabled";
    caps.remote_control_hint = "account_disabled";
  } else if (remote.ok() || contains(remote_help, "remote-control")) {
    // A clean exit is enough even with no output. If neither condition holds, the account stays
    // "unknown" and remote_control keeps what the main help showed.
    caps.remote_control = "supported";
    caps.remote_control_account = "enabled";
  }
  return caps;
}

std::pair<ClaudeCapabilities, std::int64_t> ClaudeIntegration::_refresh_claude_cli_capabilities() {
  // Probing before the lock is taken keeps readers from waiting for two CLI runs.
  ClaudeCapabilities caps = _detect_claude_cli_capabilities();
  const auto now = static_cast<std::int64_t>(std::floor(clock_.now()));
  std::lock_guard<std::mutex> lock(_claude_cli_capabilities_lock);
  capabilities_ = std::move(caps);
  checked_at_ = now;
  return {capabilities_, checked_at_};
}

std::pair<ClaudeCapabilities, std::int64_t> ClaudeIntegration::_get_claude_cli_capabilities() const {
  // Record and time are copied under one lock, so they come from the same probe.
  std::lock_guard<std::mutex> lock(_claude_cli_capabilities_lock);
  return {capabilities_, checked_at_};
}

bool ClaudeIntegration::inject_claude_hooks() {
  const std::string claude_dir = files::home_dir() + "/.claude";
  struct stat st {};
  // ::stat follows links, so a linked "~/.claude" counts as a folder. Without one, nothing is
  // created.
  if (::stat(claude_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    out_ << "[Zorvane] ⏭️  未检测到 Claude Code, 跳过 Hooks 注入\n" << std::flush;
    return false;
  }
  std::vector<std::string> changed_events;
  std::optional<SettingsBefore> before;
  files::UserFileOptions options;
  options.max_bytes = kMaxSettingsBytes;
  options.before_replace = before_replace_;
  std::string error;
  const files::UserFileOutcome outcome = files::edit_user_file(
      claude_settings_path(),
      [&](const files::UserFile& current) -> files::UserFileChange {
        // The callback runs again if the file changes before it is replaced, so results of the
        // earlier attempt have to be cleared.
        changed_events.clear();
        std::string why;
        std::optional<ExactJson> settings = settings_document(current, &why);
        if (!settings) return {std::nullopt, why};
        // Hooks left by a run that ended without its clean-up are no state to go back to.
        const bool had_own_hooks = remove_claude_hooks(settings->value()).second > 0;
        Json hooks = Json::object();
        if (const Json* existing = member(settings->value(), "hooks"); existing != nullptr && existing->is_object())
          hooks = *existing;
        if (_ensure_hook(hooks, "Stop", monitor::HOOK_STOP_MARKER, commands_.stop)) changed_events.push_back("Stop");
        if (_ensure_hook(hooks, "Notification", monitor::HOOK_NOTIFICATION_MARKER, commands_.notification))
          changed_events.push_back("Notification");
        // The emptiness test comes first: an empty command would be added without a marker, and
        // the clean-up could not recognise it.
        if (!commands_.permission.empty() && _ensure_hook(hooks, "PermissionRequest", monitor::HOOK_PERMISSION_MARKER,
                                                          commands_.permission, "", PERMISSION_HOOK_TIMEOUT_SECONDS))
          changed_events.push_back("PermissionRequest");
        if (changed_events.empty()) return {};
        settings->value()["hooks"] = std::move(hooks);
        std::string written = settings->pretty(settings->value());
        // `written` is copied here before the next line moves it away. With hooks of an earlier
        // run present no snapshot is kept, so the clean-up removes them instead of restoring them.
        before = had_own_hooks ? std::nullopt : std::optional<SettingsBefore>(SettingsBefore{current.exists, current.content, written});
        return {std::move(written), ""};
      },
      &error, options);
  if (outcome == files::UserFileOutcome::kFailed) {
    out_ << "[Zorvane] ⚠️  Claude Hooks 注入失败: " << error << "\n" << std::flush;
    return false;
  }
  // Returning before before_ is assigned keeps the snapshot of an earlier installation when this
  // is called twice.
  if (changed_events.empty()) {
    out_ << "[Zorvane] ✅ Claude Hooks 已存在, 跳过\n" << std::flush;
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(before_mutex_);
    // Stores an empty value too, which discards an older snapshot that no longer matches the file.
    before_ = std::move(before);
  }
  std::string events;
  for (const std::string& event : changed_events) events += (events.empty() ? "" : ", ") + event;
  out_ << "[Zorvane] ✅ Claude Hooks 已注入 (" << events << ")\n" << std::flush;
  return true;
}

void ClaudeIntegration::cleanup_claude_hooks() {
  const std::string path = claude_settings_path();
  std::string target;
  struct stat st {};
  // Without a settings file the signal files stay and nothing is printed.
  if (!files::follow_links(path, target) || ::stat(target.c_str(), &st) != 0) return;

  std::optional<SettingsBefore> before;
  {
    std::lock_guard<std::mutex> lock(before_mutex_);
    before = before_;
  }
  int removed = 0;
  files::UserFileOptions options;
  options.max_bytes = kMaxSettingsBytes;
  options.before_replace = before_replace_;
  std::string error;
  const files::UserFileOutcome outcome = files::edit_user_file(
      path,
      [&](const files::UserFile& current) -> files::UserFileChange {
        removed = 0;
        if (!current.exists) return {};
        std::string why;
        std::optional<ExactJson> settings = settings_document(current, &why);
        if (!settings) return {std::nullopt, why};
        auto [cleaned, count] = remove_claude_hooks(settings->value());
        removed = count;
        // Compares bytes, not parsed values, so mere reformatting already leads to the editing
        // path below.
        if (before && current.content == before->written) {
          // Nobody has written the file since the hooks went in: it goes back to what it was.
          if (!before->existed) return {std::nullopt, "", true};
          return {before->content, ""};
        }
        // Claude Code or the user changed it meanwhile: only the hooks come out, their changes stay.
        if (count == 0) return {};
        // A file that the installation created and that now holds just {} is deleted, even though
        // its text had changed.
        if (before && !before->existed && cleaned.is_object() && cleaned.empty()) return {std::nullopt, "", true};
        return {settings->pretty(cleaned), ""};
      },
      &error, options);
  // Returns with the snapshot and the signal files still in place, so a later clean-up can try
  // again.
  if (outcome == files::UserFileOutcome::kFailed) {
    out_ << "[Zorvane] ⚠️  Claude Hooks 清理失败: " << error << "\n" << std::flush;
    return;
  }
  // Once the file has been restored, edited or deleted, the snapshot describes a past state and
  // must not be applied again.
  if (outcome != files::UserFileOutcome::kUnchanged) {
    std::lock_guard<std::mutex> lock(before_mutex_);
    before_.reset();
  }
  delete_signal_files();
  out_ << "[Zorvane] ✅ Claude Hooks 已清理 (removed=" << removed << ")\n" << std::flush;
}

void ClaudeIntegration::delete_signal_files() const {
  DIR* dir = ::opendir(signal_dir_.c_str());
  if (dir == nullptr) return;
  // Names are gathered first and unlinked after closedir, so the folder does not change while it
  // is being read.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.starts_with(kIdleSignalPrefix) || name.starts_with(kNotifySignalPrefix)) names.emplace_back(name);
  }
  ::closedir(dir);
  // Unlinking takes away a name, whatever it is (a link is removed, never followed); a name that
  // cannot be taken away is passed over.
  for (const std::string& name : names) ::unlink((signal_dir_ + "/" + name).c_str());
}

}  // namespace zorvane::panel
