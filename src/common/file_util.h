// Small file helpers that never throw: each failure is an empty or absent result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct stat;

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
  // The last change of content or status: a rewrite that puts the modification time back still
  // moves it.
  double ctime = 0;
  std::uint32_t owner = 0;  // the owner's user id
  bool is_regular = false;
};

// What tells one content of a file from another without reading it: while these are the same,
// the content is too (a rewrite that puts the modification time back still moves the change time).
struct FileVersion {
  FileIdentity identity;
  std::uint64_t size = 0;
  double mtime = 0;
  double ctime = 0;
  bool operator==(const FileVersion&) const = default;
};
inline FileVersion version_of(const FileStat& st) { return FileVersion{st.identity, st.size, st.mtime, st.ctime}; }

std::optional<FileStat> stat_file(const std::string& path);
// What a stat call found, as a FileStat.
FileStat to_file_stat(const struct ::stat& st);
// The same for `name` in the open directory `dir_fd` (links followed).
std::optional<FileStat> stat_file_at(int dir_fd, const char* name);

// `path` made absolute against the working directory, with ".", ".." and repeated separators
// resolved on the text alone (symbolic links are not followed); no trailing separator but for "/".
std::string lexically_absolute(std::string_view path);

// The last `num_bytes` of a regular file (all of it when shorter) and its size when the read began.
struct Tail {
  std::string bytes;
  std::uint64_t size = 0;
};
std::optional<Tail> read_tail(const std::string& path, std::uint64_t num_bytes);

// A regular file held open for several reads at one look: its name is resolved once, and the
// reads all come from the same file even when another is put under the name meanwhile.
class OpenFile {
 public:
  // Nothing when the file cannot be opened or is not a regular file (a FIFO does not block).
  static std::optional<OpenFile> open(const std::string& path);
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  // The file as it stood when opened.
  const FileStat& stat() const { return stat_; }
  // As read_tail and read_range below; `range` reads no further than the size seen when opened.
  std::optional<Tail> tail(std::uint64_t num_bytes) const;
  std::optional<std::string> range(std::uint64_t offset, std::size_t count) const;

 private:
  OpenFile(int fd, const FileStat& stat) : fd_(fd), stat_(stat) {}
  int fd_ = -1;
  FileStat stat_;
};

// `count` bytes from `offset` of a regular file (fewer at its end).
std::optional<std::string> read_range(const std::string& path, std::uint64_t offset, std::size_t count);

// At most `max_bytes` from the start of a regular file.
std::optional<std::string> read_head(const std::string& path, std::size_t max_bytes);

// The whole of a regular file of at most `max_bytes`, for files that a process reads in full
// (configuration, settings). The name is opened without blocking, so a FIFO or a device put there
// cannot stall the reader, and a file that is larger, or grows past the limit while it is read, is
// refused rather than held in memory. Nothing, with "<path>: <reason>" in `error` when given, for a
// missing or unreadable file, one that is not a regular file, or one over the limit.
std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes,
                                           std::string* error = nullptr);

// Writes all of `data` to `fd`, again after interrupted or short writes. False on a failure, with
// errno as the failed write left it.
bool write_all(int fd, std::string_view data);

// How write_own_file treats the file.
enum class OwnFileWrite {
  kAppend,           // append to an existing file
  kAppendOrCreate,   // append, creating the file (mode 0600) when nothing has the name
  kReplaceOrCreate,  // replace the content, creating the file (mode 0600) when nothing has the name
};

// Writes `data` to a file of this user's own, for files in folders that others might have been
// able to prepare (the log directory, the signal directory). The name is never followed as a
// symbolic link and never waited on as a FIFO, and the write happens only when what was opened is
// a regular file owned by this user with no other name: a hard link would carry the write to the
// file it shares. Replacing truncates only after these checks. False, with "<path>: <reason>" in
// `error` when given, on any failure; then the file is unchanged.
bool write_own_file(const std::string& path, std::string_view data, OwnFileWrite how,
                    std::string* error = nullptr);

// Appends `data` to an existing file of this user's own (write_own_file's rules); false on any
// failure.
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
