/*
 * Each call opens, checks, writes and closes the log anew, so a path changed through an override
 * or the environment takes effect on the next line. One mutex guards the path and clock overrides
 * and is held through the write, which is what keeps lines whole. The path helper relies on its
 * caller holding that mutex, which is not recursive.
 */
#include "common/boot_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "common/clock.h"
#include "common/file_util.h"

namespace zorvane {
namespace {

std::mutex& boot_log_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by boot_log_mutex().
std::optional<std::string>& path_override() {
  static std::optional<std::string> path;
  return path;
}
const Clock*& clock_override() {
  static const Clock* clock = nullptr;
  return clock;
}

std::string current_path_locked() {
  if (path_override()) return *path_override();
  if (const char* env = std::getenv("ZORVANE_BOOT_LOG"); env != nullptr && *env != '\0') return env;
  return kBootLogPath;
}

}  // namespace

void _log(std::string_view msg) {
  std::lock_guard lock(boot_log_mutex());
  const Clock& clock = clock_override() != nullptr ? *clock_override() : SystemClock::instance();
  std::string line = "[";
  line += format_local_time(clock.now(), "%H:%M:%S");
  line += "] ";
  line.append(msg);
  line.push_back('\n');
  const std::string path = current_path_locked();
  // O_NONBLOCK keeps a FIFO at this name from blocking the caller: with no reader, the open fails
  // at once.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return;
  struct stat st {};
  // Checked on the open descriptor, so the file examined is the file written.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) files::write_all(fd, line);
  ::close(fd);
}

std::string boot_log_path() {
  std::lock_guard lock(boot_log_mutex());
  return current_path_locked();
}

void set_boot_log_path(std::optional<std::string> path) {
  std::lock_guard lock(boot_log_mutex());
  path_override() = std::move(path);
}

void set_boot_log_clock(const Clock* clock) {
  std::lock_guard lock(boot_log_mutex());
  clock_override() = clock;
}

}  // namespace zorvane
