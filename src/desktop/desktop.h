// The desktop layer: everything the panel application asks of the desktop, as one small interface.
// The shell logic (status item, panel window, notifications) is written once against it; each
// platform has a backend: `FakeDesktop` for tests, `HeadlessDesktop` where there is no desktop,
// and the toolkit backends.
//
// Threads. The desktop's objects belong to its GUI thread. `dispatch` may be called from any
// thread and is how other threads reach the GUI thread; `is_active` may be called from any thread;
// `available`, `notifications_available` and `notification_sound_available` are fixed at start and
// may be read anywhere. Every other operation is for the GUI thread only.
//
// Failures. An operation that fails throws `desktop::Error`, whose message is what the shell
// writes to the boot log. Callers decide what a failure means; the shell contains them all.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvane::desktop {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An image as the desktop will draw it. `path` is a PNG file; an empty path is the application's
// own icon.
struct Image {
  std::string path;
  bool is_template = true;  // template images are drawn in the menu bar's colour
  double width = 0;         // points; 0 keeps the image's own size
  double height = 0;
  bool operator==(const Image&) const = default;
};

// The panel window: a web view showing `url`.
struct WindowOptions {
  std::string title;
  std::string url;
  int width = 0;
  int height = 0;
  bool resizable = true;
  std::string background_color;  // "#RRGGBB"
  // Asked when the user closes the window; false keeps it open. Runs on the GUI thread.
  std::function<bool()> on_closing;
};

// Authorisation options of the notification centre.
inline constexpr int kAuthorizeBadge = 1;
inline constexpr int kAuthorizeSound = 2;
inline constexpr int kAuthorizeAlert = 4;
// Presentation options for a notification that arrives while the application is in front.
inline constexpr int kPresentSound = 2;
inline constexpr int kPresentBanner = 16;

// A button of a notification besides its default action (the click on the notification itself).
struct NotificationAction {
  std::string identifier;  // reported back when chosen; never "default"
  std::string title;       // the button's text
  bool operator==(const NotificationAction&) const = default;
};

struct NotificationRequest {
  std::string identifier;
  std::string title;                    // always set, also when empty
  std::optional<std::string> subtitle;  // absent: no subtitle line
  std::optional<std::string> body;      // absent: no body
  bool default_sound = false;
  double trigger_seconds = 1.0;  // delivered this long after posting
  bool repeats = false;
  // Buttons in this order, where the notification centre shows buttons; else none are shown.
  std::vector<NotificationAction> actions{};
  bool operator==(const NotificationRequest&) const = default;
};

// The notification centre's calls into the application; all run on the GUI thread.
struct NotificationHandlers {
  // A notification is about to be shown while the application runs. `complete` (possibly empty)
  // takes the presentation options; it may throw `Error`.
  std::function<void(const std::function<void(int)>& complete)> will_present;
  // The user clicked a notification. `identifier` is the request's identifier when the response
  // carries the notification; `complete` (possibly empty) must be called once.
  std::function<void(const std::optional<std::string>& identifier, const std::function<void()>& complete)>
      did_receive;
  // The user chose one of a notification's actions: the request's identifier and the action's.
  std::function<void(const std::string& identifier, const std::string& action)> did_choose_action;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Whether there is a desktop at all. False: every operation below does nothing or reports false.
  virtual bool available() const = 0;

  // --- GUI thread and loop
  // Runs `work` on the GUI thread; `label` names it (the message it stands for) for diagnostics.
  // With `wait`, returns after `work` has run; called on the GUI thread itself, that runs it at
  // once. Throws `Error` when the work cannot be handed over (the loop has ended).
  virtual void dispatch(const std::string& label, std::function<void()> work, bool wait) = 0;
  // Runs the GUI loop on the calling thread until `quit`. Once the loop runs, `on_started` is
  // called once on a worker thread of its own.
  virtual void run(std::function<void()> on_started) = 0;
  // Ends the loop; any thread.
  virtual void quit() = 0;

  // --- the application
  // No Dock icon and no menu of its own: the application lives in the status bar.
  virtual void set_accessory_policy() = 0;
  // Whether this application is the active (frontmost) one. Any thread.
  virtual bool is_active() const = 0;
  virtual void activate_ignoring_other_apps() = 0;
  // The user started the application again while it runs (a second start, its launcher clicked);
  // `on_reopen` runs on the GUI thread. A desktop that cannot tell keeps it unused.
  virtual void set_reopen_handler(std::function<void()> on_reopen) = 0;
  // An image read from a PNG file; nothing when the file is missing or unreadable.
  virtual std::optional<Image> load_image(const std::string& png_path) = 0;
  // The application's own icon, when it has one.
  virtual std::optional<Image> application_icon() = 0;

  // --- the status item (at most one)
  virtual void create_status_item() = 0;
  virtual bool status_item_has_button() const = 0;
  virtual void set_status_image(const Image& image) = 0;
  virtual void set_status_title(const std::string& title) = 0;
  // `on_click` runs on the GUI thread.
  virtual void set_status_click_handler(std::function<void()> on_click) = 0;
  // Where a status item carries a menu of its own (a tray icon's menu), the menu's quit entry runs
  // `on_quit` on the GUI thread; a status item without a menu keeps it unused.
  virtual void set_status_quit_handler(std::function<void()> on_quit) = 0;
  virtual void remove_status_item() = 0;

  // --- the panel window (at most one)
  virtual void create_window(const WindowOptions& options) = 0;
  virtual void show_window() = 0;
  virtual void hide_window() = 0;
  virtual void resize_window(int width, int height) = 0;
  virtual void destroy_window() = 0;

  // --- the notification centre
  // Whether native notifications can be posted; fixed at start.
  virtual bool notifications_available() const = 0;
  // Whether the default notification sound exists; without it notifications are silent.
  virtual bool notification_sound_available() const = 0;
  virtual void set_notification_handlers(NotificationHandlers handlers) = 0;
  // Asks the user's permission; the answer is not reported.
  virtual void request_authorization(int options) = 0;
  virtual void post_notification(const NotificationRequest& request) = 0;
  virtual void remove_delivered_notification(const std::string& identifier) = 0;
};

}  // namespace zorvane::desktop
