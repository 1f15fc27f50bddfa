// Creating directories.
#pragma once

#include <string>
#include <sys/types.h>

namespace zorvane::files {

// Creates `path` and its missing parents, each new one with `mode` (subject to the umask); an
// existing directory is fine. False, with the reason in `error` when given, when something on the
// way is not a directory or cannot be created.
bool make_dirs(const std::string& path, mode_t mode = 0700, std::string* error = nullptr);

}  // namespace zorvane::files
