#include "parsers/codex_structured_status.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "common/text.h"
#include "config/config_loader.h"
#include "monitor/analyzer.h"
#include "parsers/app_server_event_parser.h"
#include "parsers/codex_event_parser.h"
#include "parsers/codex_official_schema.h"

namespace zorvane::parsers {
namespace {

constexpr std::size_t kMessageLimit = 60;
// Lines longer than this are worked out on every call rather than kept.
constexpr std::size_t kMaxCachedLineBytes = 64 * 1024;
// Bytes of line text in the newer generation of the cache before it becomes the older one.
constexpr std::size_t kGenerationBytes = 2 * 1024 * 1024;
constexpr std::size_t kEntryOverheadBytes = 256;

bool truth(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() != 0;
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();  // arrays, objects, binary
}

monitor::CodexStageResult decided(const ParsedStatus& status, const std::string& source, const std::string& last_line) {
  return monitor::CodexStageResult{status.status,
                                   monitor::_normalize_running_status_message(status.status, status.message, last_line),
                                   source};
}

// What each of the three parsers makes of one line on its own. The walks over the lines then only
// pick the newest line that decides, so these are all a line contributes.
struct LineVerdicts {
  OfficialVerdict official;
  std::optional<ParsedStatus> app_server;
  std::optional<ParsedStatus> codex_event;
};

LineVerdicts verdicts_of(const std::string& line, const WaitingPatterns& waiting) {
  LineVerdicts v;
  const auto obj = parse_json_object_line(line);
  if (!obj) return v;
  v.official = official_verdict(*obj, waiting);
  v.app_server = decide_compat_event(*obj, waiting, app_server_rules());
  v.codex_event = decide_compat_event(*obj, waiting, codex_event_rules());
  return v;
}

// The verdicts of recently seen lines. A log is analysed again and again while it changes by a
// few lines at a time, so most of its detection window has been worked out before. Verdicts are
// a pure function of the line and the waiting patterns: keeping them changes no result. Two
// generations bound the memory: when the newer one is full it replaces the older one, and a line
// found in the older one moves back into the newer.
class VerdictCache {
 public:
  using Entry = std::shared_ptr<const LineVerdicts>;

  // The verdicts of `lines` under `patterns`, in the order of the lines.
  std::vector<Entry> lookup(const std::vector<std::string>& lines, const std::vector<std::string>& patterns) {
    std::vector<Entry> out(lines.size());
    std::vector<std::size_t> missing;
    std::shared_ptr<const WaitingPatterns> waiting;
    std::uint64_t epoch = 0;
    {
      std::lock_guard lock(mutex_);
      if (!waiting_ || patterns != patterns_) {
        patterns_ = patterns;
        waiting_ = std::make_shared<const WaitingPatterns>(patterns);
        current_.clear();
        previous_.clear();
        current_bytes_ = 0;
        ++epoch_;
      }
      waiting = waiting_;
      epoch = epoch_;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (auto it = current_.find(lines[i]); it != current_.end()) {
          out[i] = it->second;
        } else if (auto old = previous_.find(lines[i]); old != previous_.end()) {
          out[i] = old->second;
          insert_locked(lines[i], out[i]);
        } else {
          missing.push_back(i);
        }
      }
    }
    if (missing.empty()) return out;
    // New lines are worked out without the lock held.
    for (std::size_t i : missing) out[i] = std::make_shared<const LineVerdicts>(verdicts_of(lines[i], *waiting));
    std::lock_guard lock(mutex_);
    if (epoch == epoch_)
      for (std::size_t i : missing) insert_locked(lines[i], out[i]);
    return out;
  }

 private:
  void insert_locked(const std::string& line, const Entry& entry) {
    if (line.size() > kMaxCachedLineBytes) return;
    if (!current_.emplace(line, entry).second) return;
    current_bytes_ += line.size() + kEntryOverheadBytes;
    if (current_bytes_ > kGenerationBytes) {
      previous_ = std::move(current_);
      current_.clear();
      current_bytes_ = 0;
    }
  }

  std::mutex mutex_;  // guards everything below
  std::vector<std::string> patterns_;
  std::shared_ptr<const WaitingPatterns> waiting_;
  std::uint64_t epoch_ = 0;
  std::unordered_map<std::string, Entry> current_;
  std::unordered_map<std::string, Entry> previous_;
  std::size_t current_bytes_ = 0;
};

VerdictCache& verdict_cache() {
  static VerdictCache cache;
  return cache;
}

}  // namespace

CodexRuntimeFlags _get_codex_runtime_flags(const ConfigLoader& config) {
  CodexRuntimeFlags flags;
  flags.official_enabled = truth(config.get("codex.official_schema_enabled", true));
  flags.fallback_enabled = truth(config.get("codex.fallback_enabled", true));
  flags.strict_mode = truth(config.get("codex.strict_mode", false));
  if (flags.strict_mode) flags.fallback_enabled = false;
  return flags;
}

monitor::CodexStageOutput _analyze_codex_structured_status(const std::vector<std::string>& visible_detect_lines,
                                                           const std::vector<std::string>& common_waiting,
                                                           const std::string& last_line,
                                                           const CodexRuntimeFlags& flags) {
  monitor::CodexStageOutput out;
  try {
    // The three parsers read the same lines with the same waiting patterns. Each walks from the
    // newest line back and the first line that decides for it wins.
    const auto verdicts = verdict_cache().lookup(visible_detect_lines, common_waiting);
    if (flags.official_enabled) {
      for (auto it = verdicts.rbegin(); it != verdicts.rend(); ++it) {
        const OfficialVerdict& official = (*it)->official;
        if (official.kind == OfficialVerdict::Kind::kUnlisted) ++out.unknown_event_count;
        if (official.kind != OfficialVerdict::Kind::kListed) continue;
        out.result = decided(official.status, "official", last_line);
        return out;
      }
    }
    if (flags.fallback_enabled) {
      for (auto it = verdicts.rbegin(); it != verdicts.rend(); ++it) {
        if (!(*it)->app_server) continue;
        out.result = decided(*(*it)->app_server, "compat", last_line);
        return out;
      }
      for (auto it = verdicts.rbegin(); it != verdicts.rend(); ++it) {
        if (!(*it)->codex_event) continue;
        out.result = decided(*(*it)->codex_event, "compat", last_line);
        return out;
      }
    }
    if (flags.strict_mode) out.result = monitor::CodexStageResult{"RUNNING", text::cut_chars(last_line, kMessageLimit), "text"};
    return out;
  } catch (...) {
    // The stage contains its own failures: no decision, and the text rungs take over.
    return monitor::CodexStageOutput{};
  }
}

monitor::CodexStageOutput _analyze_codex_structured_status(const std::vector<std::string>& visible_detect_lines,
                                                           const std::vector<std::string>& common_waiting,
                                                           const std::string& last_line, const ConfigLoader& config) {
  CodexRuntimeFlags flags;
  try {
    flags = _get_codex_runtime_flags(config);
  } catch (...) {
    return monitor::CodexStageOutput{};
  }
  return _analyze_codex_structured_status(visible_detect_lines, common_waiting, last_line, flags);
}

monitor::CodexStage codex_structured_stage(const ConfigLoader& config) {
  return [&config](const std::vector<std::string>& visible_detect_lines, const std::vector<std::string>& common_waiting,
                   const std::string& last_line) {
    return _analyze_codex_structured_status(visible_detect_lines, common_waiting, last_line, config);
  };
}

}  // namespace zorvane::parsers
