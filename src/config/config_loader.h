// The configuration store: "~/.zorvane/config.json" merged over the built-in defaults, answered by
// dotted path. Each command makes one store and hands it to what it builds; it is loaded on the
// main thread before any analysis starts, and afterwards only read (the dashboard loads it again).
#pragma once

#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace zorvane {

// Far above any real configuration (the defaults take about 2 KiB).
inline constexpr std::size_t kMaxConfigBytes = 1u << 20;

// The built-in defaults, in the key order of the file written at first start.
const Json& default_config();

class ConfigLoader {
 public:
  // Creates the store for `home` ("~"), writes the defaults when the file is missing, then loads it.
  // Messages about failures go to `messages` (standard output unless a caller needs that stream
  // for data).
  explicit ConfigLoader(std::string home, std::ostream* messages = nullptr);

  // Reads the file again and replaces the whole configuration at once. The file is read only when
  // it is a regular file of at most kMaxConfigBytes; anything else (a FIFO, a device, a huge file)
  // is a load failure, reported as any other, and never blocks or fills memory.
  void load();

  // The value at a dotted path ("core.log_dir"); `fallback` when nothing is found; the whole
  // configuration for an empty path. Sequences are not indexed.
  Json get(std::string_view path, const Json& fallback = Json()) const;
  // Like `get`, but nothing when the path leads nowhere.
  std::optional<Json> find(std::string_view path) const;
  // The whole current configuration.
  std::shared_ptr<const Json> snapshot() const;

  // The home directory the store was created for; relative paths in the configuration are taken
  // from here.
  const std::string& home_dir() const { return home_; }
  const std::string& config_dir() const { return dir_; }
  const std::string& config_file() const { return file_; }

  static void deep_merge(Json& base, const Json& update);
  static Json merge_tools_list(const Json& default_tools, const Json& user_tools);

 private:
  void ensure_config_exists();

  std::string home_;
  std::string dir_;
  std::string file_;
  std::ostream* messages_;
  mutable std::mutex mutex_;  // guards the pointer swap of `current_`, not the values
  std::shared_ptr<const Json> current_;
};


}  // namespace zorvane
