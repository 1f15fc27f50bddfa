#include "monitor/log_dir.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "common/file_util.h"
#include "config/config_loader.h"

namespace zorvane::monitor {

std::string resolve_log_dir(const ConfigLoader& config) {
  if (const char* env = std::getenv("QUELBY_DIR"); env != nullptr && *env != '\0') return env;
  const Json configured = config.get("core.log_dir");
  if (configured.is_string() && !configured.get_ref<const std::string&>().empty()) return configured.get<std::string>();
  return "/tmp/quelby_logs";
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
