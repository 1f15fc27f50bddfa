/*
 * Creates chains of folders and takes them away again. make_dirs walks the path from the top down
 * and tolerates prefixes that exist already, while make_private_dir collects the missing folders
 * from the bottom up, creates them in reverse and then checks the final folder itself. The list it
 * fills is ordered parents first, and remove_empty_dirs depends on that order when it walks
 * backwards.
 */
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
    // For "a//b" the prefixes are "a", "a/" and "a//b"; the one ending in a slash names the folder
    // just handled and is skipped.
    if (!prefix.empty() && prefix.back() != '/' && ::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      // Saved first, because the stat in is_dir may overwrite errno.
      const int failure = errno;
      // A parent that may not be created can still exist (and be searchable).
      if (pos == std::string::npos || !is_dir(prefix)) {
        if (error) *error = prefix + ": " + std::strerror(failure);
        return false;
      }
    }
    if (pos == std::string::npos) break;
  }
  // mkdir reports EEXIST for a plain file too, so the result needs this second look.
  if (is_dir(path)) return true;
  if (error) *error = path + ": " + std::strerror(ENOTDIR);
  return false;
}

bool make_private_dir(const std::string& path, std::vector<std::string>* created, std::string* error) {
  auto fail = [&](const std::string& reason) {
    if (error) *error = path + ": " + reason;
    return false;
  };
  if (path.empty() || path[0] != '/') return fail("not an absolute path");
  // The missing folders, the deepest first.
  std::vector<std::string> missing;
  for (std::string at = path; at.size() > 1;) {
    while (at.size() > 1 && at.back() == '/') at.pop_back();
    struct stat st {};
    // Any other error, such as ENOTDIR below a plain file, also ends the search; the lstat after
    // the loops then reports it.
    if (::lstat(at.c_str(), &st) == 0 || errno != ENOENT) break;
    missing.push_back(at);
    const std::size_t slash = at.rfind('/');
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) == 0) {
      // A folder that appeared in the meantime gives EEXIST and is not recorded, since this call
      // did not make it.
      if (created) created->push_back(*it);
    } else if (errno != EEXIST) {
      if (error) *error = *it + ": " + std::strerror(errno);
      return false;
    }
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail(S_ISLNK(st.st_mode) ? "a symbolic link, not a folder" : std::strerror(ENOTDIR));
  if (st.st_uid != ::geteuid()) return fail("owned by another user");
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return fail(std::strerror(errno));
  return true;
}

void remove_empty_dirs(const std::vector<std::string>& dirs) {
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) ::rmdir(it->c_str());
}

}  // namespace zorvane::files
