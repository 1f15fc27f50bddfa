// Where session logs live and which of them are the newest.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/file_util.h"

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
// a link to a file of ours; so is a symbolic link that another user (not root) made, the way
// another user would put a folder of theirs in the place of one that went away. A directory that
// does not exist yet is fine: there is nothing to read, and writers create it private; so is a
// path that is no directory at all, where nothing can be read or written. The reason is one line:
// "log directory DIR belongs to another user", "... is writable by other users", "... is a link
// made by another user" or "... cannot be examined: ...".
//
// The folder can go away and be put back by someone else while a program runs, so every reader
// asks again each time it lists or acts on a log, never only at its start.
//
// `folder`, when given, receives the folder's status when it is an accepted directory, else an
// empty status (identity 0).
std::optional<std::string> log_dir_refusal(const std::string& dir, files::FileStat* folder = nullptr);

// Why `path` must not be shown, notified, focused, refreshed or deleted as a session log of
// `log_dir`, or nothing when it may be: it lies directly in the log directory (by its text: "..",
// "." and repeated separators resolved, no folder below), which log_dir_refusal accepts, and is a
// regular file (a link followed) of the user's own. The reason is one line. For `kRemove` the name
// itself is looked at, never followed: a regular file or a link of the user's own (a dangling link
// too), since removing it removes only the name.
enum class LogUse { kRead, kRemove };
std::optional<std::string> own_log_refusal(const std::string& path, const std::string& log_dir,
                                           LogUse use = LogUse::kRead);

// The paths of the "*.log" files directly in `dir`, newest modification time first, at most
// `limit` of them. The folder is examined as log_dir_refusal does, on the folder actually opened,
// and a refused folder gives nothing; so does an unreadable one. Only regular files of the user's
// own are listed (links followed); a file that vanishes while the folder is listed is left out.
std::vector<std::string> list_newest_logs(const std::string& dir, std::size_t limit);

// The same with the status each file had when listed.
struct ListedLog {
  std::string path;
  files::FileStat stat;
};
std::vector<ListedLog> list_newest_log_stats(const std::string& dir, std::size_t limit);

}  // namespace zorvane::monitor
