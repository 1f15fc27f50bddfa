// The one way into a session log's recent output. Every reader of recent lines (the analyzer's
// views, and whatever else looks at what the session shows) goes through here, so that how the
// lines are obtained can change in one place.
#pragma once

#include <string>
#include <vector>

namespace zorvane::monitor {

class Analyzer;

// The recent lines of the session log at `filepath`, each with its line end; empty when the log is
// missing, unreadable or empty. With the screen reader on (core.screen_reader) they are the rows
// of the log's screen, kept by `analyzer`; otherwise the lines of the last `num_bytes` of the file.
std::vector<std::string> read_session_lines(Analyzer& analyzer, const std::string& filepath, std::size_t num_bytes);

}  // namespace zorvane::monitor
