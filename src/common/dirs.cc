#include "common/dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace zorvane::files {
namespace {

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool make_dirs(const std::string& path, mode_t mode, std::string* error) {
  if (path.empty()) {
    if (error) *error = "empty path";
    return false;
  }
  if (is_dir(path)) return true;
  // Each prefix ending before a "/", then the whole path.
  for (std::size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    const std::string prefix = pos == std::string::npos ? path : path.substr(0, pos);
    if (!prefix.empty() && prefix.back() != '/' && ::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      const int failure = errno;
      // A parent that may not be created can still exist (and be searchable).
      if (pos == std::string::npos || !is_dir(prefix)) {
        if (error) *error = prefix + ": " + std::strerror(failure);
        return false;
      }
    }
    if (pos == std::string::npos) break;
  }
  if (is_dir(path)) return true;
  if (error) *error = path + ": " + std::strerror(ENOTDIR);
  return false;
}

}  // namespace zorvane::files
