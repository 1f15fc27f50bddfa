/*
 * Answers questions about a process from the text files under /proc/<pid>. Each query checks the
 * ID first, reads the files it needs whole and then takes fields out of the text. A file that
 * cannot be read, or a field that is missing or malformed, makes the whole answer empty, so
 * callers never get a half-filled record.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>

#include "common/process_probe.h"
#include "common/process_table.h"

namespace zorvane {
namespace {

// The largest environment read: the kernel caps what exec takes far below this.
constexpr std::size_t kMaxEnvironmentBytes = 4u << 20;

// All of a /proc file (they report no size), up to `limit` bytes; nothing when it cannot be read.
std::optional<std::string> read_proc_file(const std::string& path, std::size_t limit) {
  // Close-on-exec keeps the descriptor out of programs that another thread may start meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[8192];
  // The limit is checked between reads, so the text may run past it by less than one buffer: with
  // a limit of 4096, a single read can still bring 8192 bytes.
  while (out.size() < limit) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// True only when the whole text is one number that fits T: "12x", an empty text and a leading
// blank all fail.
template <typename T>
bool parse_number(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool valid_pid(long long pid) { return pid >= 1 && pid <= max_process_id(); }

}  // namespace

std::optional<ProcessInfo> SystemProcessTable::info(long long pid) const {
  if (!valid_pid(pid)) return std::nullopt;
  const std::string dir = "/proc/" + std::to_string(pid);
  const std::optional<std::string> stat = read_proc_file(dir + "/stat", 4096);
  if (!stat) return std::nullopt;
  // "pid (comm) state ppid …": the name may hold blanks and parentheses, so the fields are
  // counted from the last ")".
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest(*stat);
  rest.remove_prefix(close + 1);
  ProcessInfo info;
  int field = 2;  // the name was field 2
  bool have_ppid = false, have_start = false;
  // For "7 (a b) S 1 ..." the rest begins with " S 1": S becomes field 3 and 1, the parent, field
  // 4. The loop ends once field 22 is parsed; if the text runs out first, the check below refuses
  // it.
  while (!rest.empty() && !have_start) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // The last field has no blank after it, so find gives npos and min turns that into the
    // remaining length.
    const std::size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view value = rest.substr(0, end);
    rest.remove_prefix(end);
    if (value.empty()) break;
    ++field;
    if (field == 4) have_ppid = parse_number(value, info.ppid);
    if (field == 22) have_start = parse_number(value, info.start_ticks);
  }
  if (!have_ppid || !have_start) return std::nullopt;
  const std::optional<std::string> status = read_proc_file(dir + "/status", 64u << 10);
  if (!status) return std::nullopt;
  // The line feed in front ties the match to the start of a line, and the 5 skipped below is its
  // length with "Uid:". The line lists the real, effective, saved and file system user in that
  // order, so the first number is the real one.
  const std::size_t uid_at = status->find("\nUid:");
  if (uid_at == std::string::npos) return std::nullopt;
  std::string_view uid_line(*status);
  uid_line.remove_prefix(uid_at + 5);
  while (!uid_line.empty() && (uid_line.front() == ' ' || uid_line.front() == '\t')) uid_line.remove_prefix(1);
  const std::size_t uid_end = std::min(uid_line.find_first_of(" \t\n"), uid_line.size());
  if (!parse_number(uid_line.substr(0, uid_end), info.uid)) return std::nullopt;
  return info;
}

std::optional<std::string> SystemProcessTable::environment_value(long long pid, std::string_view name) const {
  if (!valid_pid(pid)) return std::nullopt;
  const std::optional<std::string> block =
      read_proc_file("/proc/" + std::to_string(pid) + "/environ", kMaxEnvironmentBytes);
  if (!block) return std::nullopt;
  return environment_block_value(*block, name);
}

}  // namespace zorvane
