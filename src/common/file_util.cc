/*
 * Reads, writes and examines files through POSIX descriptors. OpenFile takes the status once, when
 * it opens, and its tail and range work from that remembered size; the free reading functions open
 * a file, make one such call and close it again. Functions that open a path examine the descriptor
 * they got rather than relying on the path alone, so the checks and the reading or writing concern
 * the same file. Failures come back as an empty optional, false or a reason text, and interrupted
 * reads and writes are retried.
 */
#include "common/file_util.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

namespace zorvane::files {
namespace {

// Closes its descriptor at the end of the scope, which covers the early returns below. It cannot
// be copied, as two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Leaves -1 behind, so the destructor does nothing once another owner has the descriptor.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Reads up to `count` bytes at `offset`; stops early at the end of the file.
bool read_at(int fd, std::string& out, std::uint64_t offset, std::size_t count) {
  // Sized in full so that pread can fill it in place, then cut to what arrived. After a failure
  // the contents are not meaningful.
  out.resize(count);
  std::size_t done = 0;
  while (done < count) {
    // pread takes an explicit offset and does not move the file position, so reads of one open
    // file do not influence each other. A short read just goes round again.
    const ssize_t n = ::pread(fd, out.data() + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return true;
}


}  // namespace

FileStat to_file_stat(const struct stat& st) {
  FileStat result;
  result.identity = FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  result.size = static_cast<std::uint64_t>(st.st_size);
  // Near 1.7e9 seconds a double has steps of about 0.24 microseconds, so two times closer than
  // that can compare equal.
  result.mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  result.ctime = static_cast<double>(st.st_ctim.tv_sec) + static_cast<double>(st.st_ctim.tv_nsec) / 1e9;
  result.owner = static_cast<std::uint32_t>(st.st_uid);
  result.is_regular = S_ISREG(st.st_mode);
  return result;
}

std::optional<FileStat> stat_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return to_file_stat(st);
}

std::optional<FileStat> stat_file_at(int dir_fd, const char* name) {
  struct stat st {};
  // With flags 0 a symbolic link is followed, as in stat_file.
  if (::fstatat(dir_fd, name, &st, 0) != 0) return std::nullopt;
  return to_file_stat(st);
}

std::string lexically_absolute(std::string_view path) {
  std::filesystem::path p{std::string(path)};
  if (p.is_relative()) {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    // When the working directory cannot be determined, a relative path is taken from the root.
    p = (ec ? std::filesystem::path("/") : cwd) / p;
  }
  // Works on the text alone: "/a/link/.." becomes "/a" even if the link points elsewhere, and the
  // path need not exist.
  std::string normal = p.lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::optional<OpenFile> OpenFile::open(const std::string& path) {
  // O_NONBLOCK keeps a FIFO given as a log from blocking the reader.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  // On refusal the Fd closes the file; only a regular file reaches release on the next line.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return OpenFile(fd.release(), to_file_stat(st));
}

// The source is left with -1, so its destructor does not close the descriptor that moved here.
OpenFile::OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), stat_(other.stat_) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far must be closed before it is overwritten, or it would leak; the
    // self-assignment test keeps this from closing the one being kept.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    stat_ = other.stat_;
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<Tail> OpenFile::tail(std::uint64_t num_bytes) const {
  Tail tail;
  tail.size = stat_.size;
  // With a size of 1000 and 300 bytes asked for, reading starts at 700; a file of 200 bytes is
  // read from 0, which avoids unsigned wrap-around.
  const std::uint64_t offset = tail.size > num_bytes ? tail.size - num_bytes : 0;
  if (!read_at(fd_, tail.bytes, offset, static_cast<std::size_t>(tail.size - offset))) return std::nullopt;
  // Take in what was appended since the stat too, bounded so that a file growing without pause
  // cannot keep the reader here.
  std::string more;
  // Counted from the bytes actually read, which can be fewer than planned if the file shrank.
  std::uint64_t next = offset + tail.bytes.size();
  // At most 16 times 4096, or 65536, extra bytes are added. They are not counted in tail.size,
  // which remains the size at opening.
  for (int round = 0; round < 16; ++round) {
    // A read error here only ends the extra rounds; the part already read is still returned.
    if (!read_at(fd_, more, next, 4096) || more.empty()) break;
    tail.bytes += more;
    next += more.size();
  }
  return tail;
}

std::optional<std::string> OpenFile::range(std::uint64_t offset, std::size_t count) const {
  // What lies past the size seen when the file was opened is left to the next look (no read that
  // only finds the end).
  const std::uint64_t available = stat_.size > offset ? stat_.size - offset : 0;
  std::string out;
  // For a size of 1000, offset 900 and count 300 reads 100 bytes. An offset at or past the end
  // gives an empty string, not a failure.
  if (!read_at(fd_, out, offset, static_cast<std::size_t>(std::min<std::uint64_t>(count, available)))) return std::nullopt;
  return out;
}

std::optional<Tail> read_tail(const std::string& path, std::uint64_t num_bytes) {
  const auto file = OpenFile::open(path);
  if (!file) return std::nullopt;
  return file->tail(num_bytes);
}

std::optional<std::string> read_range(const std::string& path, std::uint64_t offset, std::size_t count) {
  const auto file = OpenFile::open(path);
  if (!file) return std::nullopt;
  return file->range(offset, count);
}

std::optional<std::string> read_head(const std::string& path, std::size_t max_bytes) {
  return read_range(path, 0, max_bytes);
}

std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes, std::string* error) {
  auto fail = [&](const std::string& reason) -> std::optional<std::string> {
    if (error) *error = path + ": " + reason;
    return std::nullopt;
  };
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  const std::string too_large = "larger than " + std::to_string(max_bytes) + " bytes";
  // Refuses by the reported size before reading anything; the check in the loop covers growth
  // after that.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(too_large);
  // Read to the end rather than to the size seen by the stat, so that a file that grew since is
  // refused too instead of being cut.
  std::string content;
  content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    // Tested after each chunk, so the content exceeds the limit by no more than one buffer before
    // it is given up.
    if (content.size() > max_bytes) return fail(too_large);
  }
  return content;
}

bool write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // write may accept only part of the data, so the loop continues from the first byte not yet
    // written. On failure some of the data may already be in the file.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_own_file(const std::string& path, std::string_view data, OwnFileWrite how, std::string* error) {
  auto fail = [&](const std::string& reason) {
    if (error) *error = path + ": " + reason;
    return false;
  };
  // O_NOFOLLOW refuses a symbolic link only as the last part of the path. O_NONBLOCK makes opening
  // a FIFO without a reader fail instead of waiting.
  int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  if (how != OwnFileWrite::kReplaceOrCreate) flags |= O_APPEND;
  // Without O_CREAT, kAppend fails when the file does not exist.
  if (how != OwnFileWrite::kAppend) flags |= O_CREAT;
  // No O_TRUNC: the file is cut only once it has been found to be this user's own.
  Fd fd(::open(path.c_str(), flags, 0600));
  if (fd.get() < 0) return fail(errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (st.st_uid != ::geteuid()) return fail("belongs to another user");
  // With a second hard link, writing here would also change the file seen under the other name.
  if (st.st_nlink != 1) return fail("has other names (hard links)");
  if (how == OwnFileWrite::kReplaceOrCreate && ::ftruncate(fd.get(), 0) != 0) return fail(std::strerror(errno));
  if (!write_all(fd.get(), data)) return fail(std::strerror(errno));
  return true;
}

bool append(const std::string& path, const std::string& data) {
  // Passes no error string, so the caller learns only that it failed.
  return write_own_file(path, data, OwnFileWrite::kAppend);
}

// An empty result means the path could be opened for reading as a regular file; otherwise the text
// is a short reason.
std::string regular_file_problem(const std::string& path) {
  const auto problem_of = [](int error) -> std::string {
    // ENOTDIR arises when a parent in the path is a plain file, so the target cannot exist either.
    if (error == ENOENT || error == ENOTDIR) return "not found";
    if (error == EACCES || error == EPERM) return "permission denied";
    return std::strerror(error);
  };
  if (path.empty()) return "not found";
  // The status first: a FIFO or a device is told apart without opening it, so nothing blocks and
  // no device acts on being opened.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return problem_of(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  // O_NONBLOCK in case the path was swapped for a FIFO since the status was taken.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return problem_of(errno);
  // Repeats the check on the opened file, since the first status belonged to whatever the path
  // named then.
  if (::fstat(fd.get(), &st) != 0) return problem_of(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  return "";
}

std::string base_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  // A path ending in a slash gives an empty name: "a/b/" yields "".
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string home_dir() {
  // An empty HOME counts as unset and falls through to the password entry of the real user; with
  // neither, the result is empty.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "";
}

}  // namespace zorvane::files
