#include "monitor/log_dir.h"

#include <dirent.h>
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
  if (const char* env = std::getenv("QUELBY_DIR"); env != nullptr && *env != '\0') return env;
  const Json configured = config.get("core.log_dir");
  if (configured.is_string() && !configured.get_ref<const std::string&>().empty())
    return configured_log_dir(configured.get_ref<const std::string&>(), config.home_dir());
  return "/tmp/quelby_logs";
}

std::string configured_log_dir(const std::string& value, const std::string& home) {
  if (value.empty() || value.front() == '/' || home.empty()) return value;
  std::string base = home;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (value == "~") return base;
  const std::string rest = value.starts_with("~/") ? value.substr(2) : value;
  return base == "/" ? "/" + rest : base + "/" + rest;
}

std::optional<std::string> log_dir_refusal(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return "log directory " + dir + " cannot be examined: " + std::strerror(errno);
  }
  // Nothing can be listed in or written below what is not a directory; each reader and writer
  // meets that on its own (the dashboard, for one, then polls).
  if (!S_ISDIR(st.st_mode)) return std::nullopt;
  if (st.st_uid != ::geteuid()) return "log directory " + dir + " belongs to another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "log directory " + dir + " is writable by other users";
  return std::nullopt;
}

std::vector<std::string> list_newest_logs(const std::string& dir, std::size_t limit) {
  std::vector<std::pair<double, std::string>> found;
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
  if (!handle) return {};
  while (const dirent* entry = ::readdir(handle.get())) {
    const std::string name = entry->d_name;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".log") != 0) continue;
    const std::string path = dir + "/" + name;
    const auto st = files::stat_file(path);
    if (!st || !st->is_regular) continue;
    found.emplace_back(st->mtime, path);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < found.size() && i < limit; ++i) paths.push_back(found[i].second);
  return paths;
}

}  // namespace zorvane::monitor
