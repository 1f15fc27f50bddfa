// The clients' own state announcements in the byte stream a session log records: the window title
// (OSC 0 and OSC 2), which Gemini CLI and Claude Code set to a glyph and a word for their state, and
// OSC 7501 "state=…", with which Codex says whether it is idle, working or blocked on a question.
//
// What an announcement means is each tool's configuration ("announcements" of its rule):
//   "titles": {"IDLE": [patterns], "RUNNING": [...], "WAITING": [...]}  searched in the title text
//   "states": {"idle": "IDLE", "working": "RUNNING", "blocked": "WAITING", ...}  the OSC 7501 state
//             word (before its first ":") to a status
// An announcement that the rules do not interpret (a title of a folder's name, "state=clear", the
// "OSC 7501 ; ?" query) decides nothing; the newest one that they do interpret counts, except that
// only the newest title counts as a title: one that says nothing voids the older ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/regex.h"
#include "monitor/log_readers.h"
#include "monitor/status.h"

namespace zorvane::monitor {

struct Announcement {
  enum class Kind { kTitle, kState };
  Kind kind = Kind::kTitle;
  std::string value;  // the title, or the 7501 text after "state="
  bool operator==(const Announcement&) const = default;
};

// What the newest announcement that the rules interpret says, and whether a title or a state said it.
struct Announced {
  Status status = Status::kRunning;
  Announcement::Kind kind = Announcement::Kind::kTitle;
  bool operator==(const Announced&) const = default;
};

// The announcements in `bytes`, oldest first. A sequence is ended by BEL or ST (ESC \); one that
// the bytes cut off at their start or end is not taken.
std::vector<Announcement> find_announcements(std::string_view bytes);

class AnnouncementRules {
 public:
  AnnouncementRules() = default;
  // From a rule's "announcements" value; anything malformed in it is passed over.
  explicit AnnouncementRules(const Json& config);

  bool empty() const { return titles_.empty() && states_.empty(); }
  // The status of one announcement, or nothing when the rules do not interpret it.
  std::optional<Status> status_of(const Announcement& announcement) const;
  // The status of the newest announcement that the rules interpret.
  std::optional<Announced> newest_status(const std::vector<Announcement>& announcements) const;

 private:
  friend class AnnouncementTrack;
  std::optional<Status> status_of_state_word(std::string_view word) const;

  std::vector<std::pair<Status, const Regex*>> titles_;
  std::vector<std::pair<std::string, Status>> states_;
};

// The announcements of a growing byte stream (a log read as it is written), fed in the pieces that
// were read, keeping only what `newest_status` needs: the newest title and the newest state of
// each state word, with where they began. It then tells what the rules make of the stream's last
// bytes from any offset on, as find_announcements over those bytes would, without reading them
// again. A sequence cut by the end of a piece is kept until the next piece ends it. A stream that
// starts the log begins with the header block, which holds no announcement whatever its bytes
// (HeaderBlockFilter): the track looks for them only after it.
class AnnouncementTrack {
 public:
  // The stream starts (again) at `offset`: what was fed before is forgotten. At 0 the first bytes
  // fed are the head of the log.
  void restart(std::uint64_t offset);
  // The bytes that follow those fed so far.
  void feed(std::string_view bytes);
  // The stream offset after the last byte fed.
  std::uint64_t end() const { return end_; }
  // What `rules.newest_status` says of the announcements that begin at `from` or later; nothing
  // when the track cannot tell (more distinct state words than it keeps), so the caller reads the
  // bytes instead.
  std::optional<std::optional<Announced>> newest_status(const AnnouncementRules& rules, std::uint64_t from) const;

 private:
  static constexpr std::size_t kMaxStateWords = 16;
  // Scans `bytes`, which begin at stream offset `at`, after any unfinished sequence.
  void scan(std::string_view bytes, std::uint64_t at);
  struct Seen {
    std::uint64_t offset = 0;
    std::string value;  // the title, or the state word
  };
  std::uint64_t end_ = 0;
  std::string unfinished_;  // an unfinished sequence at the end, from its ESC on
  std::optional<Seen> title_;
  std::vector<Seen> states_;  // the newest of each word, oldest first
  std::optional<std::uint64_t> pushed_out_;  // where the newest state pushed out of states_ began
  HeaderBlockFilter header_;
};

}  // namespace zorvane::monitor
