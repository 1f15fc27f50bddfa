/*
 * Asks dyld for the executable's path, then resolves symbolic links in it.
 */
#include "common/self_exe.h"

#include <mach-o/dyld.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace zorvane {

std::string self_executable_path() {
  std::uint32_t size = 0;
  // With no room given, this only stores the needed size.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> path(size + 1, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return "";
  char resolved[PATH_MAX];
  if (::realpath(path.data(), resolved) == nullptr) return std::string(path.data());
  return std::string(resolved);
}

}  // namespace zorvane
