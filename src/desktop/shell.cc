#include "desktop/shell.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <utility>

#include "common/boot_log.h"
#include "common/json.h"
#include "common/quoted.h"
#include "common/text.h"

namespace zorvane::desktop {
namespace {

std::string error_text(const std::exception& e) { return e.what(); }

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string label_of(Selector selector, const std::optional<std::string>& object) {
  std::string label(selector_name(selector));
  if (object) label += " " + *object;
  return label;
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

std::string_view selector_name(Selector selector) {
  switch (selector) {
    case Selector::kStatusBarClicked:
      return "statusBarClicked:";
    case Selector::kDoTogglePanel:
      return "doTogglePanel:";
    case Selector::kDoShowPanel:
      return "doShowPanel:";
    case Selector::kDoSetupStatusBar:
      return "doSetupStatusBar:";
    case Selector::kDoSetStatusIcon:
      return "doSetStatusIcon:";
    case Selector::kDoRemoveStatusItem:
      return "doRemoveStatusItem:";
    case Selector::kDoDeliverNotification:
      return "doDeliverNotification:";
    case Selector::kDoResize:
      return "doResize:";
  }
  return "";
}

std::string _normalize_notification_text(std::string_view raw) {
  const std::string text = text::decode_lossy(raw);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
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

std::string notification_delivery_text(std::string_view title, std::string_view subtitle, std::string_view message) {
  Json record = Json::object();
  record["title"] = std::string(title);
  record["subtitle"] = std::string(subtitle);
  record["message"] = std::string(message);
  return json_line(record);
}

// --- delegates

void StatusBarDelegate::perform_on_main_thread(Selector selector, std::optional<std::string> object,
                                               bool wait_until_done) {
  const std::string label = label_of(selector, object);
  shell_.desktop_.dispatch(
      label,
      [shell = &shell_, selector, object = std::move(object)] { StatusBarDelegate(*shell).receive(selector, object); },
      wait_until_done);
}

void StatusBarDelegate::receive(Selector selector, const std::optional<std::string>& object) {
  switch (selector) {
    case Selector::kStatusBarClicked:
    case Selector::kDoTogglePanel:
      shell_.toggle_panel();
      return;
    case Selector::kDoShowPanel:
      shell_.show_panel();
      return;
    case Selector::kDoSetupStatusBar:
      shell_._do_setup_statusbar();
      return;
    case Selector::kDoSetStatusIcon:
      shell_._do_update_status_icon(object.value_or(""));
      return;
    case Selector::kDoRemoveStatusItem:
      shell_._do_remove_status_item();
      return;
    case Selector::kDoDeliverNotification:
      shell_.deliver_notification(object);
      return;
    case Selector::kDoResize:
      return;  // a message of the resize delegate
  }
}

void ResizeDelegate::perform_on_main_thread(std::string size_text) {
  const std::string label = label_of(Selector::kDoResize, size_text);
  shell_.desktop_.dispatch(
      label, [shell = &shell_, text = std::move(size_text)] { ResizeDelegate(*shell).do_resize(text); }, false);
}

void ResizeDelegate::do_resize(const std::optional<std::string>& size_text) {
  const std::string text = size_text.value_or("");
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos) {
    _log("窗口调整失败: size text without a comma: " + text::quoted_form(text));
    return;
  }
  const auto width = text::parse_integer(std::string_view(text).substr(0, comma));
  const auto height = text::parse_integer(std::string_view(text).substr(comma + 1));
  if (!width || !height) {
    _log("窗口调整失败: not a whole number in " + text::quoted_form(text));
    return;
  }
  if (*width < INT32_MIN || *width > INT32_MAX || *height < INT32_MIN || *height > INT32_MAX) {
    _log("窗口调整失败: size out of range in " + text::quoted_form(text));
    return;
  }
  shell_._do_resize_window(static_cast<int>(*width), static_cast<int>(*height));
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
  window_created_.store(true);
  // Without a tray icon (a desktop without one) this is how a hidden panel comes back.
  try {
    desktop_.set_reopen_handler([this] { show_panel(); });
  } catch (const std::exception& e) {
    _log("设置重新打开处理失败: " + error_text(e));
  }
}

void DesktopShell::setup_statusbar_from_thread() {
  if (!has_appkit_) return;
  StatusBarDelegate* delegate = nullptr;
  {
    std::lock_guard lock(delegates_mutex_);
    sb_delegates_.push_back(std::make_unique<StatusBarDelegate>(*this));
    delegate = sb_delegates_.back().get();
  }
  sb_delegate_.store(delegate);
  try {
    delegate->perform_on_main_thread(Selector::kDoSetupStatusBar, std::nullopt, true);
  } catch (const std::exception& e) {
    _log("调度状态栏设置失败: " + error_text(e));
    return;
  }
  out_ << "[Zorvane] ✅ 状态栏调度完成" << std::endl;
}

void DesktopShell::_do_setup_statusbar() {
  try {
    desktop_.set_accessory_policy();
    desktop_.create_status_item();
    status_item_ = true;
    status_icon_image_ = _load_statusbar_icon_image();
    if (desktop_.status_item_has_button()) {
      if (status_icon_image_) {
        try {
          desktop_.set_status_image(*status_icon_image_);
        } catch (const std::exception&) {
        }
      }
      desktop_.set_status_title("");
      desktop_.set_status_click_handler([this] {
        if (StatusBarDelegate* delegate = sb_delegate_.load()) delegate->receive(Selector::kStatusBarClicked, std::nullopt);
      });
      desktop_.set_status_quit_handler([this] {
        if (PanelApi* api = api_.load()) {
          try {
            api->quit_app();
          } catch (const std::exception& e) {
            _log("quit from the status menu failed: " + error_text(e));
          }
        }
      });
    }
    _setup_notification_center();
  } catch (const std::exception& e) {
    _log("创建状态栏图标失败: " + error_text(e));
    return;
  }
  out_ << "[Zorvane] ✅ 状态栏图标已创建 (主线程)" << std::endl;
}

std::optional<Image> DesktopShell::_load_statusbar_icon_image() {
  if (!has_appkit_) return std::nullopt;
  try {
    std::optional<Image> image;
    const std::string path = resource_dir_ + "/" + STATUS_ICON_FILE;
    if (is_regular_file(path)) image = desktop_.load_image(path);
    if (!image) image = desktop_.application_icon();
    if (!image) return std::nullopt;
    image->is_template = false;
    image->width = STATUS_ICON_POINTS;
    image->height = STATUS_ICON_POINTS;
    return image;
  } catch (const std::exception& e) {
    _log("加载状态栏图标失败: " + error_text(e));
    return std::nullopt;
  }
}

void DesktopShell::update_status_icon(long long alert_count) {
  try {
    const long long shown = _is_panel_visible_and_frontmost() ? 0 : std::max(0LL, alert_count);
    StatusBarDelegate* delegate = sb_delegate_.load();
    if (has_appkit_ && delegate != nullptr) {
      delegate->perform_on_main_thread(Selector::kDoSetStatusIcon, std::to_string(shown), false);
    } else {
      _do_update_status_icon(std::to_string(shown));
    }
  } catch (const std::exception&) {
  }
}

void DesktopShell::_do_update_status_icon(std::string_view count_text) {
  if (!status_item_) return;
  long long count = 0;
  if (const auto parsed = text::parse_integer(count_text)) count = std::max(0LL, *parsed);
  try {
    if (!desktop_.status_item_has_button()) return;
    if (status_icon_image_) {
      try {
        desktop_.set_status_image(*status_icon_image_);
      } catch (const std::exception&) {
      }
      desktop_.set_status_title(count > 0 ? " " + std::to_string(count) : "");
    } else {
      desktop_.set_status_title(count > 0 ? "\u26A0\uFE0F" + std::to_string(count) : "\U0001F6E1\uFE0F");
    }
  } catch (const std::exception&) {
  }
}

bool DesktopShell::_is_panel_visible_and_frontmost() const {
  try {
    if (!_window_visible.load()) return false;
    if (has_appkit_) return desktop_.is_active();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void DesktopShell::show_panel() {
  if (_app_quitting.load() || !window_created_.load()) return;
  try {
    desktop_.show_window();
  } catch (const std::exception&) {
  }
  _window_visible.store(true);
  try {
    desktop_.activate_ignoring_other_apps();
  } catch (const std::exception&) {
  }
  if (PanelApi* api = api_.load()) {
    try {
      api->clear_unread_notifications();
    } catch (const std::exception&) {
    }
  }
}

void DesktopShell::toggle_panel() {
  if (_app_quitting.load() || !window_created_.load()) return;
  if (_is_panel_visible_and_frontmost()) {
    try {
      desktop_.hide_window();
    } catch (const std::exception&) {
    }
    _window_visible.store(false);
    return;
  }
  show_panel();
}

void DesktopShell::_do_remove_status_item() {
  if (!has_appkit_ || !status_item_) return;
  try {
    desktop_.remove_status_item();
  } catch (const std::exception& e) {
    _log("移除状态栏图标失败: " + error_text(e));
  }
  status_item_ = false;
}

void DesktopShell::remove_status_item_from_thread(bool wait_until_done) {
  if (!has_appkit_) return;
  try {
    if (StatusBarDelegate* delegate = sb_delegate_.load()) {
      delegate->perform_on_main_thread(Selector::kDoRemoveStatusItem, std::nullopt, wait_until_done);
    } else {
      _do_remove_status_item();
    }
  } catch (const std::exception& e) {
    _log("调度状态栏移除失败: " + error_text(e));
  }
}

bool DesktopShell::toggle_panel_from_thread() {
  StatusBarDelegate* delegate = sb_delegate_.load();
  if (!has_appkit_ || delegate == nullptr) return false;
  try {
    delegate->perform_on_main_thread(Selector::kDoTogglePanel, std::nullopt, true);
  } catch (const std::exception& e) {
    _log("调度面板切换失败: " + error_text(e));
    return false;
  }
  return true;
}

void DesktopShell::setup_resize_delegate() {
  if (!has_appkit_) return;
  std::lock_guard lock(delegates_mutex_);
  if (!resize_delegate_storage_) {
    resize_delegate_storage_ = std::make_unique<ResizeDelegate>(*this);
    resize_delegate_.store(resize_delegate_storage_.get());
  }
}

void DesktopShell::request_resize(long long width, long long height) {
  setup_resize_delegate();
  if (ResizeDelegate* delegate = resize_delegate_.load()) {
    delegate->perform_on_main_thread(std::to_string(width) + "," + std::to_string(height));
    return;
  }
  if (width >= INT32_MIN && width <= INT32_MAX && height >= INT32_MIN && height <= INT32_MAX) {
    _do_resize_window(static_cast<int>(width), static_cast<int>(height));
  }
}

void DesktopShell::_do_resize_window(int width, int height) {
  if (!window_created_.load()) return;
  try {
    desktop_.resize_window(width, height);
  } catch (const std::exception& e) {
    _log("窗口调整失败: " + error_text(e));
  }
}

// --- notifications

void DesktopShell::send_notification(std::string_view title, std::string_view subtitle, std::string_view message) {
  const std::string clean_title = _normalize_notification_text(title);
  const std::string clean_subtitle = _normalize_notification_text(subtitle);
  const std::string clean_message = _normalize_notification_text(message);
  _log("send_notification: title=" + text::quoted_form(clean_title) +
       " subtitle=" + text::quoted_form(clean_subtitle));
  StatusBarDelegate* delegate = sb_delegate_.load();
  if (has_appkit_ && delegate != nullptr) {
    try {
      delegate->perform_on_main_thread(Selector::kDoDeliverNotification,
                                       notification_delivery_text(clean_title, clean_subtitle, clean_message), false);
      return;
    } catch (const std::exception&) {
    }
  }
  _log("send_notification skipped: native notification unavailable");
}

void DesktopShell::deliver_notification(const std::optional<std::string>& delivery_text) {
  Json record = Json::object();
  if (const auto parsed = json_parse(delivery_text.value_or("{}")); parsed && parsed->is_object()) record = *parsed;
  _do_send_native_notification(delivery_field(record, "title"), delivery_field(record, "subtitle"),
                               delivery_field(record, "message"));
}

bool DesktopShell::_do_send_native_notification(const std::string& title, const std::string& subtitle,
                                                const std::string& message) {
  if (!un_available_) {
    _log("原生通知发送失败: UserNotifications unavailable");
    return false;
  }
  try {
    NotificationRequest request;
    request.title = title;
    if (!subtitle.empty()) request.subtitle = subtitle;
    if (!message.empty()) request.body = message;
    request.default_sound = un_sound_available_;
    request.trigger_seconds = NOTIFICATION_TRIGGER_SECONDS;
    request.repeats = false;
    const double millis = std::floor(clock_.now() * 1000.0);
    request.identifier = NOTIFICATION_ID_PREFIX + std::to_string(static_cast<long long>(millis));
    desktop_.post_notification(request);
    _log("通知已提交: title=" + text::quoted_form(title) + " subtitle=" + text::quoted_form(subtitle));
    return true;
  } catch (const std::exception& e) {
    _log("原生通知发送失败: " + error_text(e));
    return false;
  }
}

void DesktopShell::_setup_notification_center() {
  if (!un_available_) {
    _log("UserNotifications 不可用，通知将不可用");
    return;
  }
  try {
    NotificationHandlers handlers;
    handlers.will_present = [this](const std::function<void(int)>& complete) { will_present_notification(complete); };
    handlers.did_receive = [this](const std::optional<std::string>& identifier, const std::function<void()>& complete) {
      did_receive_notification_response(identifier, complete);
    };
    desktop_.set_notification_handlers(std::move(handlers));
  } catch (const std::exception& e) {
    _log("设置 UNUserNotificationCenter delegate 失败: " + error_text(e));
    return;
  }
  try {
    desktop_.request_authorization(un_auth_options());
    _log("已发起通知权限请求");
  } catch (const std::exception& e) {
    _log("请求通知权限失败: " + error_text(e));
  }
}

void DesktopShell::will_present_notification(const std::function<void(int)>& complete) {
  if (!complete) return;
  try {
    complete(un_present_options());
  } catch (const std::exception&) {
    try {
      complete(0);
    } catch (const std::exception&) {
    }
  }
}

void DesktopShell::did_receive_notification_response(const std::optional<std::string>& identifier,
                                                     const std::function<void()>& complete) {
  try {
    show_panel();
  } catch (const std::exception&) {
  }
  if (identifier) {
    try {
      desktop_.remove_delivered_notification(*identifier);
    } catch (const std::exception&) {
    }
  }
  if (complete) {
    try {
      complete();
    } catch (const std::exception&) {
    }
  }
}

}  // namespace zorvane::desktop
