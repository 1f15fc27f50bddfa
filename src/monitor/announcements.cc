#include "monitor/announcements.h"

namespace zorvane::monitor {
namespace {

// Titles longer than this are not announcements of state (and are not worth matching).
constexpr std::size_t kMaxAnnouncementBytes = 1024;

// The states an announcement can name: a client that announces its end is still running.
std::optional<Status> announced_status(std::string_view word) {
  const std::optional<Status> status = parse_status(word);
  if (status == Status::kDone) return std::nullopt;
  return status;
}

// Calls `take(offset, announcement)` for each sequence in `bytes`, oldest first. Returns where an
// unfinished sequence at the end begins (one that more bytes could still end), else bytes.size().
template <typename Take>
std::size_t scan_announcements(std::string_view bytes, Take&& take) {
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
        else if (end + 1 == bytes.size()) return pos;  // the byte after this ESC decides
        break;
      }
    }
    if (next == std::string_view::npos) {
      if (end == bytes.size() && end - body <= kMaxAnnouncementBytes) return pos;
      pos = end > body ? end : body;
      continue;
    }
    const std::string_view osc = bytes.substr(body, end - body);
    if (osc.starts_with("0;") || osc.starts_with("2;")) {
      take(pos, Announcement{Announcement::Kind::kTitle, std::string(osc.substr(2))});
    } else if (osc.starts_with("7501;state=")) {
      take(pos, Announcement{Announcement::Kind::kState, std::string(osc.substr(11))});
    }
    pos = next;
  }
  // An ESC as the last byte may begin a sequence.
  if (!bytes.empty() && bytes.back() == '\x1b') return bytes.size() - 1;
  return bytes.size();
}

std::string_view state_word(std::string_view value) { return value.substr(0, value.find(':')); }

}  // namespace

std::vector<Announcement> find_announcements(std::string_view bytes) {
  std::vector<Announcement> found;
  scan_announcements(bytes, [&](std::size_t, Announcement a) { found.push_back(std::move(a)); });
  return found;
}

AnnouncementRules::AnnouncementRules(const Json& config) {
  if (!config.is_object()) return;
  if (const auto titles = config.find("titles"); titles != config.end() && titles->is_object()) {
    for (const auto& [word, patterns] : titles->items()) {
      const std::optional<Status> status = announced_status(word);
      if (!status || !patterns.is_array()) continue;
      for (const Json& pattern : patterns) {
        if (!pattern.is_string()) continue;
        const Regex& re = Regex::get(pattern.get<std::string>());
        if (re.valid()) titles_.emplace_back(*status, &re);
      }
    }
  }
  if (const auto states = config.find("states"); states != config.end() && states->is_object()) {
    for (const auto& [word, value] : states->items()) {
      if (!value.is_string()) continue;
      if (const std::optional<Status> status = announced_status(value.get<std::string>()))
        states_.emplace_back(word, *status);
    }
  }
}

std::optional<Status> AnnouncementRules::status_of(const Announcement& announcement) const {
  if (announcement.kind == Announcement::Kind::kTitle) {
    for (const auto& [status, re] : titles_)
      if (re->search(announcement.value)) return status;
    return std::nullopt;
  }
  return status_of_state_word(state_word(announcement.value));
}

std::optional<Status> AnnouncementRules::status_of_state_word(std::string_view word) const {
  for (const auto& [name, status] : states_)
    if (name == word) return status;
  return std::nullopt;
}

std::optional<Announced> AnnouncementRules::newest_status(const std::vector<Announcement>& announcements) const {
  // The title is one channel: a newer title that says nothing (Codex puts back the folder's name
  // when it stops working) takes back what the older titles said. An OSC 7501 state stands until
  // a newer state or an interpreted title comes.
  bool title_seen = false;
  for (auto it = announcements.rbegin(); it != announcements.rend(); ++it) {
    if (it->kind == Announcement::Kind::kTitle) {
      if (title_seen) continue;
      title_seen = true;
    }
    if (auto status = status_of(*it)) return Announced{*status, it->kind};
  }
  return std::nullopt;
}

void AnnouncementTrack::restart(std::uint64_t offset) {
  *this = AnnouncementTrack();
  end_ = offset;
  if (offset > 0) header_.finish();
}

void AnnouncementTrack::feed(std::string_view bytes) {
  if (bytes.empty()) return;
  if (header_.done()) {
    scan(bytes, end_);
    end_ += bytes.size();
    return;
  }
  const std::string output = header_.pass(bytes);
  end_ += bytes.size();
  if (!output.empty()) scan(output, end_ - output.size());
}

void AnnouncementTrack::scan(std::string_view bytes, std::uint64_t at) {
  // An unfinished sequence is scanned again with what follows it.
  std::string joined;
  std::string_view scanned = bytes;
  std::uint64_t base = at;
  if (!unfinished_.empty()) {
    joined = std::move(unfinished_);
    joined.append(bytes);
    scanned = joined;
    base -= joined.size() - bytes.size();
  }
  const std::size_t rest = scan_announcements(scanned, [&](std::size_t pos, Announcement a) {
    const std::uint64_t offset = base + pos;
    if (a.kind == Announcement::Kind::kTitle) {
      title_ = Seen{offset, std::move(a.value)};
      return;
    }
    const std::string_view word = state_word(a.value);
    std::erase_if(states_, [&](const Seen& seen) { return seen.value == word; });
    if (states_.size() == kMaxStateWords) {
      pushed_out_ = states_.front().offset;
      states_.erase(states_.begin());
    }
    states_.push_back(Seen{offset, std::string(word)});
  });
  unfinished_ = std::string(scanned.substr(rest));
}

std::optional<std::optional<Announced>> AnnouncementTrack::newest_status(const AnnouncementRules& rules,
                                                                         std::uint64_t from) const {
  using enum Announcement::Kind;
  // Only the newest title counts as a title; states count down to the newest one interpreted.
  std::optional<Status> title_status;
  std::uint64_t title_offset = 0;
  if (title_ && title_->offset >= from) {
    title_status = rules.status_of(Announcement{kTitle, title_->value});
    title_offset = title_->offset;
  }
  const std::optional<Announced> by_title =
      title_status ? std::optional<Announced>(Announced{*title_status, kTitle}) : std::nullopt;
  for (auto it = states_.rbegin(); it != states_.rend(); ++it) {
    if (it->offset < from) break;
    if (title_status && title_offset > it->offset) return by_title;
    if (auto status = rules.status_of_state_word(it->value))
      return std::optional<Announced>(Announced{*status, kState});
  }
  // A word pushed out may have begun after `from` and be interpreted.
  if (pushed_out_ && *pushed_out_ >= from) return std::nullopt;
  return std::optional<std::optional<Announced>>(by_title);
}

}  // namespace zorvane::monitor
