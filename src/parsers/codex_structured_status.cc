/*
 * Decides a session's state by asking its sources in a fixed order: official notifications,
 * app-server verdicts, codex-event verdicts and, in strict mode, the last line as plain text. Each
 * line first gets its verdicts from the parsers, freshly or through the cache, and resolve then
 * chooses among them, so both routes follow the same rules. The overload taking a configuration
 * reads the switches and forwards to the cached one, which the stage calls with its own cache. An
 * exception on the way ends as an output without a decision.
 */
#include "parsers/codex_structured_status.h"

#include <cstdint>
#include <memory>

#include "common/text.h"
#include "config/config_loader.h"
#include "monitor/analyzer.h"
#include "parsers/codex_official_schema.h"
#include "parsers/codex_verdict_cache.h"

namespace zorvane::parsers {
namespace {

constexpr std::size_t kMessageLimit = 60;

// Strings count by length alone, so "false" and "0" are true.
bool truth(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  // Must come before the integer test, which is also true for unsigned values and would read large
  // ones as signed.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() != 0;
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();  // arrays, objects, binary
}

// Official and compat decisions are both built here, so their messages pass through the same
// normalisation.
monitor::CodexStageResult decided(const ParsedStatus& status, const std::string& source, const std::string& last_line) {
  return monitor::CodexStageResult{status.status,
                                   monitor::_normalize_running_status_message(status.status, status.message, last_line),
                                   source};
}

// What the verdicts of the lines decide. The three parsers read the same lines with the same
// waiting patterns; each walks from the newest line back and the first line that decides for it
// wins.
monitor::CodexStageOutput resolve(const std::vector<CodexVerdictCache::Entry>& verdicts, const std::string& last_line,
                                  const CodexRuntimeFlags& flags) {
  monitor::CodexStageOutput out;
  if (flags.official_enabled) {
    // Only unlisted notifications newer than the deciding one are counted: for listed, unlisted,
    // unlisted from old to new, the count is 2. If nothing is listed, the count stays in the
    // output whatever the later steps decide.
    for (auto it = verdicts.rbegin(); it != verdicts.rend(); ++it) {
      const OfficialVerdict& official = (*it)->official;
      if (official.kind == OfficialVerdict::Kind::kUnlisted) ++out.unknown_event_count;
      if (official.kind != OfficialVerdict::Kind::kListed) continue;
      out.result = decided(official.status, "official", last_line);
      return out;
    }
  }
  if (flags.fallback_enabled) {
    // Two full walks rather than one: an app-server verdict on the oldest line beats a codex-event
    // verdict on the newest. Merging the loops would let the newer line win and change results.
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
  // Reached only when nothing above has decided. Outside strict mode the output goes back without
  // a result but with its count.
  if (flags.strict_mode)
    out.result =
        monitor::CodexStageResult{monitor::Status::kRunning, text::cut_chars(last_line, kMessageLimit), "text"};
  return out;
}

}  // namespace

CodexRuntimeFlags _get_codex_runtime_flags(const ConfigLoader& config) {
  CodexRuntimeFlags flags;
  flags.official_enabled = truth(config.get("codex.official_schema_enabled", true));
  flags.fallback_enabled = truth(config.get("codex.fallback_enabled", true));
  flags.strict_mode = truth(config.get("codex.strict_mode", false));
  // Applied after the reads, so a configured fallback of true has no effect in strict mode.
  if (flags.strict_mode) flags.fallback_enabled = false;
  return flags;
}

monitor::CodexStageOutput _analyze_codex_structured_status(const std::vector<std::string>& visible_detect_lines,
                                                           const std::vector<std::string>& common_waiting,
                                                           const std::string& last_line,
                                                           const CodexRuntimeFlags& flags) {
  try {
    // Built once and used for every line, not once per line.
    const WaitingPatterns waiting(common_waiting);
    std::vector<CodexVerdictCache::Entry> verdicts;
    // The entries have the type the cache hands out, which lets resolve serve both overloads, and
    // they keep the order of the lines, on which its newest-first walks rely.
    verdicts.reserve(visible_detect_lines.size());
    for (const std::string& line : visible_detect_lines)
      verdicts.push_back(std::make_shared<const LineVerdicts>(verdicts_of(line, waiting)));
    return resolve(verdicts, last_line, flags);
  } catch (...) {
    // The stage contains its own failures: no decision, and the text rungs take over.
    return monitor::CodexStageOutput{};
  }
}

monitor::CodexStageOutput _analyze_codex_structured_status(const std::vector<std::string>& visible_detect_lines,
                                                           const std::vector<std::string>& common_waiting,
                                                           const std::string& last_line,
                                                           const CodexRuntimeFlags& flags, CodexVerdictCache& cache) {
  try {
    // The patterns go along with the lines because a verdict depends on them: "Save changes (y/n)"
    // is a waiting message only if a pattern matches it.
    return resolve(cache.lookup(visible_detect_lines, common_waiting), last_line, flags);
  } catch (...) {
    return monitor::CodexStageOutput{};
  }
}

monitor::CodexStageOutput _analyze_codex_structured_status(const std::vector<std::string>& visible_detect_lines,
                                                           const std::vector<std::string>& common_waiting,
                                                           const std::string& last_line, const ConfigLoader& config,
                                                           CodexVerdictCache& cache) {
  CodexRuntimeFlags flags;
  // The called overload guards only its own work, so reading the switches needs a guard here. A
  // failed read gives no decision instead of going on with the default switches.
  try {
    flags = _get_codex_runtime_flags(config);
  } catch (...) {
    return monitor::CodexStageOutput{};
  }
  return _analyze_codex_structured_status(visible_detect_lines, common_waiting, last_line, flags, cache);
}

monitor::CodexStage codex_structured_stage(const ConfigLoader& config) {
  // The lines this stage has worked out, its own: each analyzer keeps what its logs showed.
  auto cache = std::make_shared<CodexVerdictCache>();
  // The shared pointer is captured by value and keeps the cache alive after this function returns.
  // The configuration is captured by reference, so each call sees its present values.
  return [&config, cache](const std::vector<std::string>& visible_detect_lines,
                          const std::vector<std::string>& common_waiting, const std::string& last_line) {
    return _analyze_codex_structured_status(visible_detect_lines, common_waiting, last_line, config, *cache);
  };
}

}  // namespace zorvane::parsers
