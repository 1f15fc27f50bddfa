#include "common/dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/file_util.h"

namespace zorvane::files {
namespace {

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Why `path` is not a directory of this user's that others cannot enter; nothing when it is. With
// `tighten`, one of the user's that is open to others is set to 0700 first.
std::optional<std::string> private_dir_problem(const std::string& path, bool tighten) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
  if (S_ISLNK(st.st_mode)) return path + " is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return path + " is not a directory";
  if (st.st_uid != ::geteuid()) return path + " belongs to another user";
  if ((st.st_mode & 077) == 0) return std::nullopt;
  if (tighten && ::chmod(path.c_str(), 0700) == 0) return std::nullopt;
  return path + " is open to other users";
}

// `parent`/`name` made 0700 (parents too) and checked.
std::optional<std::string> private_subdir(const std::string& parent, const std::string& name, std::string* error) {
  const std::string path = parent + "/" + name;
  std::string why;
  if (!make_dirs(path, 0700, &why)) {
    *error = why;
    return std::nullopt;
  }
  if (auto problem = private_dir_problem(path, true)) {
    *error = *problem;
    return std::nullopt;
  }
  return path;
}

}  // namespace

std::optional<std::string> user_private_dir(std::string* error) {
  std::string why;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && !private_dir_problem(runtime, false)) {
    if (auto dir = private_subdir(runtime, "zorvane", &why)) return dir;
  }
  const std::string home = home_dir();
  if (home.empty()) {
    why = "no home directory";
  } else if (auto dir = private_subdir(home, ".zorvane/run", &why)) {
    return dir;
  }
  if (error != nullptr) *error = why;
  return std::nullopt;
}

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
