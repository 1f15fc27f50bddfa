// Changing files that belong to the user and to other programs: a shell start-up file, Claude
// Code's settings. Such a file is never left half written, never overwritten when it could not be
// read, and never loses a change another program made while this one was editing it.
//
// The change is a read-modify-write: the file is read, an editor computes the new content from
// what was read, the new content goes into a temporary file in the same folder (flushed to disk,
// given the file's mode and owner), and the temporary file is renamed onto the file, but only
// when the file is still the version that was read (same inode, size and modification time).
// When it is not, another writer came in between: the file is read again and the edit redone.
//
// A symbolic link at the path is followed (dotfile managers link start-up files into a
// repository): the file it points to is replaced and the link stays a link. A file that is not
// regular, larger than the limit, or not writable by this user is refused, and so is new content
// over the limit: what is written here can always be read here again. A second name of the file
// (a hard link) keeps the old content; such start-up and settings files are rare.
//
// An edit can also take the file away (a file that a program created and now has no more use
// for): the name that the links lead to is unlinked, again only when the file is still the version
// that was read.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zorvane::files {

// One version of a file, as read for a change.
struct UserFile {
  std::string path;    // the name asked for
  std::string target;  // the file that the name leads to once symbolic links are followed
  bool exists = false;
  std::string content;  // "" when the file does not exist
  // What tells this version from a later one (all zero when the file does not exist).
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
};

// The follow-up of one edit: `content` is the new text, nothing to leave the file as it is;
// `remove` deletes the file instead (nothing to do when it does not exist); a non-empty `error`
// stops the change with that description and nothing is written.
struct UserFileChange {
  std::optional<std::string> content;
  std::string error;
  bool remove = false;
};

// Computes the change from what was read. It may be called more than once in one edit (once per
// try), each time with the file as it is then; what it records outside must come from its last call.
using UserFileEditor = std::function<UserFileChange(const UserFile& current)>;

struct UserFileOptions {
  std::size_t max_bytes = 16u << 20;  // larger files are refused, and larger new content
  int tries = 5;                      // reads-and-edits before another writer's activity is a failure
  mode_t create_mode = 0666;          // for a file that does not exist yet, less the umask
  // Runs after the new content is on disk and before the file is checked and replaced: lets a
  // test act as another writer in between.
  std::function<void()> before_replace;
};

enum class UserFileOutcome {
  kUnchanged,  // the editor left the file as it was (or gave back the same content): nothing written
  kWritten,
  kRemoved,  // the file was deleted
  kFailed,  // nothing written; the reason in `error`
};

// Reads the file that `path` leads to. Nothing, with "<path>: <reason>" in `error`, when the links
// cannot be followed or the file cannot be read; a missing file is a UserFile with `exists` false.
std::optional<UserFile> read_user_file(const std::string& path, std::size_t max_bytes, std::string* error = nullptr);

// The whole read-modify-write described above. `error` gets the reason of a failure, either the
// editor's own or "<path>: <reason>".
UserFileOutcome edit_user_file(const std::string& path, const UserFileEditor& edit, std::string* error = nullptr,
                               const UserFileOptions& options = {});

// The file that `path` leads to once every symbolic link on the way is followed (the last
// component only; the folders are taken as they are). The name itself when nothing is there. False
// after too many links.
bool follow_links(const std::string& path, std::string& target, std::string* error = nullptr);

}  // namespace zorvane::files
