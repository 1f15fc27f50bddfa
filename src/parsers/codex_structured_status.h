// The Codex rung of the status analyzer: the official notifications first, then the two
// compatibility parsers, under the three switches of the "codex" configuration section, which are
// read anew on every analysis so that a reloaded configuration takes effect at once.
//
// The decision depends on nothing but the arguments and the switches. What each parser makes of
// a line may be remembered across calls in a CodexVerdictCache (parsers/codex_verdict_cache.h),
// since a log is analysed again and again while it changes by a few lines; that changes no
// result. Each stage made by codex_structured_stage owns its cache, so nothing is shared between
// analyzers. May run on several threads at once.
#pragma once

#include <string>
#include <vector>

#include "monitor/stages.h"

namespace zorvane {
class ConfigLoader;
}

namespace zorvane::parsers {

class CodexVerdictCache;

struct CodexRuntimeFlags {
  bool official_enabled = true;  // codex.official_schema_enabled
  bool fallback_enabled = true;  // codex.fallback_enabled, always false in strict mode
  bool strict_mode = false;      // codex.strict_mode
  bool operator==(const CodexRuntimeFlags&) const = default;
};

// The three switches as the store holds them now, each read as a truth value (null, false, 0, ""
// and empty containers are false); strict mode turns the fallback off.
CodexRuntimeFlags _get_codex_runtime_flags(const ConfigLoader& config);

// Decides the state of a Codex session from the JSON events among its detection lines, or
// nothing. The second value counts the official notifications with unlisted methods met by the
// official parser (0 when it did not run). Sources: "official", "compat", or "text" for strict
// mode's RUNNING with the last visible line when no structured event decides. Every line is
// worked out anew.
monitor::CodexStageOutput _analyze_codex_structured_status(const std::vector<std::string>& visible_detect_lines,
                                                           const std::vector<std::string>& common_waiting,
                                                           const std::string& last_line,
                                                           const CodexRuntimeFlags& flags);
// The same, with the lines seen before taken from `cache` and the new ones kept there.
monitor::CodexStageOutput _analyze_codex_structured_status(const std::vector<std::string>& visible_detect_lines,
                                                           const std::vector<std::string>& common_waiting,
                                                           const std::string& last_line,
                                                           const CodexRuntimeFlags& flags, CodexVerdictCache& cache);
// The same with the switches read from `config` now.
monitor::CodexStageOutput _analyze_codex_structured_status(const std::vector<std::string>& visible_detect_lines,
                                                           const std::vector<std::string>& common_waiting,
                                                           const std::string& last_line, const ConfigLoader& config,
                                                           CodexVerdictCache& cache);

// The analyzer stage: `_analyze_codex_structured_status` with the switches read from `config` at
// every call and a cache of its own, which its copies share. `config` must outlive the stage.
monitor::CodexStage codex_structured_stage(const ConfigLoader& config);

}  // namespace zorvane::parsers
