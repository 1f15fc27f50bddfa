/*
 * Replaces or deletes a file by optimistic concurrency: edit_user_file reads it along with its
 * identity, lets a callback compute the new content, prepares that in a temporary file beside it,
 * and renames only if the identity still matches, otherwise starting over for a limited number of
 * tries. Links are resolved first, so that the link itself is not what gets replaced. The order
 * write, flush, compare, rename matters: the real name must not lead to content that is only
 * partly on disk.
 */
#include "common/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/file_util.h"

namespace zorvane::files {
namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void set_error(std::string* error, const std::string& path, const std::string& reason) {
  if (error != nullptr) *error = path + ": " + reason;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool close() {
    if (fd_ < 0) return true;
    const int rc = ::close(fd_);
    // Cleared whatever close returned, so that the destructor cannot close the same number again
    // after it has gone to another file.
    fd_ = -1;
    return rc == 0;
  }

 private:
  int fd_;
};

std::int64_t mtime_ns_of(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Whether the file at `target` is still the version `file` was read from (or still missing).
bool still_the_version_read(const UserFile& file) {
  // lstat and not stat: a link put at the target since the read then fails the regular-file test
  // instead of being followed.
  struct stat st {};
  if (::lstat(file.target.c_str(), &st) != 0) return !file.exists && errno == ENOENT;
  return file.exists && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == file.device &&
         static_cast<std::uint64_t>(st.st_ino) == file.inode && static_cast<std::uint64_t>(st.st_size) == file.size &&
         mtime_ns_of(st) == file.mtime_ns;
}

// A name beside `target` that nothing has yet.
std::string temporary_name(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  const auto ticks = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  char suffix[64];
  // Process id, counter and the low 24 bits of the clock make a clash unlikely; nothing is checked
  // here, as O_EXCL in write_temporary settles it. The folder has to be the target's own, because
  // rename does not work across file systems.
  std::snprintf(suffix, sizeof suffix, ".zorvane-%d-%u-%llx", static_cast<int>(::getpid()), counter++, ticks & 0xffffff);
  return parent_of(target) + "/." + base_name(target) + suffix;
}

// Writes `content` to a new file beside the target with the target's mode and owner, flushed to
// disk. The new file's name, or "" with the reason in `error`.
std::string write_temporary(const UserFile& file, const std::string& content, mode_t create_mode, std::string* error) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = temporary_name(file.target);
    // A replacement starts as 0600, so that others cannot read its content before the old owner
    // and mode are applied.
    Fd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file.exists ? 0600 : create_mode));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      set_error(error, file.path, std::string("cannot create a file beside it: ") + std::strerror(errno));
      return "";
    }
    std::string reason;
    if (file.exists) {
      // The rename puts a new inode in place of the old one, so owner and mode have to be carried
      // over by hand. Failing at either gives up the edit, while a group that cannot be kept is
      // accepted.
      if (file.owner != ::geteuid() && ::fchown(fd.get(), file.owner, file.group) != 0) {
        reason = "owned by another user";
      } else if (::fchmod(fd.get(), file.mode & 07777) != 0) {
        reason = std::string("cannot keep its mode: ") + std::strerror(errno);
      } else if (file.group != ::getegid()) {
        (void)!::fchown(fd.get(), static_cast<uid_t>(-1), file.group);  // keeping the group is a courtesy
      }
    }
    if (reason.empty() && !write_all(fd.get(), content)) reason = std::string("write failed: ") + std::strerror(errno);
    // Flushed before the rename, or a crash could leave the real name on a file whose data had not
    // reached the disk.
    if (reason.empty() && ::fsync(fd.get()) != 0) reason = std::string("flush failed: ") + std::strerror(errno);
    // close can report a late write error, so it is called and checked here, not left to the
    // destructor.
    if (reason.empty() && !fd.close()) reason = std::string("write failed: ") + std::strerror(errno);
    if (!reason.empty()) {
      ::unlink(name.c_str());
      set_error(error, file.path, reason);
      return "";
    }
    return name;
  }
  set_error(error, file.path, "cannot create a file beside it");
  return "";
}

// Makes the changed folder entry last through a crash. Errors are ignored, since the rename or
// unlink has already happened.
void sync_folder(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

bool follow_links(const std::string& path, std::string& target, std::string* error) {
  std::string current = path;
  // Up to 41 rounds: 40 links can be followed, and the last round looks at what the fortieth leads
  // to.
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    // A failed lstat also ends the walk with success, so that a missing file or a dangling link
    // yields the name to create.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      target = current;
      return true;
    }
    // One byte more than the link's reported size, so a completely filled buffer shows that the
    // link was longer; 256 serves where the size is reported as 0.
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n < 0 || static_cast<std::size_t>(n) >= link.size()) {
      set_error(error, path, "cannot read the symbolic link");
      return false;
    }
    link.resize(static_cast<std::size_t>(n));
    // A relative link counts from the folder of the link itself: /home/u/.rc leading to dots/rc
    // gives /home/u/dots/rc.
    current = (!link.empty() && link[0] == '/') ? link : parent_of(current) + "/" + link;
  }
  set_error(error, path, std::strerror(ELOOP));
  return false;
}

std::optional<UserFile> read_user_file(const std::string& path, std::size_t max_bytes, std::string* error) {
  UserFile file;
  file.path = path;
  if (!follow_links(path, file.target, error)) return std::nullopt;
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, which the
  // regular-file test below refuses; O_NOFOLLOW fails if a link has appeared at the target since.
  Fd fd(::open(file.target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return file;
    set_error(error, path, std::strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    set_error(error, path, std::strerror(errno));
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    set_error(error, path, "not a regular file");
    return std::nullopt;
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    set_error(error, path, "larger than " + std::to_string(max_bytes) + " bytes");
    return std::nullopt;
  }
  file.exists = true;
  file.device = static_cast<std::uint64_t>(st.st_dev);
  file.inode = static_cast<std::uint64_t>(st.st_ino);
  file.size = static_cast<std::uint64_t>(st.st_size);
  file.mtime_ns = mtime_ns_of(st);
  file.mode = st.st_mode;
  file.owner = st.st_uid;
  file.group = st.st_gid;
  char buffer[65536];
  // The file may grow after fstat, so the limit is held here too: reading stops once the content
  // passes it, at most one buffer beyond.
  while (file.content.size() <= max_bytes) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      set_error(error, path, std::strerror(errno));
      return std::nullopt;
    }
    if (n == 0) break;
    file.content.append(buffer, static_cast<std::size_t>(n));
  }
  if (file.content.size() > max_bytes) {
    set_error(error, path, "larger than " + std::to_string(max_bytes) + " bytes");
    return std::nullopt;
  }
  // A file that grew or shrank while it was read fails the version check before it is replaced.
  return file;
}

UserFileOutcome edit_user_file(const std::string& path, const UserFileEditor& edit, std::string* error,
                               const UserFileOptions& options) {
  // At least one round runs, even when `tries` is 0 or negative.
  for (int attempt = 0; attempt < std::max(1, options.tries); ++attempt) {
    std::optional<UserFile> file = read_user_file(path, options.max_bytes, error);
    if (!file) return UserFileOutcome::kFailed;
    UserFileChange change = edit(*file);
    if (!change.error.empty()) {
      if (error != nullptr) *error = change.error;
      return UserFileOutcome::kFailed;
    }
    if (change.remove) {
      if (!file->exists) return UserFileOutcome::kUnchanged;
      if (options.before_replace) options.before_replace();
      if (!still_the_version_read(*file)) continue;
      if (::unlink(file->target.c_str()) != 0) {
        set_error(error, path, std::strerror(errno));
        return UserFileOutcome::kFailed;
      }
      sync_folder(parent_of(file->target));
      return UserFileOutcome::kRemoved;
    }
    // A missing file with empty new content does not count as unchanged: it goes on and is created
    // empty.
    if (!change.content || (file->exists && *change.content == file->content)) return UserFileOutcome::kUnchanged;
    // The next read would refuse it: the change is not made.
    if (change.content->size() > options.max_bytes) {
      set_error(error, path, "the new content would be larger than " + std::to_string(options.max_bytes) + " bytes");
      return UserFileOutcome::kFailed;
    }
    // Renaming would get past a file's lack of write permission; such a file is left alone.
    if (file->exists && ::access(file->target.c_str(), W_OK) != 0) {
      set_error(error, path, std::strerror(errno));
      return UserFileOutcome::kFailed;
    }
    const std::string temporary = write_temporary(*file, *change.content, options.create_mode, error);
    if (temporary.empty()) return UserFileOutcome::kFailed;
    if (options.before_replace) options.before_replace();
    // The new content was computed from the version read, so renaming it over a changed file would
    // drop the other program's change. The temporary file is discarded and the next try reads
    // afresh.
    if (!still_the_version_read(*file)) {
      ::unlink(temporary.c_str());
      continue;
    }
    // rename swaps the name in one step, so a reader opens either the whole old file or the whole
    // new one.
    if (::rename(temporary.c_str(), file->target.c_str()) != 0) {
      set_error(error, path, std::strerror(errno));
      ::unlink(temporary.c_str());
      return UserFileOutcome::kFailed;
    }
    sync_folder(parent_of(file->target));
    return UserFileOutcome::kWritten;
  }
  set_error(error, path, "changed by another program while it was being edited, " + std::to_string(options.tries) +
                             " times in a row");
  return UserFileOutcome::kFailed;
}

}  // namespace zorvane::files
