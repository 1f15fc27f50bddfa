/*
 * Finds the running executable through the link under /proc.
 */
#include "common/self_exe.h"

#include <unistd.h>

#include <climits>

namespace zorvane {

std::string self_executable_path() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // A completely filled buffer may hold a truncated path.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return "";
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace zorvane
