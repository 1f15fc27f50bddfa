#include "monitor/screen_cache.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "monitor/log_readers.h"
#include "monitor/screen_reader.h"

namespace zorvane::monitor {
namespace {

std::vector<std::string> last_lines(const std::vector<std::string>& lines, std::size_t limit) {
  const std::size_t first = lines.size() > limit ? lines.size() - limit : 0;
  return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
}

// What the screen of one log holds: the emulator, how far into the file it has read, and which
// file that was. A screen that has not changed for a while rests: its lines are kept as text and
// the emulator is let go. New output wakes it: the emulator replays the log's last window again,
// as at first sight.
struct Contents {
  bool fed = false;                      // the log has been read (false: a screen just added)
  std::unique_ptr<ScreenReader> reader;  // none while resting
  std::vector<std::string> resting_lines;
  std::uint64_t offset = 0;
  files::FileIdentity identity;
  double mtime = -1;  // the file's modification time when the screen last read it
  double ctime = -1;  // and its change time
  // The file's first bytes when first seen: a log deleted and written anew may get the same
  // inode back, but not the same start line.
  std::string head;
  // The clients' announcements in the bytes fed, so that the newest is known without reading the
  // log's last bytes again. It goes on across rests.
  AnnouncementTrack announcements;
  // The header block of a log whose head the emulator was fed: passed over, also when it comes in
  // more than one read (a log seen while the wrapper was writing it).
  HeaderBlockFilter header;

  // Whether the log, as `st` shows it with its first bytes `head`, is still the one this screen
  // read: not replaced, not shrunk, and not rewritten in place (everything read, yet another
  // change time).
  bool same_log(const files::FileStat& st, const std::string& log_head) const {
    return identity == st.identity && st.size >= offset && log_head.starts_with(head) &&
           !(st.size == offset && ctime >= 0 && ctime != st.ctime);
  }
  // A new emulator replays `bytes`: from the end of the header block when they start the log,
  // else from their first boundary.
  void replay(std::string_view bytes, bool starts_file) {
    header = HeaderBlockFilter();
    if (starts_file) {
      reader->feed(header.pass(bytes));
      return;
    }
    header.finish();
    reader->feed(bytes.substr(first_sight_start(bytes, false)));
  }
  // The emulator is fed the bytes that follow those it was fed.
  void follow(std::string_view bytes) {
    if (header.done()) reader->feed(bytes);
    else reader->feed(header.pass(bytes));
  }

  std::vector<std::string> lines(std::size_t limit) const {
    return reader ? reader->lines(limit) : last_lines(resting_lines, limit);
  }
  std::size_t memory_bytes() const {
    if (reader) return reader->memory_bytes();
    std::size_t bytes = resting_lines.capacity() * sizeof(std::string);
    for (const std::string& line : resting_lines) bytes += line.capacity();
    return bytes;
  }
  // The log seen for the first time: a new emulator replays `bytes`, which begin at `from`.
  void first_sight(const std::string& filepath, const files::FileStat& st, const std::string& log_head,
                   std::uint64_t from, std::string_view bytes) {
    reader = std::make_unique<ScreenReader>(screen_size_of_log(filepath, from));
    identity = st.identity;
    head = log_head;
    replay(bytes, from == 0);
    announcements.restart(from);
    announcements.feed(bytes);
    offset = from + bytes.size();
    fed = true;
  }
  // New output wakes a resting screen: a new emulator replays `bytes`, which begin at `from`.
  void wake(const std::string& filepath, std::uint64_t from, std::string_view bytes) {
    reader = std::make_unique<ScreenReader>(screen_size_of_log(filepath, from));
    replay(bytes, from == 0);
    resting_lines.clear();
    resting_lines.shrink_to_fit();
    if (offset >= from) {
      announcements.feed(bytes.substr(static_cast<std::size_t>(offset - from)));
    } else {
      announcements.restart(from);
      announcements.feed(bytes);
    }
    offset = from + bytes.size();
  }
  // The emulator is fed `bytes`, which begin at `from`: at the offset it has read up to, or after a
  // gap of bytes passed over.
  void grow(const std::string& filepath, std::uint64_t from, std::string_view bytes) {
    const std::uint64_t end = from + bytes.size();
    if (end <= offset) return;
    if (offset < from) {
      // The bytes between the last feed and this window are passed over.
      reader->skip_gap();
      reader->resize(screen_size_of_log(filepath, from));  // as resized in the gap
      header.finish();
      announcements.restart(from);
      announcements.feed(bytes);
      bytes.remove_prefix(first_sight_start(bytes, false));
    } else {
      announcements.feed(bytes);
    }
    follow(bytes);
    offset = end;
  }

  // Rests when everything written has been read and the log has not changed for kScreenRestSeconds.
  void rest_if_quiet(const files::FileStat& st, double now) {
    if (!reader || offset < st.size || now - st.mtime < kScreenRestSeconds) return;
    resting_lines = reader->lines();
    reader.reset();
  }
};

}  // namespace

struct ScreenCache::Screen {
  Mutex mutex;
  Contents contents GUARDED_BY(mutex);
};

ScreenCache::ScreenCache(const Clock& clock) : clock_(clock) {}
ScreenCache::~ScreenCache() = default;

std::shared_ptr<ScreenCache::Screen> ScreenCache::find(const std::string& filepath) const {
  MutexLock lock(mutex_);
  const auto it = screens_.find(filepath);
  return it == screens_.end() ? nullptr : it->second.screen;
}

std::shared_ptr<ScreenCache::Screen> ScreenCache::find_or_add(const std::string& filepath) {
  MutexLock lock(mutex_);
  Entry& entry = screens_[filepath];
  if (!entry.screen) {
    entry.screen = std::make_shared<Screen>();
    entry.last_read = ++reads_;  // not the first to go before it has been read once
  }
  return entry.screen;
}

namespace {

// The bytes of the log from `from` to its size as `st` shows it: taken from `tail` when it holds
// them (read through `file` at the same size), else read through `file` or by name.
std::optional<std::string> read_from(const std::string& filepath, const files::FileStat& st, std::uint64_t from,
                                     const files::OpenFile* file, const files::Tail* tail) {
  const std::uint64_t tail_from = tail ? tail->size - std::min<std::uint64_t>(tail->size, tail->bytes.size()) : 0;
  if (file && tail && tail->size == st.size && tail->bytes.size() == tail->size - tail_from && from >= tail_from)
    return tail->bytes.substr(static_cast<std::size_t>(from - tail_from));  // already read
  return file ? file->range(from, st.size - from) : files::read_range(filepath, from, st.size - from);
}

}  // namespace

std::vector<std::string> ScreenCache::lines(const std::string& filepath, std::size_t limit,
                                            const std::optional<std::string>& first_bytes,
                                            const files::OpenFile* file, const files::Tail* tail) {
  const auto st = file ? std::optional<files::FileStat>(file->stat()) : files::stat_file(filepath);
  if (!st || !st->is_regular) {
    clear(filepath);
    return {};
  }
  const std::string head = first_bytes ? first_bytes->substr(0, kHeadFingerprintBytes) : std::string();
  const std::shared_ptr<Screen> screen = find_or_add(filepath);
  MutexLock hold(screen->mutex);
  Contents& c = screen->contents;
  // A log that is not the one the screen read is read again from the start.
  if (c.fed && !c.same_log(*st, head)) c = Contents();
  // A first sight, like a growth too large to replay whole or the waking of a resting screen,
  // replays only the last window: the screen then shows the newest output.
  const bool first_sight = !c.fed;
  const bool waking = !first_sight && !c.reader && st->size > c.offset;
  std::uint64_t from = c.offset;
  if (first_sight || waking) from = st->size > kFirstSightBytes ? st->size - kFirstSightBytes : 0;
  else if (st->size - from > kFirstSightBytes) from = st->size - kFirstSightBytes;
  std::string bytes;
  if (st->size > from || first_sight) {
    std::optional<std::string> read = read_from(filepath, *st, from, file, tail);
    if (!read) {
      if (first_sight) drop(filepath, *screen);
      return {};
    }
    bytes = std::move(*read);
  }
  if (first_sight) c.first_sight(filepath, *st, head, from, bytes);
  else if (waking) c.wake(filepath, from, bytes);
  else if (c.reader) c.grow(filepath, from, bytes);
  if (c.offset == st->size) {
    c.mtime = st->mtime;
    c.ctime = st->ctime;
  }
  c.rest_if_quiet(*st, clock_.now());
  touch(filepath, *screen, c.memory_bytes());
  return c.lines(limit);
}

std::optional<std::vector<std::string>> ScreenCache::lines_if_unchanged(const std::string& filepath,
                                                                        const files::FileStat& st, std::size_t limit) {
  const std::shared_ptr<Screen> screen = find(filepath);
  if (!screen) return std::nullopt;
  MutexLock hold(screen->mutex);
  Contents& c = screen->contents;
  if (!c.fed || c.identity != st.identity || c.offset != st.size || c.mtime != st.mtime || c.ctime != st.ctime)
    return std::nullopt;
  c.rest_if_quiet(st, clock_.now());
  touch(filepath, *screen, c.memory_bytes());
  return c.lines(limit);
}

void ScreenCache::rest_if_quiet(const std::string& filepath, const files::FileStat& st) {
  const std::shared_ptr<Screen> screen = find(filepath);
  if (!screen) return;
  MutexLock hold(screen->mutex);
  Contents& c = screen->contents;
  if (!c.reader) return;
  c.rest_if_quiet(st, clock_.now());
  measure(filepath, *screen, c.memory_bytes());
}

std::optional<std::optional<Announced>> ScreenCache::announced(const std::string& filepath,
                                                               const AnnouncementRules& rules,
                                                               std::uint64_t window) const {
  const std::shared_ptr<Screen> screen = find(filepath);
  if (!screen) return std::nullopt;
  MutexLock hold(screen->mutex);
  if (!screen->contents.fed) return std::nullopt;
  const AnnouncementTrack& track = screen->contents.announcements;
  return track.newest_status(rules, track.end() > window ? track.end() - window : 0);
}

void ScreenCache::touch(const std::string& filepath, const Screen& screen, std::size_t memory) {
  std::vector<std::shared_ptr<Screen>> dropped;  // let go after the lock, not under it
  MutexLock lock(mutex_);
  const auto self = screens_.find(filepath);
  if (self == screens_.end() || self->second.screen.get() != &screen) return;
  self->second.last_read = ++reads_;
  self->second.memory = memory;
  for (;;) {
    std::size_t total = 0;
    auto oldest = screens_.end();
    for (auto it = screens_.begin(); it != screens_.end(); ++it) {
      total += it->second.memory;
      if (it != self && (oldest == screens_.end() || it->second.last_read < oldest->second.last_read)) oldest = it;
    }
    if ((screens_.size() <= kMaxScreens && total <= kMaxScreenBytes) || oldest == screens_.end()) return;
    dropped.push_back(std::move(oldest->second.screen));
    screens_.erase(oldest);
  }
}

void ScreenCache::measure(const std::string& filepath, const Screen& screen, std::size_t memory) {
  MutexLock lock(mutex_);
  if (const auto it = screens_.find(filepath); it != screens_.end() && it->second.screen.get() == &screen)
    it->second.memory = memory;
}

void ScreenCache::drop(const std::string& filepath, const Screen& screen) {
  std::shared_ptr<Screen> dropped;
  MutexLock lock(mutex_);
  if (const auto it = screens_.find(filepath); it != screens_.end() && it->second.screen.get() == &screen) {
    dropped = std::move(it->second.screen);
    screens_.erase(it);
  }
}

void ScreenCache::clear(const std::string& filepath) {
  std::shared_ptr<Screen> dropped;
  MutexLock lock(mutex_);
  if (const auto it = screens_.find(filepath); it != screens_.end()) {
    dropped = std::move(it->second.screen);
    screens_.erase(it);
  }
}

void ScreenCache::retain(const std::vector<std::string>& filepaths) {
  const std::unordered_set<std::string> kept(filepaths.begin(), filepaths.end());
  std::vector<std::shared_ptr<Screen>> dropped;
  MutexLock lock(mutex_);
  for (auto it = screens_.begin(); it != screens_.end();) {
    if (kept.contains(it->first)) {
      ++it;
      continue;
    }
    dropped.push_back(std::move(it->second.screen));
    it = screens_.erase(it);
  }
}

std::size_t ScreenCache::memory(const std::string& filepath) const {
  const std::shared_ptr<Screen> screen = find(filepath);
  if (!screen) return 0;
  MutexLock hold(screen->mutex);
  return screen->contents.memory_bytes();
}

std::size_t ScreenCache::memory() const {
  MutexLock lock(mutex_);
  std::size_t total = 0;
  for (const auto& [path, entry] : screens_) total += entry.memory;
  return total;
}

std::vector<std::string> ScreenCache::paths() const {
  MutexLock lock(mutex_);
  std::vector<std::string> out;
  out.reserve(screens_.size());
  for (const auto& [path, entry] : screens_) out.push_back(path);
  return out;
}

}  // namespace zorvane::monitor
