#include "panel/notification_engine.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "common/text.h"
#include "panel/settings.h"
#include "panel/status_holds.h"
#include "panel/ui_texts.h"

namespace zorvane::panel {
namespace {

std::string upper_trimmed(std::string_view value) {
  std::string out = text::trim(value);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A signal time as whole seconds; anything that is not a finite positive number counts as 0.
long long whole_seconds(double value) {
  if (!std::isfinite(value) || value <= 0 || value >= 9.0e18) return 0;
  return static_cast<long long>(std::trunc(value));
}

template <typename Map>
void erase_dead(Map& map, const std::set<std::string>& live) {
  for (auto it = map.begin(); it != map.end();) {
    it = live.count(it->first) != 0 ? std::next(it) : map.erase(it);
  }
}

}  // namespace

std::string _notification_compact_text(std::string_view raw, std::size_t limit) {
  const std::string folded = text::fold_white_space(text::decode_lossy(raw));
  std::string cleaned;
  cleaned.reserve(folded.size());
  for (const char c : folded) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    cleaned.push_back(c);
  }
  if (text::char_count(cleaned) <= limit) return cleaned;
  std::string out = text::cut_chars(cleaned, limit > 0 ? limit - 1 : 0);
  out.append(COMPACT_CUT_MARK);
  return out;
}

std::string _notification_status_label(std::string_view status, long long exit_code, std::string_view lang) {
  const std::string normalized_status = upper_trimmed(status);
  const std::string language = lang.empty() ? std::string() : _normalize_language(lang);
  std::string_view key = "badge.running";
  if (normalized_status == "DONE") {
    if (exit_code == CLOSED_EXIT_CODE) {
      key = "badge.closed";
    } else if (exit_code > 0) {
      key = "badge.error";
    } else {
      key = "badge.done";
    }
  } else if (normalized_status == "WAITING") {
    key = "badge.waiting";
  } else if (normalized_status == "IDLE") {
    key = "badge.idle";
  }
  return _t(key, language);
}

NotificationEngine::NotificationEngine(TaskCards& cards, desktop::DesktopShell& shell, const Clock& clock,
                                       std::function<std::string()> current_language)
    : cards_(cards), shell_(shell), clock_(clock), current_language_(std::move(current_language)) {}

std::string NotificationEngine::language() const {
  return current_language_ ? _normalize_language(current_language_()) : get_current_language();
}

// --- unseen count

void NotificationEngine::clear_unread_notifications() {
  _unread_notification_count = 0;
  _unread_by_task.clear();
  shell_.update_status_icon(0);
}

long long NotificationEngine::_clear_unread_for_task(std::string_view log_file) {
  const std::string log = text::trim(log_file);
  if (log.empty()) return 0;
  long long removed = 0;
  if (const auto it = _unread_by_task.find(log); it != _unread_by_task.end()) {
    removed = it->second;
    _unread_by_task.erase(it);
  }
  if (removed > 0) {
    _unread_notification_count = std::max(0LL, _unread_notification_count - removed);
    shell_.update_status_icon(_unread_notification_count);
  }
  return removed;
}

void NotificationEngine::_mark_notification_seen_or_unread(std::string_view log_file) {
  if (shell_._is_panel_visible_and_frontmost()) return;
  const std::string log = text::trim(log_file);
  if (log.empty()) return;
  _unread_notification_count += 1;
  _unread_by_task[log] += 1;
}

// --- events

std::string NotificationEngine::_build_waiting_fingerprint(const TaskRecord& task) const {
  // The holds' fingerprint: the message unless generic, then the last waiting lines on screen.
  const std::string message = text::trim(task.message);
  std::string fingerprint =
      _build_semantic_waiting_fingerprint(text::trim(task.log_file), text::to_lower_ascii(text::trim(task.tool)),
                                          message, true, cards_.holds.tail_bytes());
  if (!fingerprint.empty()) return fingerprint;
  return text::fold_white_space(message);
}

std::optional<NotificationEvent> NotificationEngine::_build_notification_event(
    const TaskRecord& task, const std::optional<std::string>& prev_status) {
  const std::string status = upper_trimmed(task.status);
  const std::string log = text::trim(task.log_file);
  if (log.empty()) return std::nullopt;

  if (status == "WAITING") {
    const std::string fingerprint = _build_waiting_fingerprint(task);
    std::string previous;
    if (const auto it = _last_waiting_fingerprint.find(log); it != _last_waiting_fingerprint.end()) {
      previous = it->second;
    }
    _last_waiting_fingerprint[log] = fingerprint;
    const std::string key = _normalize_event_text(fingerprint, WAITING_KEY_LIMIT);
    if (prev_status == "WAITING" && key == _normalize_event_text(previous, WAITING_KEY_LIMIT)) return std::nullopt;
    return NotificationEvent{"WAITING", PRIORITY_WAITING, 0, log + ":WAITING:" + key};
  }

  _last_waiting_fingerprint.erase(log);
  if (status != "IDLE") return std::nullopt;

  const long long signal_ts = whole_seconds(task.signal_ts);
  if (signal_ts > 0) {
    return NotificationEvent{"IDLE", PRIORITY_IDLE_SIGNAL, signal_ts,
                             log + ":IDLE:signal:" + std::to_string(signal_ts)};
  }
  // An idle Claude session notifies only through its hook signal.
  if (text::to_lower_ascii(task.tool) == "claude") return std::nullopt;
  if (prev_status == "IDLE") return std::nullopt;
  std::string message_key = _normalize_event_text(task.message, IDLE_TEXT_KEY_LIMIT);
  if (message_key.empty()) message_key = _normalize_event_text(task.subtitle, IDLE_TEXT_KEY_LIMIT);
  return NotificationEvent{"IDLE", PRIORITY_IDLE_TEXT, 0, log + ":IDLE:text:" + message_key};
}

NotificationPayload NotificationEngine::_build_notification_payload(const TaskRecord& task) const {
  const std::string lang = language();
  const std::string status = upper_trimmed(task.status);
  const std::string terminal_label = text::trim(task.terminal_label);

  std::string subtitle = _notification_status_label(status, task.exit_code, lang);
  if (!terminal_label.empty()) subtitle += std::string(TERMINAL_HINT_JOINER) + terminal_label;
  subtitle = _notification_compact_text(subtitle, NOTIFICATION_SUBTITLE_LIMIT);

  std::string body =
      _notification_compact_text(_translate_system_message_for_display(task.message, lang), NOTIFICATION_BODY_LIMIT);
  if (body.empty() || body == "初始化..." || body == TERMINATED_MESSAGE || body == "Initializing..." ||
      body == "[Process Terminated]") {
    body = _notification_compact_text(_strip_terminal_hint_suffix(task.subtitle, terminal_label),
                                      NOTIFICATION_BODY_LIMIT);
  }
  if (status == "IDLE" && (body == _t("badge.idle", lang) || body == _t("subtitle.idle.wait_next", lang))) {
    body = _t("notify.body.open_detail", lang);
  }
  if (body.empty()) body = _t("notify.body.open_panel", lang);
  // What a waiting session asks about goes on a line of its own under the question.
  if (status == "WAITING") {
    const std::string detail = _notification_compact_text(task.detail, NOTIFICATION_DETAIL_LIMIT);
    if (!detail.empty() && detail != body) body += "\n" + detail;
  }
  return {NOTIFICATION_TITLE, subtitle, body};
}

// --- the check after a poll

void NotificationEngine::_check_notifications(const std::vector<TaskRecord>& tasks) {
  const double now = clock_.now();
  std::vector<std::string> live_logs;
  for (const TaskRecord& task : tasks) {
    std::string log = text::trim(task.log_file);
    if (!log.empty()) live_logs.push_back(std::move(log));
  }

  if (_first_run) {
    for (const TaskRecord& task : tasks) {
      const std::string log = text::trim(task.log_file);
      if (log.empty()) continue;
      const std::string status = upper_trimmed(task.status);
      _task_states[log] = status;
      if (task.signal_ts > 0) _last_signal_ts[log] = task.signal_ts;
      // A session already waiting at start is remembered with its question, so that only a
      // changed question notifies while it keeps waiting.
      if (status == "WAITING") _last_waiting_fingerprint[log] = _build_waiting_fingerprint(task);
    }
    _first_run = false;
    return;
  }

  for (const TaskRecord& task : tasks) {
    const std::string log = text::trim(task.log_file);
    const std::string status = upper_trimmed(task.status);
    std::optional<std::string> prev_status;
    if (!log.empty()) {
      if (const auto it = _task_states.find(log); it != _task_states.end()) prev_status = it->second;
      _task_states[log] = status;
    }
    if (status == "RUNNING" && (prev_status == "IDLE" || prev_status == "WAITING")) _clear_unread_for_task(log);

    const std::optional<NotificationEvent> event = _build_notification_event(task, prev_status);
    if (!event || event->dedupe_key.empty()) continue;
    const std::string& key = event->dedupe_key;

    if (const auto it = _last_notify_time.find(key); it != _last_notify_time.end() &&
                                                     now - it->second < SAME_KEY_WINDOW_SECONDS) {
      continue;
    }
    if (const auto it = _last_event_key.find(log); it != _last_event_key.end() && it->second == key) continue;
    if (const auto priority = _last_event_priority.find(log);
        priority != _last_event_priority.end() && event->priority < priority->second) {
      const auto time = _last_event_time.find(log);
      if (time != _last_event_time.end() && now - time->second < LOWER_PRIORITY_WINDOW_SECONDS) continue;
    }
    if (event->signal_ts > 0) {
      const auto it = _last_signal_ts.find(log);
      const long long known = it != _last_signal_ts.end() ? whole_seconds(it->second) : 0;
      if (event->signal_ts <= known) continue;
    }

    const NotificationPayload payload = _build_notification_payload(task);
    shell_.send_notification(payload.title, payload.subtitle, payload.body);

    _last_notify_time[key] = now;
    _last_event_time[log] = now;
    _last_event_key[log] = key;
    _last_event_priority[log] = event->priority;
    if (event->signal_ts > 0) _last_signal_ts[log] = static_cast<double>(event->signal_ts);
    _mark_notification_seen_or_unread(log);
  }

  prune(live_logs, now);
}

void NotificationEngine::prune(const std::vector<std::string>& live_logs, double now) {
  const std::set<std::string> live(live_logs.begin(), live_logs.end());
  erase_dead(_task_states, live);
  erase_dead(_last_signal_ts, live);
  erase_dead(_last_waiting_fingerprint, live);
  erase_dead(cards_.holds._semantic_waiting_cache, live);
  erase_dead(cards_.holds._semantic_idle_cache, live);
  erase_dead(cards_._forced_done_cache, live);
  erase_dead(_last_event_key, live);
  erase_dead(_last_event_priority, live);
  erase_dead(_last_event_time, live);

  long long gone = 0;
  for (auto it = _unread_by_task.begin(); it != _unread_by_task.end();) {
    if (live.count(it->first) != 0) {
      ++it;
      continue;
    }
    gone += it->second;
    it = _unread_by_task.erase(it);
  }
  if (gone > 0) _unread_notification_count = std::max(0LL, _unread_notification_count - gone);

  // A dedupe key starts with its log and a colon. A log path may hold colons itself, so the key
  // belongs to a live log when it starts with that log followed by a colon; otherwise its log is
  // the part before the first colon.
  for (auto it = _last_notify_time.begin(); it != _last_notify_time.end();) {
    const std::string& key = it->first;
    const bool expired = !std::isfinite(it->second) || now - it->second > NOTIFY_MEMORY_SECONDS;
    bool owned_by_live = false;
    for (const std::string& log : live) {
      if (key.size() > log.size() && key.compare(0, log.size(), log) == 0 && key[log.size()] == ':') {
        owned_by_live = true;
        break;
      }
    }
    const std::string key_log = key.substr(0, key.find(':'));
    const bool dead = !owned_by_live && !key_log.empty();
    it = expired || dead ? _last_notify_time.erase(it) : std::next(it);
  }
}

}  // namespace zorvane::panel
