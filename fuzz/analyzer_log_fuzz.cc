// The bytes of a session log through the analyzer, once with the screen reader and once with the
// raw tail lines, with the Codex and Claude stages installed as the commands install them, then
// read again after a quiet minute and after more bytes were appended.
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "config/config_loader.h"
#include "fuzz/fuzz_support.h"
#include "monitor/analyzer.h"
#include "monitor/claude_signals.h"
#include "parsers/codex_structured_status.h"

namespace {

using namespace zorvane;

struct World {
  std::ostringstream messages;
  ConfigLoader config{fuzz::scratch_dir(), &messages};
  FakeClock clock{SystemClock::instance().now()};
  monitor::ClaudeSignalReader signals{fuzz::scratch_dir(), clock};
};

World& world() {
  static World w;
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Without a start line the tool is the part of the name before "_": an AI tool, so that its
  // stages run too.
  const std::string path = fuzz::scratch_dir() + "/codex_fuzz.log";
  // The first part of the input is the log as first seen, the rest what is appended later.
  const std::size_t first = bytes.size() - bytes.size() / 4;
  for (const bool screen : {true, false}) {
    fuzz::write_file(path, bytes.substr(0, first));
    monitor::AnalyzerSettings settings = monitor::AnalyzerSettings::from_config(w.config);
    settings.screen_reader = screen;
    monitor::Analyzer analyzer(settings, w.clock);
    analyzer.set_codex_stage(parsers::codex_structured_stage(w.config));
    analyzer.set_claude_stage(monitor::make_claude_signal_stage(w.signals));
    analyzer.analyze_log(path);
    w.clock.advance(61);
    analyzer.analyze_log(path);
    fuzz::write_file(path, bytes);
    analyzer.analyze_log(path);
    analyzer.session_lines(path, 8);
  }
  return 0;
}
