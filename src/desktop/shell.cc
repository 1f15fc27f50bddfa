/*
 * Carries panel, status-item and notification work from whichever thread asks to the desktop's GUI
 * thread, and draws or posts it there. The methods for other threads wrap a GUI-thread step in a
 * closure and hand it to `dispatch`; apart from resizing, they do so only after
 * `setup_statusbar_from_thread` has raised `reaches_gui_thread_`. Flags that several threads read
 * are atomics, while the status item, its image and the remembered notification subjects belong to
 * the GUI thread and have no lock. A notification makes a round trip: cleaned by the sender,
 * posted on the GUI thread, then answered through the handlers, which look its subject up again.
 */
#include "desktop/shell.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "common/boot_log.h"
#include "common/json.h"
#include "common/quoted.h"
#include "common/text.h"

namespace zorvane::desktop {
namespace {

// `stat` follows symbolic links, so a link to a file counts; a missing path or a folder gives
// false.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The value of `key` in a delivery record as text: a string as it is, nothing or null empty, any
// other value its JSON text.
std::string delivery_field(const Json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return json_line(*it);
}

}  // namespace

// Decoding comes first, so the loop sees only valid UTF-8 and can go byte by byte: the bytes of a
// multi-byte character are all 0x80 or above and pass unchanged. Each break gives its own blank,
// so "a\n\r\nb" becomes "a  b" with two.
std::string _normalize_notification_text(std::string_view raw) {
  const std::string text = text::decode_lossy(raw);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where `char` is signed, bytes from 0x80 up would be negative, fail the `>= 0x20` test and
    // take every non-ASCII character with them.
    const auto c = static_cast<unsigned char>(text[i]);
    // The pair is tested before the single CR; the other way round "\r\n" would give two blanks.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.push_back(' ');
      ++i;
    } else if (c == '\n' || c == '\r') {
      out.push_back(' ');
    } else if (c == '\t' || (c >= 0x20 && c != 0x7F)) {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// The JSON writer escapes quotes inside the texts, and the keys appear in the order they are set
// here.
std::string notification_delivery_text(std::string_view title, std::string_view subtitle, std::string_view message) {
  Json record = Json::object();
  record["title"] = std::string(title);
  record["subtitle"] = std::string(subtitle);
  record["message"] = std::string(message);
  return json_line(record);
}

// --- the shell

DesktopShell::DesktopShell(Desktop& desktop, std::string resource_dir, const Clock& clock, std::ostream& out)
    : desktop_(desktop),
      resource_dir_(std::move(resource_dir)),
      clock_(clock),
      out_(out),
      has_appkit_(desktop.available()),
      un_available_(has_appkit_ && desktop.notifications_available()),
      un_sound_available_(un_available_ && desktop.notification_sound_available()) {}

void DesktopShell::create_panel_window(const WindowOptions& options) {
  desktop_.create_window(options);
  // Raised only after `create_window` has returned, so that show, toggle and resize leave a window
  // alone that is still being made.
  window_created_.store(true);
  // Without a tray icon (a desktop without one) this is how a hidden panel comes back.
  contain("设置重新打开处理失败", [&] { desktop_.set_reopen_handler([this] { show_panel(); }); });
}

void DesktopShell::setup_statusbar_from_thread() {
  if (!has_appkit_) return;
  reaches_gui_thread_.store(true);
  const bool ran = contain("调度状态栏设置失败", [&] {
    desktop_.dispatch("doSetupStatusBar:", [this] { _do_setup_statusbar(); }, true);
  });
  // Tells of the dispatch alone: `_do_setup_statusbar` contains its own failures, so this line
  // also follows a set-up that went wrong inside.
  if (ran) out_ << "[Zorvane] ✅ 状态栏调度完成" << std::endl;
}

void DesktopShell::_do_setup_statusbar() {
  const bool created = contain("创建状态栏图标失败", [&] {
    desktop_.set_accessory_policy();
    desktop_.create_status_item();
    // Noted right after the creation, so that an item whose further set-up fails can still be
    // removed.
    status_item_ = true;
    status_icon_image_ = _load_statusbar_icon_image();
    if (desktop_.status_item_has_button()) {
      if (status_icon_image_) {
        // Contained on its own: an image the desktop refuses must not cost the title, the click
        // handlers and the notification set-up that follow in the same outer step.
        contain("setting the status image failed", [&] { desktop_.set_status_image(*status_icon_image_); });
      }
      desktop_.set_status_title("");
      desktop_.set_status_click_handler([this] { toggle_panel(); });
      desktop_.set_status_quit_handler([this] {
        // The Api is read when the user chooses Quit, not when the handler is set, so it may be
        // registered after the status bar; until then the choice does nothing.
        if (PanelApi* api = api_.load()) contain("quit from the status menu failed", [&] { api->quit_app(); });
      });
    }
    _setup_notification_center();
  });
  if (created) out_ << "[Zorvane] ✅ 状态栏图标已创建 (主线程)" << std::endl;
}

// Tries the icon file, then the application's own icon, which also serves when the file is there
// but cannot be loaded. Empty when neither works; the status item then shows symbols in its title
// instead.
std::optional<Image> DesktopShell::_load_statusbar_icon_image() {
  if (!has_appkit_) return std::nullopt;
  std::optional<Image> loaded;
  contain("加载状态栏图标失败", [&] {
    std::optional<Image> image;
    const std::string path = resource_dir_ + "/" + STATUS_ICON_FILE;
    if (is_regular_file(path)) image = desktop_.load_image(path);
    if (!image) image = desktop_.application_icon();
    if (!image) return;
    // On macOS a template image is drawn as a one-colour mask; false keeps the icon's own colours.
    image->is_template = false;
    image->width = STATUS_ICON_POINTS;
    image->height = STATUS_ICON_POINTS;
    loaded = std::move(image);
  });
  return loaded;
}

void DesktopShell::update_status_icon(long long alert_count) {
  contain("drawing the unseen count failed", [&] {
    const long long shown = _is_panel_visible_and_frontmost() ? 0 : std::max(0LL, alert_count);
    // Before the set-up, or without a desktop, there is no status item, so the direct call returns
    // at once and touches nothing that belongs to the GUI thread.
    if (!has_appkit_ || !reaches_gui_thread_.load()) {
      _do_update_status_icon(shown);
      return;
    }
    // Judged again on the GUI thread: a count computed before the panel was shown (a poll that
    // ran meanwhile) must not overwrite the 0 that showing it drew.
    desktop_.dispatch(
        "doSetStatusIcon: " + std::to_string(shown),
        [this, shown] { _do_update_status_icon(_is_panel_visible_and_frontmost() ? 0 : shown); }, false);
  });
}

// With an image the title is a blank and the count (3 gives " 3") or empty for 0; without one, a
// warning sign and the count, or a shield for 0. The image is set again at each draw.
void DesktopShell::_do_update_status_icon(long long count) {
  if (!status_item_) return;
  count = std::max(0LL, count);
  contain("drawing the unseen count failed", [&] {
    if (!desktop_.status_item_has_button()) return;
    if (status_icon_image_) {
      contain("setting the status image failed", [&] { desktop_.set_status_image(*status_icon_image_); });
      desktop_.set_status_title(count > 0 ? " " + std::to_string(count) : "");
    } else {
      desktop_.set_status_title(count > 0 ? "\u26A0\uFE0F" + std::to_string(count) : "\U0001F6E1\uFE0F");
    }
  });
}

// When the desktop cannot say whether it is active, the answer is false: the count is then drawn
// rather than hidden from a user who may not have seen it.
bool DesktopShell::_is_panel_visible_and_frontmost() const {
  if (!_window_visible.load()) return false;
  if (!has_appkit_) return true;
  bool active = false;
  contain("asking whether the application is in front failed", [&] { active = desktop_.is_active(); });
  return active;
}

// Each step is contained separately, so a failed activation still clears the count and draws the
// 0. Already on the GUI thread, it draws directly instead of queueing.
void DesktopShell::show_panel() {
  if (_app_quitting.load() || !window_created_.load()) return;
  contain("showing the panel window failed", [&] { desktop_.show_window(); });
  _window_visible.store(true);
  contain("activating the application failed", [&] { desktop_.activate_ignoring_other_apps(); });
  // The Api clears its counts at its next locked step; a poll may hold that lock for a while, and
  // the GUI thread must not wait for it. The icon shows the panel as seen right now.
  if (PanelApi* api = api_.load()) contain("clearing the unseen count failed", [&] { api->request_clear_unread(); });
  _do_update_status_icon(0);
}

void DesktopShell::toggle_panel() {
  if (_app_quitting.load() || !window_created_.load()) return;
  // A panel that is visible behind another application is brought forward, not hidden; only one
  // the user can see goes away.
  if (_is_panel_visible_and_frontmost()) {
    contain("hiding the panel window failed", [&] { desktop_.hide_window(); });
    _window_visible.store(false);
    return;
  }
  show_panel();
}

void DesktopShell::_do_remove_status_item() {
  if (!has_appkit_ || !status_item_) return;
  contain("移除状态栏图标失败", [&] { desktop_.remove_status_item(); });
  // Cleared even when the removal failed: later draws then leave the item alone, and no second
  // removal is tried.
  status_item_ = false;
}

void DesktopShell::remove_status_item_from_thread(bool wait_until_done) {
  if (!has_appkit_) return;
  contain("调度状态栏移除失败", [&] {
    if (!reaches_gui_thread_.load()) {
      _do_remove_status_item();
      return;
    }
    desktop_.dispatch("doRemoveStatusItem:", [this] { _do_remove_status_item(); }, wait_until_done);
  });
}

// True means that the toggle was handed over and has run, not that the panel changed: once
// quitting began, `toggle_panel` returns without effect and this still gives true.
bool DesktopShell::toggle_panel_from_thread() {
  if (!has_appkit_ || !reaches_gui_thread_.load()) return false;
  return contain("调度面板切换失败",
                 [&] { desktop_.dispatch("doTogglePanel:", [this] { toggle_panel(); }, true); });
}

void DesktopShell::request_resize(long long width, long long height) {
  // Checked before the casts, which would wrap: a width of 99999999999 would become 1215752191 and
  // look like a valid size.
  if (width < INT32_MIN || width > INT32_MAX || height < INT32_MIN || height > INT32_MAX) {
    _log("窗口调整失败: size out of range: " + std::to_string(width) + "," + std::to_string(height));
    return;
  }
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  if (!has_appkit_) {
    _do_resize_window(w, h);
    return;
  }
  desktop_.dispatch(
      "doResize: " + std::to_string(w) + "," + std::to_string(h), [this, w, h] { _do_resize_window(w, h); }, false);
}

void DesktopShell::_do_resize_window(int width, int height) {
  // Judged when the work runs, not when it was asked for, so a resize queued before the window was
  // created still applies if the window is there by then.
  if (!window_created_.load()) return;
  contain("窗口调整失败", [&] { desktop_.resize_window(width, height); });
}

// --- notifications

void DesktopShell::send_notification(std::string_view title, std::string_view subtitle, std::string_view message,
                                     std::vector<NotificationAction> actions, std::string subject) {
  const std::string clean_title = _normalize_notification_text(title);
  const std::string clean_subtitle = _normalize_notification_text(subtitle);
  const std::string clean_message = _normalize_notification_text(message);
  for (NotificationAction& action : actions) action.title = _normalize_notification_text(action.title);
  _log("send_notification: title=" + text::quoted_form(clean_title) +
       " subtitle=" + text::quoted_form(clean_subtitle));
  if (has_appkit_ && reaches_gui_thread_.load()) {
    // One text serves twice: as part of the diagnostic label and as the data the closure parses
    // back on the GUI thread.
    const std::string delivery = notification_delivery_text(clean_title, clean_subtitle, clean_message);
    const bool handed_over = contain("handing the notification to the GUI thread failed", [&] {
      desktop_.dispatch(
          "doDeliverNotification: " + delivery,
          [this, delivery, actions = std::move(actions), subject = std::move(subject)] {
            deliver_notification(delivery, actions, subject);
          },
          false);
    });
    if (handed_over) return;
  }
  _log("send_notification skipped: native notification unavailable");
}

void DesktopShell::deliver_notification(const std::optional<std::string>& delivery_text,
                                        const std::vector<NotificationAction>& actions, const std::string& subject) {
  Json record = Json::object();
  // Text that does not parse, or parses to something else such as `[1,2]`, leaves the empty
  // record, and a notification with empty texts is posted all the same.
  if (const auto parsed = json_parse(delivery_text.value_or("{}")); parsed && parsed->is_object()) record = *parsed;
  _do_send_native_notification(delivery_field(record, "title"), delivery_field(record, "subtitle"),
                               delivery_field(record, "message"), actions, subject);
}

bool DesktopShell::_do_send_native_notification(const std::string& title, const std::string& subtitle,
                                                const std::string& message,
                                                const std::vector<NotificationAction>& actions,
                                                const std::string& subject) {
  if (!un_available_) {
    _log("原生通知发送失败: UserNotifications unavailable");
    return false;
  }
  return contain("原生通知发送失败", [&] {
    NotificationRequest request;
    request.title = title;
    if (!subtitle.empty()) request.subtitle = subtitle;
    if (!message.empty()) request.body = message;
    request.default_sound = un_sound_available_;
    request.trigger_seconds = NOTIFICATION_TRIGGER_SECONDS;
    request.repeats = false;
    // Whole milliseconds: a clock at 1700000000.1234 gives 1700000000123. Two notifications within
    // one millisecond get the same number.
    const double millis = std::floor(clock_.now() * 1000.0);
    request.identifier = NOTIFICATION_ID_PREFIX + std::to_string(static_cast<long long>(millis));
    // An action names its notification by identifier: two with actions must not share one.
    if (!actions.empty()) {
      const std::string base = request.identifier;
      // Counts up from 2 until the name is free: if "zorvane-1700000000123" is remembered, the
      // next one with actions becomes "zorvane-1700000000123-2".
      for (int n = 2; action_subjects_.contains(request.identifier); ++n)
        request.identifier = base + "-" + std::to_string(n);
    }
    for (const NotificationAction& action : actions)
      request.actions.push_back({std::string(NOTIFICATION_ACTION_PREFIX) + action.identifier, action.title});
    desktop_.post_notification(request);
    // Remembered only after the post succeeded, so a refused notification takes no place. Map and
    // queue gain and lose the same identifiers; the 33rd entry drops the oldest from both.
    if (!actions.empty()) {
      action_subjects_[request.identifier] = subject;
      action_order_.push_back(request.identifier);
      while (action_order_.size() > NOTIFICATION_ACTION_MEMORY) {
        action_subjects_.erase(action_order_.front());
        action_order_.pop_front();
      }
    }
    _log("通知已提交: title=" + text::quoted_form(title) + " subtitle=" + text::quoted_form(subtitle));
  });
}

void DesktopShell::_setup_notification_center() {
  if (!un_available_) {
    _log("UserNotifications 不可用，通知将不可用");
    return;
  }
  const bool handled = contain("设置 UNUserNotificationCenter delegate 失败", [&] {
    NotificationHandlers handlers;
    handlers.will_present = [this](const std::function<void(int)>& complete) { will_present_notification(complete); };
    handlers.did_receive = [this](const std::optional<std::string>& identifier, const std::function<void()>& complete) {
      did_receive_notification_response(identifier, complete);
    };
    handlers.did_choose_action = [this](const std::string& identifier, const std::string& action) {
      did_choose_notification_action(identifier, action);
    };
    desktop_.set_notification_handlers(std::move(handlers));
  });
  // Without handlers no answer could come back, so permission is not asked for either.
  if (!handled) return;
  contain("请求通知权限失败", [&] {
    desktop_.request_authorization(un_auth_options());
    _log("已发起通知权限请求");
  });
}

void DesktopShell::will_present_notification(const std::function<void(int)>& complete) {
  if (!complete) return;
  // Options the centre refuses: the notification is still presented, plainly.
  if (contain("presenting a notification failed", [&] { complete(un_present_options()); })) return;
  contain("presenting a notification without options failed", [&] { complete(0); });
}

// The completion is called last and whatever failed before it; a response without an identifier
// skips only the forgetting and the removal.
void DesktopShell::did_receive_notification_response(const std::optional<std::string>& identifier,
                                                     const std::function<void()>& complete) {
  show_panel();
  if (identifier) {
    forget_action_subject(*identifier);
    contain("removing a delivered notification failed", [&] { desktop_.remove_delivered_notification(*identifier); });
  }
  if (complete) contain("completing a notification response failed", [&] { complete(); });
}

void DesktopShell::did_choose_notification_action(const std::string& identifier, const std::string& action) {
  const auto it = action_subjects_.find(identifier);
  // The desktop's own "default" fails the first test, a notification that was answered, clicked or
  // pushed out of memory the second.
  if (!action.starts_with(NOTIFICATION_ACTION_PREFIX) || it == action_subjects_.end()) {
    _log("notification action ignored: " + text::quoted_form(action) + " of " + text::quoted_form(identifier) +
         " (not one this panel offers)");
    return;
  }
  // Copied, because forgetting the entry makes `it` invalid. Forgetting comes before the Api call,
  // so a second button of the same notification finds nothing.
  const std::string subject = it->second;
  forget_action_subject(identifier);
  // Chosen once: the notification goes, and with it its other buttons.
  contain("removing a delivered notification failed", [&] { desktop_.remove_delivered_notification(identifier); });
  PanelApi* api = api_.load();
  if (api == nullptr) {
    _log("notification action ignored: no Api yet");
    return;
  }
  // "action:2" becomes "2", the identifier `send_notification` was given.
  const std::string chosen = action.substr(NOTIFICATION_ACTION_PREFIX.size());
  contain("handing a notification action to the Api failed", [&] { api->notification_action_chosen(subject, chosen); });
}

void DesktopShell::forget_action_subject(const std::string& identifier) {
  if (action_subjects_.erase(identifier) == 0) return;
  std::erase(action_order_, identifier);
}

}  // namespace zorvane::desktop
