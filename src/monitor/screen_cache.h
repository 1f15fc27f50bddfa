// The screens of the session logs, as the status analyzer and every reader of recent lines see
// them: one terminal emulator per log, fed only what the log gained since its last read. Kept
// between reads within bounds (kMaxScreens, kMaxScreenBytes), the least recently read dropped
// first; a log that stays quiet keeps the text of its screen only (kScreenRestSeconds).
//
// Thread-safety: every function may be called from any thread. Each screen has its own lock, held
// while its log is read and it is fed or read; reads of one log take turns, reads of different
// logs never wait for each other's file reads or feeds. The cache's own lock guards only which
// screens exist and their bookkeeping (when each was read, how much memory it holds), and is
// never held while a file is read or an emulator runs. A screen's lock may be held when the
// cache's lock is taken, never the other way round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/thread_annotations.h"
#include "common/clock.h"
#include "common/file_util.h"
#include "monitor/announcements.h"
#include "monitor/screen_reader.h"

namespace zorvane::monitor {

// The screens kept at once, and the bytes they may hold together: the least recently read are
// dropped first (and rebuilt from their file when read again).
inline constexpr std::size_t kMaxScreens = 64;
inline constexpr std::size_t kMaxScreenBytes = 64u << 20;
// A log unchanged for this long keeps the text of its screen only, not the emulator (most of a
// screen's memory); new output replays its last window.
inline constexpr double kScreenRestSeconds = 600;
// The first bytes of a log that tell it from another written under the same name (a log deleted
// and written anew may get the same inode back, but not the same start line).
inline constexpr std::size_t kHeadFingerprintBytes = 256;

class ScreenCache {
 public:
  // `clock` must outlive this object.
  explicit ScreenCache(const Clock& clock);
  ~ScreenCache();
  ScreenCache(const ScreenCache&) = delete;
  ScreenCache& operator=(const ScreenCache&) = delete;

  // The last `limit` rows of the log's screen, each ended by a line feed, once the screen has been
  // fed what the log gained. A log seen for the first time (or again: it shrank, was replaced or
  // was rewritten in place) and a resting screen that new output wakes replay only the log's last
  // kFirstSightBytes into a new emulator; a growth larger than that feeds only its last
  // kFirstSightBytes, after a gap. `first_bytes` are the log's first bytes
  // (at least kHeadFingerprintBytes of them, or the whole file when shorter). The file is read
  // through `file` when one is open, and bytes that `tail` (read through it) holds are taken from
  // there. Empty when the log is not a regular file (its screen is dropped) or cannot be read.
  std::vector<std::string> lines(const std::string& filepath, std::size_t limit,
                                 const std::optional<std::string>& first_bytes, const files::OpenFile* file,
                                 const files::Tail* tail);
  // The same without reading the file, when the log, as `st` shows it, is the one its screen last
  // read all of (same identity, size, modification and change time); nothing otherwise.
  std::optional<std::vector<std::string>> lines_if_unchanged(const std::string& filepath, const files::FileStat& st,
                                                             std::size_t limit);
  // Lets the emulator of the log's screen go when the log, as `st` shows it, has been quiet for
  // kScreenRestSeconds and the screen has read all of it.
  void rest_if_quiet(const std::string& filepath, const files::FileStat& st);
  // What the announcements among the last `window` bytes fed to the log's screen say; nothing
  // when the log has no screen or the screen cannot tell.
  std::optional<std::optional<Announced>> announced(const std::string& filepath, const AnnouncementRules& rules,
                                                    std::uint64_t window) const;

  // Drops the screen of a log (it is rebuilt from the file on next use).
  void clear(const std::string& filepath);
  // Keeps the screens of these logs only.
  void retain(const std::vector<std::string>& filepaths);
  // Bytes held by the screen of a log, measured now; 0 when it has none.
  std::size_t memory(const std::string& filepath) const;
  // Bytes held by all screens, as measured after each one's last read.
  std::size_t memory() const;
  // The logs that have a screen.
  std::vector<std::string> paths() const;

 private:
  struct Screen;  // one log's emulator and what it has read, under the screen's own lock
  struct Entry {
    std::shared_ptr<Screen> screen;
    std::uint64_t last_read = 0;  // on reads_
    std::size_t memory = 0;       // the screen's bytes after its last read
  };

  std::shared_ptr<Screen> find(const std::string& filepath) const;
  // The screen of the log, a new empty one when it has none.
  std::shared_ptr<Screen> find_or_add(const std::string& filepath);
  // Marks `screen`, whose lock the caller holds, as just read with `memory` bytes, and drops the
  // least recently read others while the screens are over their bounds. Nothing when the log's
  // screen is no longer `screen` (it was dropped meanwhile).
  void touch(const std::string& filepath, const Screen& screen, std::size_t memory);
  // Records the bytes `screen` holds now, without counting it as read.
  void measure(const std::string& filepath, const Screen& screen, std::size_t memory);
  // Drops the log's screen when it is still `screen`.
  void drop(const std::string& filepath, const Screen& screen);

  const Clock& clock_;
  mutable Mutex mutex_;  // not the screens' contents: each screen has its own
  std::unordered_map<std::string, Entry> screens_ GUARDED_BY(mutex_);
  std::uint64_t reads_ GUARDED_BY(mutex_) = 0;  // a clock of reads, for dropping the least recently read screen
};

}  // namespace zorvane::monitor
