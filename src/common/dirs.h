// Creating directories.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace zorvane::files {

// Creates `path` and its missing parents, each new one with `mode` (subject to the umask); an
// existing directory is fine. False, with the reason in `error` when given, when something on the
// way is not a directory or cannot be created.
bool make_dirs(const std::string& path, mode_t mode = 0700, std::string* error = nullptr);

// A folder for the user's own short-lived files, which no other user can read, replace or put a
// file into: "zorvane" in the user's runtime folder ($XDG_RUNTIME_DIR) when that is an absolute path
// to a directory of the user's, not a link, closed to others; else ~/.zorvane/run. Made 0700 when
// missing; one of the user's that others could enter is set to 0700. Nothing, with the reason in
// `error` when given, when neither can be had as a directory (not a link) of the user's.
std::optional<std::string> user_private_dir(std::string* error = nullptr);

}  // namespace zorvane::files
