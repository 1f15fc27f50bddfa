// Where session logs live and which of them are the newest.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zorvane {
class ConfigLoader;
}

namespace zorvane::monitor {

// QUELBY_DIR when set and not empty, else core.log_dir of the configuration (see
// configured_log_dir), else "/tmp/quelby_logs".
std::string resolve_log_dir(const ConfigLoader& config);

// A configured log directory as an absolute path: "~" and a leading "~/" stand for `home`, and any
// other relative value is taken below `home`, never below the working directory, so that the
// session wrapper (which resolves it the same way) and every command meet in one folder whatever
// folder each was started in. An absolute value, and any value when `home` is empty, stays as is.
std::string configured_log_dir(const std::string& value, const std::string& home);

// Why `dir` must not be used as the log directory, or nothing when it may be. The session wrapper's
// rule: transcripts hold secrets and the default folder lies in the shared /tmp, so a directory
// (symbolic links followed) that another user owns, or that others may write to (group or world
// write permission), is refused, since whoever may write there can swap a log or a signal file for
// a link to a file of ours. A directory that does not exist yet is fine: there is nothing to read,
// and writers create it private; so is a path that is no directory at all, where nothing can be
// read or written. The reason is one line: "log directory DIR belongs to another user", "... is
// writable by other users" or "... cannot be examined: ...".
std::optional<std::string> log_dir_refusal(const std::string& dir);

// The paths of the "*.log" files directly in `dir`, newest modification time first, at most
// `limit` of them. A file that vanishes while the folder is listed is left out; an unreadable
// folder gives nothing.
std::vector<std::string> list_newest_logs(const std::string& dir, std::size_t limit);

}  // namespace zorvane::monitor
