#include "monitor/announcements.h"

namespace zorvane::monitor {
namespace {

// Titles longer than this are not announcements of state (and are not worth matching).
constexpr std::size_t kMaxAnnouncementBytes = 1024;

bool is_status(const std::string& status) {
  return status == "IDLE" || status == "RUNNING" || status == "WAITING";
}

}  // namespace

std::vector<Announcement> find_announcements(std::string_view bytes) {
  std::vector<Announcement> found;
  std::size_t pos = 0;
  while ((pos = bytes.find("\x1b]", pos)) != std::string_view::npos) {
    const std::size_t body = pos + 2;
    std::size_t end = body;
    std::size_t next = std::string_view::npos;
    // The sequence ends at BEL or ST; another ESC before either breaks it off.
    for (; end < bytes.size() && end - body <= kMaxAnnouncementBytes; ++end) {
      const char c = bytes[end];
      if (c == '\x07') {
        next = end + 1;
        break;
      }
      if (c == '\x1b') {
        if (end + 1 < bytes.size() && bytes[end + 1] == '\\') next = end + 2;
        break;
      }
    }
    if (next == std::string_view::npos) {
      pos = end > body ? end : body;
      continue;
    }
    const std::string_view osc = bytes.substr(body, end - body);
    if (osc.starts_with("0;") || osc.starts_with("2;")) {
      found.push_back({Announcement::Kind::kTitle, std::string(osc.substr(2))});
    } else if (osc.starts_with("7501;state=")) {
      found.push_back({Announcement::Kind::kState, std::string(osc.substr(11))});
    }
    pos = next;
  }
  return found;
}

AnnouncementRules::AnnouncementRules(const Json& config) {
  if (!config.is_object()) return;
  if (const auto titles = config.find("titles"); titles != config.end() && titles->is_object()) {
    for (const auto& [status, patterns] : titles->items()) {
      if (!is_status(status) || !patterns.is_array()) continue;
      for (const Json& pattern : patterns) {
        if (!pattern.is_string()) continue;
        const Regex& re = Regex::get(pattern.get<std::string>());
        if (re.valid()) titles_.emplace_back(status, &re);
      }
    }
  }
  if (const auto states = config.find("states"); states != config.end() && states->is_object()) {
    for (const auto& [word, status] : states->items()) {
      if (status.is_string() && is_status(status.get<std::string>())) states_.emplace_back(word, status.get<std::string>());
    }
  }
}

std::optional<std::string> AnnouncementRules::status_of(const Announcement& announcement) const {
  if (announcement.kind == Announcement::Kind::kTitle) {
    for (const auto& [status, re] : titles_)
      if (re->search(announcement.value)) return status;
    return std::nullopt;
  }
  const std::string_view word = std::string_view(announcement.value).substr(0, announcement.value.find(':'));
  for (const auto& [name, status] : states_)
    if (name == word) return status;
  return std::nullopt;
}

std::optional<std::string> AnnouncementRules::newest_status(const std::vector<Announcement>& announcements) const {
  // The title is one channel: a newer title that says nothing (Codex puts back the folder's name
  // when it stops working) takes back what the older titles said. An OSC 7501 state stands until
  // a newer state or an interpreted title comes.
  bool title_seen = false;
  for (auto it = announcements.rbegin(); it != announcements.rend(); ++it) {
    if (it->kind == Announcement::Kind::kTitle) {
      if (title_seen) continue;
      title_seen = true;
    }
    if (auto status = status_of(*it)) return status;
  }
  return std::nullopt;
}

}  // namespace zorvane::monitor
