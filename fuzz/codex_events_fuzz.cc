// Codex event lines through the structured-event rung: the official notifications and both
// compatibility parsers, under each combination of the three switches.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "monitor/waiting_patterns.h"
#include "parsers/codex_structured_status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorvane;
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  // The first byte picks the switches.
  const parsers::CodexRuntimeFlags flags{(data[0] & 1) != 0, (data[0] & 2) != 0, (data[0] & 4) != 0};
  const std::vector<std::string> lines = fuzz::split_lines(bytes);
  static const std::vector<std::string> common_waiting = {kWaitingMenuPattern, kWaitingQuestionPattern,
                                                          kWaitingConfirmLinePattern};
  const std::string last_line = lines.empty() ? std::string() : lines.back();
  parsers::_analyze_codex_structured_status(lines, common_waiting, last_line, flags);
  return 0;
}
