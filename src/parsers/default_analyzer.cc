// The process-wide analyzer with its default stages: the one place where the Codex parsers and the
// Claude signal readers are wired into the analyzer, so that monitor/ never names parsers/.
#include "config/config_loader.h"
#include "monitor/analyzer.h"
#include "monitor/claude_signals.h"
#include "parsers/codex_structured_status.h"

namespace zorvane::monitor {

Analyzer& default_analyzer() {
  static Analyzer analyzer(AnalyzerSettings::from_config(config()));
  // The stages of one tool each, installed once before the analyzer is first handed out.
  static const bool stages_installed = [] {
    analyzer.set_codex_stage(parsers::codex_structured_stage(config()));
    analyzer.set_claude_stage(make_claude_signal_stage(default_claude_signal_reader()));
    return true;
  }();
  (void)stages_installed;
  return analyzer;
}

}  // namespace zorvane::monitor
