/*
 * Assembles an analyzer in steps: settings from the configuration first, then the Codex stage, the
 * Claude session stage and the Claude signal stage.
 */
#include "parsers/analyzer_factory.h"

#include "common/process_table.h"
#include "config/config_loader.h"
#include "monitor/claude_sessions.h"
#include "monitor/claude_signals.h"
#include "monitor/log_dir.h"
#include "parsers/codex_structured_status.h"

namespace zorvane::parsers {

std::unique_ptr<monitor::Analyzer> make_analyzer(const ConfigLoader& config, const Clock& clock) {
  auto analyzer = std::make_unique<monitor::Analyzer>(monitor::AnalyzerSettings::from_config(config), clock);
  analyzer->set_codex_stage(codex_structured_stage(config));
  analyzer->set_claude_session_stage(
      monitor::make_claude_session_stage(std::make_shared<const monitor::ClaudeSessionReader>(
          monitor::ClaudeSessionReader::DirectoryFn(monitor::claude_config_dir), default_process_table())));
  // The lambda holds a reference to the configuration instead of a path, so the directory is
  // resolved anew on each call.
  auto reader = std::make_shared<const monitor::ClaudeSignalReader>(
      monitor::ClaudeSignalReader::DirectoryFn([&config] { return monitor::resolve_log_dir(config); }), clock);
  // The stage and the poll hooks get the same reader, so both work on one object.
  analyzer->set_claude_stage(monitor::make_claude_signal_stage(reader), monitor::claude_signal_poll_hooks(reader));
  return analyzer;
}

}  // namespace zorvane::parsers
