// Where session logs live and which of them are the newest.
#pragma once

#include <string>
#include <vector>

namespace zorvane {
class ConfigLoader;
}

namespace zorvane::monitor {

// QUELBY_DIR when set and not empty, else core.log_dir of the configuration, else "/tmp/quelby_logs".
std::string resolve_log_dir(const ConfigLoader& config);

// The paths of the "*.log" files directly in `dir`, newest modification time first, at most
// `limit` of them. A file that vanishes while the folder is listed is left out; an unreadable
// folder gives nothing.
std::vector<std::string> list_newest_logs(const std::string& dir, std::size_t limit);

}  // namespace zorvane::monitor
