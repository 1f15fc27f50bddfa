/*
 * Finds the folder of session logs, decides whether that folder or a single log in it may be used,
 * and lists the newest logs. Refusals are returned as text, and an empty optional means accepted.
 * One helper judges a status already taken, so the same owner and permission rule serves a folder
 * looked up by name and one already open. Nothing is remembered between calls.
 */
#include "monitor/log_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/file_util.h"
#include "config/config_loader.h"

namespace zorvane::monitor {

std::string resolve_log_dir(const ConfigLoader& config) {
  // The environment value is returned as written: unlike the configured one, a relative path or
  // "~" in it is not resolved against home.
  if (const char* env = std::getenv("QUELBY_DIR"); env != nullptr && *env != '\0') return env;
  const Json configured = config.get("core.log_dir");
  if (configured.is_string() && !configured.get_ref<const std::string&>().empty())
    return configured_log_dir(configured.get_ref<const std::string&>(), config.home_dir());
  return "/tmp/quelby_logs";
}

std::string configured_log_dir(const std::string& value, const std::string& home) {
  if (value.empty() || value.front() == '/' || home.empty()) return value;
  // "/home/u/" becomes "/home/u", while "/" keeps its one character and is handled apart below,
  // where joining would give "//logs".
  std::string base = home;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (value == "~") return base;
  const std::string rest = value.starts_with("~/") ? value.substr(2) : value;
  return base == "/" ? "/" + rest : base + "/" + rest;
}

namespace {

// Why a folder with this status must not hold logs, or nothing.
std::optional<std::string> folder_refusal(const std::string& dir, const struct stat& st) {
  // Root gets no exception here, unlike the owner of a link in log_dir_refusal.
  if (st.st_uid != ::geteuid()) return "log directory " + dir + " belongs to another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "log directory " + dir + " is writable by other users";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> log_dir_refusal(const std::string& dir, files::FileStat* folder) {
  if (folder != nullptr) *folder = files::FileStat{};
  struct stat link {};
  if (::lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid != ::geteuid() && link.st_uid != 0)
    return "log directory " + dir + " is a link made by another user";
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    // A dangling link ends here too, unless the look at its owner has refused it already.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return "log directory " + dir + " cannot be examined: " + std::strerror(errno);
  }
  // Nothing can be listed in or written below what is not a directory; each reader and writer
  // meets that on its own (the dashboard, for one, then polls).
  if (!S_ISDIR(st.st_mode)) return std::nullopt;
  if (auto refusal = folder_refusal(dir, st)) return refusal;
  if (folder != nullptr) *folder = files::to_file_stat(st);
  return std::nullopt;
}

std::optional<std::string> own_log_refusal(const std::string& path, const std::string& log_dir, LogUse use) {
  // A NUL inside the path would end it early in c_str(), so the name examined would differ from
  // the name compared.
  if (path.empty() || path.find('\0') != std::string::npos || log_dir.empty()) return "no log named";
  const std::string dir = files::lexically_absolute(log_dir);
  const std::string file = files::lexically_absolute(path);
  const std::size_t slash = file.rfind('/');
  // For "/a.log" the slash is at 0 and substr would give an empty parent instead of "/".
  const std::string parent = slash == 0 ? "/" : file.substr(0, slash);
  if (slash == std::string::npos || slash + 1 == file.size() || parent != dir)
    return path + " is not a log of the log directory " + log_dir;
  if (const auto refusal = log_dir_refusal(log_dir)) return refusal;
  struct stat st {};
  const int looked = use == LogUse::kRemove ? ::lstat(file.c_str(), &st) : ::stat(file.c_str(), &st);
  if (looked != 0) return path + ": " + std::strerror(errno);
  if (!S_ISREG(st.st_mode) && !(use == LogUse::kRemove && S_ISLNK(st.st_mode))) return path + " is not a regular file";
  if (st.st_uid != ::geteuid()) return path + " belongs to another user";
  return std::nullopt;
}

std::vector<std::string> list_newest_logs(const std::string& dir, std::size_t limit) {
  std::vector<std::string> paths;
  for (ListedLog& log : list_newest_log_stats(dir, limit)) paths.push_back(std::move(log.path));
  return paths;
}

std::vector<ListedLog> list_newest_log_stats(const std::string& dir, std::size_t limit) {
  // The status of an open folder does not tell which link led to it, so the rule on links needs
  // this look by name.
  if (log_dir_refusal(dir)) return {};
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  // On success the handle owns `fd` and closedir closes it; on failure `fd` is still ours to
  // close.
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::fdopendir(fd), ::closedir);
  if (!handle) {
    ::close(fd);
    return {};
  }
  // The folder opened is the one examined: a swap after the look above is seen here.
  struct stat folder {};
  if (::fstat(fd, &folder) != 0 || folder_refusal(dir, folder)) return {};
  const uid_t me = ::geteuid();
  std::vector<ListedLog> found;
  while (const dirent* entry = ::readdir(handle.get())) {
    const std::string name = entry->d_name;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".log") != 0) continue;
    const std::optional<files::FileStat> st = files::stat_file_at(fd, name.c_str());
    if (!st || !st->is_regular || st->owner != me) continue;
    found.push_back(ListedLog{dir + "/" + name, *st});
  }
  std::sort(found.begin(), found.end(), [](const ListedLog& a, const ListedLog& b) {
    // Equal times fall back to the path, so the order does not depend on readdir.
    return a.stat.mtime != b.stat.mtime ? a.stat.mtime > b.stat.mtime : a.path < b.path;
  });
  if (found.size() > limit) found.resize(limit);
  return found;
}

}  // namespace zorvane::monitor
