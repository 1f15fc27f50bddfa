// The texts of the configuration file and of the settings file, as a user may have edited them:
// loaded, merged over the defaults, turned into the analyzer's values and its compiled patterns,
// and the settings record read and normalised.
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "config/config_loader.h"
#include "fuzz/fuzz_support.h"
#include "monitor/analyzer.h"
#include "panel/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::string home = [] {
    const std::string dir = fuzz::scratch_dir() + "/home";
    std::filesystem::create_directories(dir + "/.zorvane");
    return dir;
  }();
  fuzz::write_file(home + "/.zorvane/config.json", text);
  std::ostringstream messages;
  ConfigLoader config(home, &messages);
  config.get("core.log_dir");
  config.get("tools");
  const monitor::AnalyzerSettings settings = monitor::AnalyzerSettings::from_config(config);
  static const FakeClock clock;
  monitor::Analyzer analyzer(settings, clock);
  for (const char* tool : {"claude", "codex", "gemini", "maven", "mvn", "gradle", "gradlew", "other"})
    analyzer._get_tool_rules(tool);

  const std::string settings_file = fuzz::scratch_dir() + "/settings.json";
  fuzz::write_file(settings_file, text);
  panel::SettingsStore store(settings_file);
  store.get_app_settings();
  store.get_current_language();
  return 0;
}
