// Small file helpers that never throw: each failure is an empty or absent result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane::files {

// Which file a path named: a log replaced under the same name is another file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileStat {
  FileIdentity identity;
  std::uint64_t size = 0;
  double mtime = 0;  // Unix seconds with fraction
  bool is_regular = false;
};

std::optional<FileStat> stat_file(const std::string& path);

// The last `num_bytes` of a regular file (all of it when shorter) and its size when the read began.
struct Tail {
  std::string bytes;
  std::uint64_t size = 0;
};
std::optional<Tail> read_tail(const std::string& path, std::uint64_t num_bytes);

// `count` bytes from `offset` of a regular file (fewer at its end).
std::optional<std::string> read_range(const std::string& path, std::uint64_t offset, std::size_t count);

// At most `max_bytes` from the start of a regular file.
std::optional<std::string> read_head(const std::string& path, std::size_t max_bytes);

// Writes all of `data` to `fd`, again after interrupted or short writes. False on a failure, with
// errno as the failed write left it.
bool write_all(int fd, std::string_view data);

// Appends `data`; false on any failure.
bool append(const std::string& path, const std::string& data);

// Why `path` cannot be read as a regular file, or "" when it can: "not found" when nothing is
// there, "not a regular file" for a directory, FIFO, socket or device, "permission denied" when it
// may not be read, else the system's description of the failure. Never blocks: the kind of file
// is taken from its status before it is opened, and it is opened without waiting.
std::string regular_file_problem(const std::string& path);

// The part of `path` after its last "/".
std::string base_name(const std::string& path);

// $HOME, else the password database's home directory, else "".
std::string home_dir();

}  // namespace zorvane::files
