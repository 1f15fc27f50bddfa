// Claude Code integration: what the installed `claude` CLI offers (the capability record the panel
// page shows and refreshes), and the hook commands of the Claude signals and of permission requests, installed into the
// user's Claude Code settings ("~/.claude/settings.json") while the application runs and removed,
// together with the signal files, when it exits.
//
// The settings file belongs to the user and to Claude Code. Only hook items whose command carries
// HOOK_MARKER are added, updated or removed; every other key keeps its value and place, and every
// number its text (ExactJson: integers beyond 64 bits, 1e400 and 1.50 stay as they are). The file
// is changed through files::edit_user_file: a link is followed, the file is replaced whole or not
// at all with its mode kept, a file that is not valid JSON with an object at the top is never
// written, nor one that would grow past the reading limit, and a change that Claude Code makes
// while ours is under way is read and kept.
//
// A start and a stop leave the file byte for byte as it was: the installation remembers the file
// as it found it (when it held none of the application's items) and as it wrote it, and a
// clean-up that finds it still as written puts back what was there, deleting a file that the
// installation created. A file changed meanwhile, or one that held items of an earlier run, has
// only the application's items taken out, and is written only when there were some.
//
// Thread-safety: the capability record and its probe time sit under one lock, held only to copy
// them in or out, never while the CLI runs. Installing and removing the hooks are not serialised
// here; the application runs them from one start and one clean-up at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/clock.h"
#include "common/json.h"
#include "common/process_runner.h"

namespace zorvane::panel {

// What the `claude` CLI offers, all values texts.
struct ClaudeCapabilities {
  std::string claude_cli = "unsupported";            // "supported": an executable claude is on PATH
  std::string remote_control = "unsupported";        // "supported": it has the remote-control subcommand
  std::string remote_control_account = "unknown";    // "enabled", "disabled" or "unknown"
  std::string stream_json = "unsupported";           // "supported": its help names --output-format or stream-json
  std::string remote_control_hint;                   // "" or "account_disabled"

  // The five keys in the order above.
  Json to_json() const;
  bool operator==(const ClaudeCapabilities&) const = default;
};

// How long each help run of the probe may take.
inline constexpr double kClaudeProbeTimeoutSeconds = 1.5;

// "<home>/.claude/settings.json" for the current home directory (CLAUDE_SETTINGS).
std::string claude_settings_path();

// Makes the `hooks` mapping hold the application's hook for `event_name`: the first item under the
// event whose command carries HOOK_MARKER gets `command` and its entry `matcher`; with none, a new
// entry {"matcher", "hooks": [{"type": "command", "command"}]} is appended. Any of the
// application's commands counts, whichever marker it has; `marker` names the one this call is
// about. With `timeout_seconds` above 0 the item carries it as its "timeout" (how long the client
// lets the hook run). True when anything changed.
bool _ensure_hook(Json& hooks, std::string_view event_name, std::string_view marker, const std::string& command,
                  const std::string& matcher = "", int timeout_seconds = 0);

// The settings object without the application's hook items, and how many were taken out: entries
// left without items go, events left without entries go, and "hooks" goes when nothing is left.
std::pair<Json, int> remove_claude_hooks(const Json& settings);

class ClaudeIntegration {
 public:
  struct HookCommands {
    std::string stop;          // HOOK_COMMAND_STOP
    std::string notification;  // HOOK_COMMAND_NOTIFICATION
    // The permission hook (PermissionRequest); "" installs none.
    std::string permission;
  };

  // `signal_dir` is the log directory whose signal files the clean-up deletes; messages go to `out`.
  ClaudeIntegration(ProcessRunner& runner, const Clock& clock, HookCommands commands, std::string signal_dir,
                    std::ostream& out);

  // Runs the probe: `claude --help` and `claude remote-control --help`, each limited to
  // kClaudeProbeTimeoutSeconds, the executable found on PATH.
  ClaudeCapabilities _detect_claude_cli_capabilities() const;
  // Probes, then stores the record with the current Unix seconds; returns what it stored.
  std::pair<ClaudeCapabilities, std::int64_t> _refresh_claude_cli_capabilities();
  // The stored record and the time of its probe (0 before the first), without probing.
  std::pair<ClaudeCapabilities, std::int64_t> _get_claude_cli_capabilities() const;

  // Installs or updates both hooks. True when they are in place afterwards; false (with its
  // message) when "~/.claude" is missing or anything failed.
  bool inject_claude_hooks();
  // Removes the application's hooks (see above) and deletes the signal files. A missing settings
  // file means nothing to do.
  void cleanup_claude_hooks();

  const HookCommands& commands() const { return commands_; }
  // Runs between the write of the new settings and the replacement of the file, for tests that
  // play Claude Code writing the file at that moment.
  void set_before_replace_for_testing(std::function<void()> hook) { before_replace_ = std::move(hook); }

 private:
  void delete_signal_files() const;

  // The settings file as the installation found it and as it wrote it.
  struct SettingsBefore {
    bool existed = false;
    std::string content;
    std::string written;
  };

  ProcessRunner& runner_;
  const Clock& clock_;
  const HookCommands commands_;
  const std::string signal_dir_;
  std::ostream& out_;
  std::function<void()> before_replace_;

  std::mutex before_mutex_;
  std::optional<SettingsBefore> before_;  // guarded by before_mutex_; from the last installation that wrote

  mutable std::mutex _claude_cli_capabilities_lock;
  ClaudeCapabilities capabilities_;  // guarded by _claude_cli_capabilities_lock
  std::int64_t checked_at_ = 0;      // guarded by _claude_cli_capabilities_lock
};

}  // namespace zorvane::panel
