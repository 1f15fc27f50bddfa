// The analyzer as the commands use it: the one place where the Codex parsers and the Claude signal
// readers are wired into the analyzer, so that monitor/ never names parsers/.
#pragma once

#include <memory>

#include "common/clock.h"
#include "monitor/analyzer.h"

namespace zorvane {
class ConfigLoader;
}

namespace zorvane::parsers {

// An analyzer with the settings of `config`, the Codex stage over its structured events, and the
// Claude stage over the hook signals of the signal directory (QUELBY_DIR when set, else
// core.log_dir of `config`, looked up at each reading). `config` must outlive the analyzer.
std::unique_ptr<monitor::Analyzer> make_analyzer(const ConfigLoader& config,
                                                 const Clock& clock = SystemClock::instance());

}  // namespace zorvane::parsers
