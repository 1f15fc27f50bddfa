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

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/regex.h"

namespace zorvane::monitor {

struct Announcement {
  enum class Kind { kTitle, kState };
  Kind kind = Kind::kTitle;
  std::string value;  // the title, or the 7501 text after "state="
  bool operator==(const Announcement&) const = default;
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
  std::optional<std::string> status_of(const Announcement& announcement) const;
  // The status of the newest announcement that the rules interpret.
  std::optional<std::string> newest_status(const std::vector<Announcement>& announcements) const;

 private:
  std::vector<std::pair<std::string, const Regex*>> titles_;
  std::vector<std::pair<std::string, std::string>> states_;
};

}  // namespace zorvane::monitor
