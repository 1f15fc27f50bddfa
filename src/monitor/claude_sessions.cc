/*
 * Matches a session log to the client process that writes it, by way of the record files in the
 * sessions folder. live_record takes each pid-named file through the same chain: read_own_record
 * checks and reads it, parse_claude_session_record turns it into a record, the process table
 * confirms the process, and logged_to tells which log that process names. A failed check drops
 * only that record, and the latest survivor is returned. The one state kept between calls is
 * logs_, guarded by mutex_; it is trimmed at the end of each completed listing.
 */
#include "monitor/claude_sessions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <set>
#include <vector>

#include "common/file_util.h"
#include "common/json.h"
#include "monitor/claude_signals.h"

namespace zorvane::monitor {
namespace {

constexpr std::string_view kLogVariable = "ZORVANE_LOG_FILE";

// The pid a record's file name gives ("<digits>.json"); nothing for any other name.
std::optional<long long> pid_of_name(std::string_view name) {
  constexpr std::string_view kExtension = ".json";
  // The name must be longer than the extension, so `digits` has at least one character and front()
  // below is valid; a bare ".json" ends here.
  if (name.size() <= kExtension.size() || !name.ends_with(kExtension)) return std::nullopt;
  const std::string_view digits = name.substr(0, name.size() - kExtension.size());
  // Eighteen digits fit in a long long, whose largest value has nineteen. Refusing a leading zero
  // leaves one spelling per pid: "15070.json" counts, "015070.json" does not.
  if (digits.size() > 18 || digits.front() == '0') return std::nullopt;
  long long pid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // from_chars stops at the first character it cannot use, so "12a.json" would give 12; comparing
  // `end` refuses such a name.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

// The folder opened without following a link at its name; -1 when it is not this user's own
// directory.
int open_own_directory(const std::string& path, uid_t user) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  // The owner is checked on the open descriptor, not on the path, so the folder checked here is
  // the one listed later even if its name is moved meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != user) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The content of a record file in the open folder: a regular file of the user's own, not a link,
// not larger than the limit; nothing otherwise.
std::optional<std::string> read_own_record(int dir_fd, const char* name, uid_t user) {
  struct stat before;
  // Looked at before it is opened, so a link, a FIFO or a device under a record's name is refused
  // without an open.
  if (::fstatat(dir_fd, name, &before, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (!S_ISREG(before.st_mode) || before.st_uid != user || before.st_size < 0 ||
      static_cast<std::uint64_t>(before.st_size) > kClaudeSessionRecordMaxBytes)
    return std::nullopt;
  // O_NONBLOCK keeps the open from hanging if the name has become a FIFO since the look above.
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<std::string> out;
  // Device and inode tie the opened file to the one looked at. A record replaced by rename between
  // the two steps is skipped for this call.
  if (::fstat(fd, &st) == 0 && st.st_dev == before.st_dev && st.st_ino == before.st_ino && S_ISREG(st.st_mode) &&
      st.st_uid == user) {
    std::string content;
    char buffer[8192];
    bool failed = false;
    // Reading goes on until the content is past the limit, not just at it, so too large can be
    // told from exactly full: at most 65536 + 8192 bytes are held.
    while (content.size() <= kClaudeSessionRecordMaxBytes) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Zero is the end of the file. A read error marks the whole record as failed, so a partial
        // text is never returned.
        failed = n < 0;
        break;
      }
      content.append(buffer, static_cast<std::size_t>(n));
    }
    // A record that grew past the limit while it was read is refused like a larger one.
    if (!failed && content.size() <= kClaudeSessionRecordMaxBytes) out = std::move(content);
  }
  ::close(fd);
  return out;
}

// A text field: true and `out` set when the key is absent or holds a string, false for another type.
bool optional_text(const Json& record, const char* key, std::string& out) {
  const auto it = record.find(key);
  // An absent key leaves `out` untouched, so the record keeps its default for that field.
  if (it == record.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::string claude_config_dir() {
  // An empty value fails the test of its first character just as a relative path does, and the
  // home folder is used.
  if (const char* configured = std::getenv("CLAUDE_CONFIG_DIR"); configured && configured[0] == '/') return configured;
  const std::string home = files::home_dir();
  return home.empty() ? "" : home + "/.claude";
}

std::optional<ClaudeSessionRecord> parse_claude_session_record(std::string_view text, unsigned long long* start) {
  const std::optional<Json> parsed = json_parse(text, 32);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  ClaudeSessionRecord record;
  const auto pid = j.find("pid");
  if (pid == j.end() || !pid->is_number_integer()) return std::nullopt;
  record.pid = pid->get<long long>();
  const auto proc_start = j.find("procStart");
  if (proc_start == j.end() || !proc_start->is_string()) return std::nullopt;
  const std::string digits = proc_start->get<std::string>();
  unsigned long long start_value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), start_value);
  // The whole string must be one number: a trailing character, a sign or a value too large for the
  // type refuses the record.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Status may be absent, and then stays without a value, which callers can tell from an empty
  // string.
  if (const auto status = j.find("status"); status != j.end()) {
    if (!status->is_string()) return std::nullopt;
    record.status = status->get<std::string>();
  }
  if (!optional_text(j, "waitingFor", record.waiting_for) || !optional_text(j, "sessionId", record.session_id) ||
      !optional_text(j, "cwd", record.cwd) || !optional_text(j, "tmux", record.tmux) ||
      !optional_text(j, "version", record.version))
    return std::nullopt;
  if (const auto at = j.find("statusUpdatedAt"); at != j.end()) {
    if (!at->is_number_integer()) return std::nullopt;
    record.status_updated_at = at->get<long long>();
  }
  // Written only once the whole record is accepted; a refused record leaves the caller's value
  // alone. A null `start` is allowed.
  if (start) *start = start_value;
  return record;
}

ClaudeSessionReader::ClaudeSessionReader(DirectoryFn claude_dir, const ProcessTable& processes, uid_t user)
    : claude_dir_(std::move(claude_dir)), processes_(processes), user_(user) {}

ClaudeSessionReader::ClaudeSessionReader(DirectoryFn claude_dir, const ProcessTable& processes)
    : ClaudeSessionReader(std::move(claude_dir), processes, ::geteuid()) {}

// The mutex is not held while the environment is read, so a slow read does not stop other threads.
// Two threads that miss together may both read, and emplace keeps the first entry. An empty answer
// is stored too, so a process that names no log is not asked again while its record stays listed.
std::string ClaudeSessionReader::logged_to(long long pid, unsigned long long start) const {
  const std::pair key{pid, start};
  {
    MutexLock lock(mutex_);
    if (const auto it = logs_.find(key); it != logs_.end()) return it->second;
  }
  std::string log = processes_.environment_value(pid, kLogVariable).value_or("");
  MutexLock lock(mutex_);
  logs_.emplace(key, log);
  return log;
}

std::optional<ClaudeSessionRecord> ClaudeSessionReader::live_record(const std::string& log_path) const {
  if (log_path.empty()) return std::nullopt;
  const std::string claude_dir = claude_dir_();
  if (claude_dir.empty()) return std::nullopt;
  const int dir_fd = open_own_directory(claude_dir + "/sessions", user_);
  if (dir_fd < 0) return std::nullopt;
  // On success the stream owns dir_fd, so it is closed directly only when this call fails. The
  // descriptor still serves the openat calls in the loop.
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    ::close(dir_fd);
    return std::nullopt;
  }
  std::optional<ClaudeSessionRecord> best;
  std::set<long long> listed;
  while (const dirent* entry = ::readdir(dir)) {
    const std::optional<long long> name_pid = pid_of_name(entry->d_name);
    if (!name_pid) continue;
    // Noted before the record is read, so a record that is unreadable for a moment does not lose
    // its remembered environment.
    listed.insert(*name_pid);
    const std::optional<std::string> content = read_own_record(dir_fd, entry->d_name, user_);
    if (!content) continue;
    unsigned long long start = 0;
    std::optional<ClaudeSessionRecord> record = parse_claude_session_record(*content, &start);
    if (!record || record->pid != *name_pid) continue;
    const std::optional<ProcessInfo> process = processes_.info(record->pid);
    // The start value must be equal: a record with 3351140 is refused for a process that started
    // at 3351141.
    if (!process || process->uid != user_ || process->start_ticks != start) continue;
    const std::string log = logged_to(record->pid, start);
    // Equal strings settle it at once; only differing ones pay for _paths_match, which resolves
    // both paths on disk.
    if (log.empty() || (log != log_path && !_paths_match(log, log_path))) continue;
    // Only a strictly later time replaces the best, so of equal times the first one listed stays.
    if (!best || record->status_updated_at > best->status_updated_at) best = std::move(record);
  }
  ::closedir(dir);  // closes dir_fd
  // What was read of processes whose records are gone is forgotten.
  MutexLock lock(mutex_);
  // Entries go by pid alone: after a pid is reused, the entry of its earlier start remains as long
  // as a file for that pid is listed.
  std::erase_if(logs_, [&listed](const auto& entry) { return !listed.count(entry.first.first); });
  return best;
}

// The stage shares ownership of the reader but not of the process table, which must outlive the
// stage as well.
ClaudeSessionStage make_claude_session_stage(std::shared_ptr<const ClaudeSessionReader> reader) {
  return [reader = std::move(reader)](const std::string& filepath) { return reader->live_record(filepath); };
}

}  // namespace zorvane::monitor
