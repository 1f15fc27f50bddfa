// Creating directories.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zorvane::files {

// Creates `path` and its missing parents, each new one with `mode` (subject to the umask); an
// existing directory is fine. False, with the reason in `error` when given, when something on the
// way is not a directory or cannot be created.
bool make_dirs(const std::string& path, mode_t mode = 0700, std::string* error = nullptr);

// A folder that only this user can enter: `path` and its missing parents are created with mode
// 0700, and `path` itself must then be a directory (not a symbolic link) owned by this user; one
// that others could enter is made 0700. The folders this call created are appended to `created`
// (when given), parents first, so that whoever made them can take them away again
// (remove_empty_dirs). False, with the reason in `error` when given, otherwise.
bool make_private_dir(const std::string& path, std::vector<std::string>* created = nullptr,
                      std::string* error = nullptr);

// Removes each of `dirs` that is empty, the last one first; the others, and failures, are left.
void remove_empty_dirs(const std::vector<std::string>& dirs);

}  // namespace zorvane::files
