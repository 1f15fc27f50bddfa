// The desktop shell of the panel application: the status item with the unseen count beside its
// icon, showing, hiding and resizing the panel window, native notifications, and the rule that
// every desktop operation runs on the GUI thread. Written once against desktop::Desktop.
//
// Other threads (the page's bridge calls, the GUI loop's start callback, the automation endpoint)
// reach the GUI thread by handing a closure to the desktop's `dispatch`. Each closure carries a
// label, the name the desktop's diagnostics give it (a GUI loop writes "GUI work failed: LABEL: ..."
// to the boot log): "doSetupStatusBar:", "doTogglePanel:", "doRemoveStatusItem:",
// "doSetStatusIcon: COUNT", "doDeliverNotification: JSON" and "doResize: W,H".
//
// Threads. Members marked "any thread" may be called from any thread; members marked "GUI thread"
// only on the desktop's GUI thread. The GUI thread never waits for the panel's `Api`: showing the
// panel only asks the Api to clear its unseen count (`PanelApi::request_clear_unread`), and a
// notification's chosen action is only handed over (`PanelApi::notification_action_chosen`). The
// waiting dispatches (status-bar setup, a toggle from another thread, a removal when asked to
// wait) are not issued while holding the Api lock, so that a poll never waits for the GUI thread.
// No failure of the shell reaches its caller (`request_resize` excepted, see there); each is
// written to the boot log through `contain`.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "desktop/desktop.h"

namespace zorvane::desktop {

// The part of the panel's `Api` that the shell calls.
class PanelApi {
 public:
  virtual ~PanelApi() = default;
  // Asks for the unseen count and the per-session tallies to drop to 0. Called on the GUI thread
  // when the panel is shown, and must never block it: a poll may hold the Api lock for a long
  // while. The Api applies the request before it next reads or changes the counts; the shell has
  // already drawn 0 on the icon.
  virtual void request_clear_unread() = 0;
  // Ends the application, as the page's Quit does; called on the GUI thread by the status item's
  // menu. Must not wait for the GUI thread.
  virtual bool quit_app() = 0;
  // The user chose the action `action` (an identifier the application gave) of a notification
  // sent with `subject` (DesktopShell::send_notification). Called on the GUI thread, which it must
  // not hold up: the work it stands for runs elsewhere.
  virtual void notification_action_chosen(const std::string& subject, const std::string& action) = 0;
};

// Where the status-bar icon is looked for, inside the resource folder.
inline constexpr const char* STATUS_ICON_FILE = "assets/app_icon.png";
inline constexpr double STATUS_ICON_POINTS = 18;
inline constexpr const char* NOTIFICATION_ID_PREFIX = "zorvane-";
inline constexpr double NOTIFICATION_TRIGGER_SECONDS = 1.0;
// The application's actions travel with this prefix, so that none is taken for the desktop's
// "default" (the click on the notification itself).
inline constexpr std::string_view NOTIFICATION_ACTION_PREFIX = "action:";
// How many notifications with actions are remembered for their answer; older ones' actions are
// ignored.
inline constexpr std::size_t NOTIFICATION_ACTION_MEMORY = 32;

// Line breaks to blanks (a CR LF pair to one blank), then the control characters other than the
// tab removed. Bytes that are not UTF-8 are dropped. Neither trimmed nor cut.
std::string _normalize_notification_text(std::string_view text);

// The JSON object {"title", "subtitle", "message"} on one line, ", " and ": " as separators,
// non-ASCII characters as they are.
std::string notification_delivery_text(std::string_view title, std::string_view subtitle, std::string_view message);

class DesktopShell {
 public:
  // `desktop` must outlive the shell and the shell every desktop callback; `resource_dir` is the
  // folder holding "assets/app_icon.png"; console lines go to `out`.
  DesktopShell(Desktop& desktop, std::string resource_dir, const Clock& clock = SystemClock::instance(),
               std::ostream& out = std::cout);
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  // Whether the desktop frameworks are there (HAS_APPKIT), and the notification framework with its
  // options (UN_AVAILABLE, UN_AUTH_OPTIONS 7 or 0, UN_PRESENT_OPTIONS 18 or 0). Fixed at start.
  bool has_appkit() const { return has_appkit_; }
  bool un_available() const { return un_available_; }
  int un_auth_options() const { return un_available_ ? kAuthorizeBadge | kAuthorizeSound | kAuthorizeAlert : 0; }
  int un_present_options() const { return un_available_ ? kPresentSound | kPresentBanner : 0; }

  // --- state
  // The panel window counts as visible from start (it is created shown); the closing handler and
  // quitting set it false, showing the panel true. Last write wins.
  std::atomic<bool> _window_visible{true};
  // Set once by quitting, never reset.
  std::atomic<bool> _app_quitting{false};
  // Registers the `Api` that showing the panel clears the unseen count of. Any thread.
  void set_api(PanelApi* api) { api_.store(api); }
  // GUI thread: creates the panel window; from then on the window exists for show, hide, resize,
  // and starting the application again shows it.
  void create_panel_window(const WindowOptions& options);
  bool has_window() const { return window_created_.load(); }
  bool has_status_item() const { return status_item_; }  // GUI thread
  const std::optional<Image>& status_icon_image() const { return status_icon_image_; }  // GUI thread
  // Whether the status bar's set-up was handed to the GUI thread: from then on the shell's work
  // from other threads goes there through `dispatch`; before, there is no status item to draw on.
  bool reaches_gui_thread() const { return reaches_gui_thread_.load(); }

  // --- any thread
  // Sets the status bar up on the GUI thread and waits until that has run.
  void setup_statusbar_from_thread();
  // Toggles the panel on the GUI thread and waits; false without a desktop, before the status bar
  // was set up, or when the work could not be handed over.
  bool toggle_panel_from_thread();
  // Removes the status item on the GUI thread, waiting only when told to.
  void remove_status_item_from_thread(bool wait_until_done = true);
  // Draws the unseen count beside the icon (0 while the panel is in front, judged again when the
  // GUI thread draws). Never waits.
  void update_status_icon(long long alert_count);
  // Posts a native notification through the GUI thread. Never waits. `actions` become its buttons
  // (their titles cleaned like the texts); choosing one reaches the Api's
  // `notification_action_chosen` with `subject` and the action's identifier as given here.
  void send_notification(std::string_view title, std::string_view subtitle, std::string_view message,
                         std::vector<NotificationAction> actions = {}, std::string subject = "");
  // Resizes the panel window on the GUI thread without waiting; without a desktop, directly (there
  // is no window then). A size outside int's range is refused with a boot-log line. Throws
  // desktop::Error when the work cannot be handed over, for the caller to report.
  void request_resize(long long width, long long height);
  // Whether the panel window is visible and the application in front.
  bool _is_panel_visible_and_frontmost() const;

  // --- GUI thread
  void _do_setup_statusbar();
  std::optional<Image> _load_statusbar_icon_image();
  // A negative count draws 0.
  void _do_update_status_icon(long long count);
  void _do_remove_status_item();
  void _do_resize_window(int width, int height);
  // Shows the panel, brings the application to the front, draws 0 on the icon at once and asks
  // the Api to clear its unseen counts (without waiting for its lock). Nothing once quitting began
  // or before the window exists.
  void show_panel();
  // Hides the panel when it is visible and in front, else shows it.
  void toggle_panel();
  void _setup_notification_center();
  // A notification with actions gets an identifier no remembered one has, and its subject is
  // remembered under it.
  bool _do_send_native_notification(const std::string& title, const std::string& subtitle, const std::string& message,
                                    const std::vector<NotificationAction>& actions = {},
                                    const std::string& subject = "");
  // Posts the notification of a delivery text (notification_delivery_text; absent: "{}").
  void deliver_notification(const std::optional<std::string>& delivery_text,
                            const std::vector<NotificationAction>& actions = {}, const std::string& subject = "");
  // The notification centre's calls.
  void will_present_notification(const std::function<void(int)>& complete);
  void did_receive_notification_response(const std::optional<std::string>& identifier,
                                         const std::function<void()>& complete);
  // Removes the notification and hands its subject and the action, without the prefix, to the Api.
  // An action of a notification not remembered (an old one, or none this shell sent) does nothing
  // but a boot-log line.
  void did_choose_notification_action(const std::string& identifier, const std::string& action);

 private:
  void forget_action_subject(const std::string& identifier);

  Desktop& desktop_;
  const std::string resource_dir_;
  const Clock& clock_;
  std::ostream& out_;
  const bool has_appkit_;
  const bool un_available_;
  const bool un_sound_available_;

  std::atomic<PanelApi*> api_{nullptr};
  std::atomic<bool> window_created_{false};
  std::atomic<bool> reaches_gui_thread_{false};
  // GUI thread only.
  bool status_item_ = false;
  std::optional<Image> status_icon_image_;
  // The subjects of the notifications with actions, by identifier, and the identifiers oldest first.
  std::map<std::string, std::string> action_subjects_;
  std::deque<std::string> action_order_;
};

}  // namespace zorvane::desktop
