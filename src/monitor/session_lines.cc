/*
 * Chooses the source on each call from the analyzer's current settings; `num_bytes` has no effect
 * when the screen supplies the lines.
 */
#include "monitor/session_lines.h"

#include "monitor/analyzer.h"
#include "monitor/log_readers.h"

namespace zorvane::monitor {

std::vector<std::string> read_session_lines(Analyzer& analyzer, const std::string& filepath, std::size_t num_bytes) {
  if (analyzer.settings().screen_reader) return analyzer.session_lines(filepath);
  return tail_read(filepath, num_bytes);
}

}  // namespace zorvane::monitor
