#include "desktop/gtk_desktop.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/boot_log.h"

namespace zorvane::desktop {
namespace {

// The tray protocol's registry: tray icons appear only where something on the session bus owns it.
constexpr const char* kTrayWatcher = "org.kde.StatusNotifierWatcher";
// The freedesktop sound theme's name for an incoming message.
constexpr const char* kNotificationSound = "message-new-instant";
constexpr const char* kIndicatorId = "zorvane";
// The running panel's own name on the session bus: a second start asks it to show its window.
constexpr const char* kPanelBusName = "org.zorvane.Panel";
constexpr const char* kPanelObjectPath = "/org/zorvane/Panel";
constexpr const char* kPanelInterface = "org.zorvane.Panel";
constexpr const char* kPanelIntrospection =
    "<node><interface name='org.zorvane.Panel'><method name='Show'/></interface></node>";

// What the loop and the threads that hand work to it share; outlives the desktop while work that
// was handed over is still queued.
struct LoopState {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;           // the loop has returned, or will never run: queued work never runs
  bool quit_requested = false;  // guarded by mutex, like `ended`
  std::atomic<bool> running{false};  // this desktop's loop is the one running
};

struct Work {
  std::string label;
  std::function<void()> fn;
  std::shared_ptr<LoopState> loop;
  bool done = false;  // guarded by loop->mutex
};

gboolean run_work(gpointer data) {
  const std::shared_ptr<Work>& work = *static_cast<std::shared_ptr<Work>*>(data);
  {
    // Work left over from a loop that has ended (its waiter was told so) belongs to no one now:
    // what it refers to may be gone, and a later loop must not run it.
    std::lock_guard lock(work->loop->mutex);
    if (work->loop->ended) return G_SOURCE_REMOVE;
  }
  // An exception must not cross GLib's C frames.
  contain("GUI work failed: " + work->label, work->fn);
  {
    std::lock_guard lock(work->loop->mutex);
    work->done = true;
  }
  work->loop->changed.notify_all();
  return G_SOURCE_REMOVE;
}

void free_work(gpointer data) { delete static_cast<std::shared_ptr<Work>*>(data); }

// A quit that arrives after its own loop has ended must not end a later one.
gboolean quit_loop(gpointer data) {
  const std::shared_ptr<LoopState>& loop = *static_cast<std::shared_ptr<LoopState>*>(data);
  if (loop->running.load() && gtk_main_level() > 0) gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void free_loop(gpointer data) { delete static_cast<std::shared_ptr<LoopState>*>(data); }

std::string error_message(GError* error) {
  std::string message = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return message;
}

// "scheme://host:port/" of a page address: the only place the panel window may go.
std::string origin_of(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  const std::size_t path = url.find('/', scheme + 3);
  return path == std::string::npos ? url + "/" : url.substr(0, path + 1);
}

bool tray_watcher_present() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    _log("tray: no session bus: " + error_message(error));
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", kTrayWatcher), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    _log("tray: cannot ask the session bus: " + error_message(error));
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

class GtkDesktop final : public Desktop {
 public:
  explicit GtkDesktop(std::string application_icon_png);
  ~GtkDesktop() override;
  GtkDesktop(const GtkDesktop&) = delete;
  GtkDesktop& operator=(const GtkDesktop&) = delete;

  bool available() const override { return true; }
  void dispatch(const std::string& label, std::function<void()> work, bool wait) override;
  void run(std::function<void()> on_started) override;
  void quit() override;
  // Linux has no Dock: the window stays in the task bar, where it is reachable without a tray.
  void set_accessory_policy() override {}
  bool is_active() const override { return active_.load(); }
  void activate_ignoring_other_apps() override;
  void set_reopen_handler(std::function<void()> on_reopen) override { on_reopen_ = std::move(on_reopen); }
  std::optional<Image> load_image(const std::string& png_path) override;
  std::optional<Image> application_icon() override;
  void create_status_item() override;
  bool status_item_has_button() const override { return indicator_ != nullptr; }
  void set_status_image(const Image& image) override;
  void set_status_title(const std::string& title) override;
  void set_status_click_handler(std::function<void()> on_click) override { on_click_ = std::move(on_click); }
  void set_status_quit_handler(std::function<void()> on_quit) override { on_quit_ = std::move(on_quit); }
  void remove_status_item() override;
  void create_window(const WindowOptions& options) override;
  void show_window() override;
  void hide_window() override;
  void resize_window(int width, int height) override;
  void destroy_window() override;
  bool notifications_available() const override { return notify_ready_; }
  bool notification_sound_available() const override { return event_sounds_; }
  void set_notification_handlers(NotificationHandlers handlers) override { handlers_ = std::move(handlers); }
  // Linux asks no permission to notify.
  void request_authorization(int) override {}
  void post_notification(const NotificationRequest& request) override;
  void remove_delivered_notification(const std::string& identifier) override;

 private:
  struct NoticeAction {
    GtkDesktop* desktop;
    std::string identifier;
  };

  bool on_gui_thread() const { return std::this_thread::get_id() == gui_thread_; }
  void require_gui_thread(const char* op) const;
  // Whether the notification server lists `capability` ("body-markup", "actions"); asked once.
  bool server_can(const char* capability);
  void forget_notification(NotifyNotification* notification);
  void claim_bus_name();
  void release_bus_name();

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_active_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_toggle_item(GtkMenuItem*, gpointer self);
  static void on_quit_item(GtkMenuItem*, gpointer self);
  static void on_notification_action(NotifyNotification*, char* action, gpointer data);
  static void on_notification_closed(NotifyNotification* notification, gpointer self);
  static void on_panel_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                              GVariant*, GDBusMethodInvocation* invocation, gpointer self);

  const std::thread::id gui_thread_ = std::this_thread::get_id();
  const std::string application_icon_png_;
  const bool notify_ready_;
  const bool event_sounds_;
  std::shared_ptr<LoopState> loop_ = std::make_shared<LoopState>();
  std::atomic<bool> active_{false};  // the panel window has the keyboard focus
  std::thread starter_;              // the start callback's worker

  // GUI thread only.
  GtkWidget* window_ = nullptr;
  std::string page_origin_;
  std::function<bool()> on_closing_;
  std::function<void()> on_reopen_;
  GDBusConnection* bus_ = nullptr;
  guint bus_object_ = 0;
  guint bus_name_ = 0;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::function<void()> on_click_;
  std::function<void()> on_quit_;
  bool tray_checked_ = false;
  NotificationHandlers handlers_;
  std::optional<std::vector<std::string>> server_caps_;
  std::multimap<std::string, NotifyNotification*> shown_;  // each holds one reference
};

bool read_event_sounds() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean enabled = FALSE;
  g_object_get(settings, "gtk-enable-event-sounds", &enabled, nullptr);
  return enabled != FALSE;
}

GtkDesktop::GtkDesktop(std::string application_icon_png)
    : application_icon_png_(std::move(application_icon_png)),
      notify_ready_(notify_init("Zorvane") != FALSE),
      event_sounds_(read_event_sounds()) {
  if (!application_icon_png_.empty()) {
    GError* error = nullptr;
    if (!gtk_window_set_default_icon_from_file(application_icon_png_.c_str(), &error))
      _log("窗口图标加载失败: " + error_message(error));
  }
  claim_bus_name();
}

GtkDesktop::~GtkDesktop() {
  {
    std::lock_guard lock(loop_->mutex);
    loop_->ended = true;
  }
  loop_->changed.notify_all();
  if (starter_.joinable()) starter_.join();
  for (auto& [identifier, notification] : shown_) {
    g_signal_handlers_disconnect_by_data(notification, this);
    g_object_unref(notification);
  }
  shown_.clear();
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (menu_ != nullptr) gtk_widget_destroy(menu_);
  if (window_ != nullptr) gtk_widget_destroy(window_);
  release_bus_name();
  if (notify_ready_) notify_uninit();
}

void GtkDesktop::claim_bus_name() {
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus_ == nullptr) {
    _log("no session bus, a second start cannot reach this panel: " + error_message(error));
    return;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPanelIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_panel_method, nullptr, nullptr, {}};
  bus_object_ = g_dbus_connection_register_object(bus_, kPanelObjectPath, node->interfaces[0], &vtable, this,
                                                  nullptr, &error);
  g_dbus_node_info_unref(node);
  if (bus_object_ == 0) {
    _log("cannot offer " + std::string(kPanelObjectPath) + ": " + error_message(error));
    return;
  }
  bus_name_ = g_bus_own_name_on_connection(bus_, kPanelBusName, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                           nullptr, nullptr);
}

void GtkDesktop::release_bus_name() {
  if (bus_name_ != 0) g_bus_unown_name(bus_name_);
  if (bus_object_ != 0) g_dbus_connection_unregister_object(bus_, bus_object_);
  if (bus_ != nullptr) g_object_unref(bus_);
  bus_name_ = bus_object_ = 0;
  bus_ = nullptr;
}

void GtkDesktop::on_panel_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                 GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
  auto* desktop = static_cast<GtkDesktop*>(self);
  if (g_strcmp0(method, "Show") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               "unknown method");
    return;
  }
  if (desktop->on_reopen_) contain("重新打开处理失败", desktop->on_reopen_);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void GtkDesktop::require_gui_thread(const char* op) const {
  if (!on_gui_thread()) throw Error(std::string(op) + " called off the GUI thread");
}

void GtkDesktop::dispatch(const std::string& label, std::function<void()> work, bool wait) {
  {
    std::lock_guard lock(loop_->mutex);
    if (loop_->ended) throw Error("the GUI loop has ended: " + label + " not run");
  }
  // Waiting for the GUI thread on the GUI thread would wait for itself.
  if (wait && on_gui_thread()) {
    work();
    return;
  }
  auto item = std::make_shared<Work>();
  item->label = label;
  item->fn = std::move(work);
  item->loop = loop_;
  // GLib's idle queue is safe to add to from any thread; the default context is the loop's.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_work, new std::shared_ptr<Work>(item), free_work);
  if (!wait) return;
  std::unique_lock lock(loop_->mutex);
  loop_->changed.wait(lock, [&] { return item->done || loop_->ended; });
  if (!item->done) throw Error("the GUI loop ended before " + label + " ran");
}

void GtkDesktop::run(std::function<void()> on_started) {
  require_gui_thread("run");
  bool enter = false;
  {
    std::lock_guard lock(loop_->mutex);
    enter = !loop_->quit_requested && !loop_->ended;
  }
  if (enter) {
    struct Start {
      GtkDesktop* desktop;
      std::function<void()> fn;
    };
    // The worker starts once the loop runs, so that what it hands over is taken at once.
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* start = static_cast<Start*>(data);
          start->desktop->starter_ = std::thread([fn = std::move(start->fn)] {
            if (fn) fn();
          });
          delete start;
          return G_SOURCE_REMOVE;
        },
        new Start{this, std::move(on_started)});
    loop_->running.store(true);
    gtk_main();
    loop_->running.store(false);
  }
  {
    std::lock_guard lock(loop_->mutex);
    loop_->ended = true;
  }
  loop_->changed.notify_all();
  // A start callback that still waits for the GUI thread was woken above and returns.
  if (starter_.joinable()) starter_.join();
}

void GtkDesktop::quit() {
  {
    std::lock_guard lock(loop_->mutex);
    loop_->quit_requested = true;
  }
  // gtk_main_quit belongs to the GUI thread; a quit before the loop runs is seen by `run`. Queued
  // behind the work already handed over, at its priority.
  g_idle_add_full(G_PRIORITY_DEFAULT, quit_loop, new std::shared_ptr<LoopState>(loop_), free_loop);
}

void GtkDesktop::activate_ignoring_other_apps() {
  require_gui_thread("activate_ignoring_other_apps");
  if (window_ == nullptr) return;
  guint32 timestamp = gtk_get_current_event_time();
  // Window managers refuse focus to a request without a time: outside an input event (a click in
  // a notification, a call from the automation endpoint) the X server's time stands in.
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (timestamp == GDK_CURRENT_TIME && gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window))
    timestamp = gdk_x11_get_server_time(gdk_window);
  gtk_window_present_with_time(GTK_WINDOW(window_), timestamp);
}

std::optional<Image> GtkDesktop::load_image(const std::string& png_path) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png_path.c_str(), &error);
  if (pixbuf == nullptr) {
    _log("图片加载失败 " + png_path + ": " + error_message(error));
    return std::nullopt;
  }
  g_object_unref(pixbuf);
  return Image{png_path};
}

std::optional<Image> GtkDesktop::application_icon() {
  if (application_icon_png_.empty()) return std::nullopt;
  return load_image(application_icon_png_);
}

void GtkDesktop::create_status_item() {
  require_gui_thread("create_status_item");
  if (indicator_ != nullptr) return;
  indicator_ = app_indicator_new(kIndicatorId, "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(indicator_, "Zorvane");
  // A tray icon opens its menu on a click; the first entry does what a click on the macOS status
  // item does, and a middle click does it at once.
  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  GtkWidget* toggle = gtk_menu_item_new_with_label("Show or hide the panel");
  GtkWidget* quit = gtk_menu_item_new_with_label("Quit Zorvane");
  g_signal_connect(toggle, "activate", G_CALLBACK(on_toggle_item), this);
  g_signal_connect(quit, "activate", G_CALLBACK(on_quit_item), this);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), toggle);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), quit);
  gtk_widget_show_all(menu_);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_secondary_activate_target(indicator_, toggle);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  if (!tray_checked_) {
    tray_checked_ = true;
    if (!tray_watcher_present()) {
      std::cout << "[Zorvane] ⚠️ no tray on this desktop (nothing on the session bus owns " << kTrayWatcher
                << "): the panel window stays in the task bar, and a notification's click opens it" << std::endl;
      _log(std::string("tray: no ") + kTrayWatcher + " on the session bus");
    }
  }
}

void GtkDesktop::set_status_image(const Image& image) {
  require_gui_thread("set_status_image");
  if (indicator_ == nullptr) throw Error("no status item");
  const std::string path = image.path.empty() ? application_icon_png_ : image.path;
  if (path.empty()) return;
  // The indicator takes icon names from a theme path: the image's folder, its name without ".png".
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.ends_with(".png")) name.resize(name.size() - 4);
  app_indicator_set_icon_theme_path(indicator_, folder.c_str());
  app_indicator_set_icon_full(indicator_, name.c_str(), "Zorvane");
}

void GtkDesktop::set_status_title(const std::string& title) {
  require_gui_thread("set_status_title");
  if (indicator_ == nullptr) throw Error("no status item");
  // The guide is the widest label expected, so that the panel does not jump as the count grows.
  app_indicator_set_label(indicator_, title.c_str(), " 99");
}

void GtkDesktop::remove_status_item() {
  require_gui_thread("remove_status_item");
  if (indicator_ == nullptr) return;
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(indicator_);
  indicator_ = nullptr;
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
  menu_ = nullptr;
}

void GtkDesktop::create_window(const WindowOptions& options) {
  require_gui_thread("create_window");
  if (window_ != nullptr) throw Error("the panel window exists already");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width > 0 ? options.width : -1,
                              options.height > 0 ? options.height : -1);
  gtk_window_set_resizable(GTK_WINDOW(window), options.resizable ? TRUE : FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

  GtkWidget* view = webkit_web_view_new();
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  GdkRGBA background;
  if (!options.background_color.empty() && gdk_rgba_parse(&background, options.background_color.c_str())) {
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
    // The window shows the colour too while the page loads.
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: " + options.background_color + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  gtk_container_add(GTK_CONTAINER(window), view);

  window_ = window;
  page_origin_ = origin_of(options.url);
  on_closing_ = options.on_closing;
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  if (!options.url.empty()) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), options.url.c_str());
  // The window is created shown: it appears when the loop runs.
  gtk_widget_show_all(window);
}

void GtkDesktop::show_window() {
  require_gui_thread("show_window");
  if (window_ == nullptr) throw Error("no panel window");
  gtk_widget_show(window_);
  gtk_window_deiconify(GTK_WINDOW(window_));
}

void GtkDesktop::hide_window() {
  require_gui_thread("hide_window");
  if (window_ == nullptr) throw Error("no panel window");
  gtk_widget_hide(window_);
  active_.store(false);
}

void GtkDesktop::resize_window(int width, int height) {
  require_gui_thread("resize_window");
  if (window_ == nullptr) throw Error("no panel window");
  if (width <= 0 || height <= 0)
    throw Error("size must be positive: " + std::to_string(width) + "," + std::to_string(height));
  gtk_window_resize(GTK_WINDOW(window_), width, height);
}

void GtkDesktop::destroy_window() {
  require_gui_thread("destroy_window");
  if (window_ != nullptr) gtk_widget_destroy(window_);  // on_destroy forgets it
}

gboolean GtkDesktop::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* desktop = static_cast<GtkDesktop*>(self);
  bool close = true;
  // A handler that failed has not decided: the window stays, reachable as before.
  if (desktop->on_closing_ && !contain("窗口关闭处理失败", [&] { close = desktop->on_closing_(); })) close = false;
  return close ? FALSE : TRUE;  // TRUE stops the close
}

void GtkDesktop::on_destroy(GtkWidget*, gpointer self) {
  auto* desktop = static_cast<GtkDesktop*>(self);
  desktop->window_ = nullptr;
  desktop->active_.store(false);
}

void GtkDesktop::on_active_changed(GObject* window, GParamSpec*, gpointer self) {
  static_cast<GtkDesktop*>(self)->active_.store(gtk_window_is_active(GTK_WINDOW(window)) != FALSE);
}

gboolean GtkDesktop::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self) {
  auto* desktop = static_cast<GtkDesktop*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  // The window carries the bridge's token: it shows the panel page and goes nowhere else.
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri != nullptr ? uri : "";
  if (!desktop->page_origin_.empty() && target.starts_with(desktop->page_origin_)) return FALSE;
  _log("面板窗口拒绝导航: " + target);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkDesktop::on_toggle_item(GtkMenuItem*, gpointer self) {
  auto* desktop = static_cast<GtkDesktop*>(self);
  if (desktop->on_click_) desktop->on_click_();
}

void GtkDesktop::on_quit_item(GtkMenuItem*, gpointer self) {
  auto* desktop = static_cast<GtkDesktop*>(self);
  if (desktop->on_quit_) desktop->on_quit_();
}

bool GtkDesktop::server_can(const char* capability) {
  if (!server_caps_) {
    std::vector<std::string> found;
    GList* caps = notify_get_server_caps();
    for (GList* cap = caps; cap != nullptr; cap = cap->next) found.emplace_back(static_cast<const char*>(cap->data));
    g_list_free_full(caps, g_free);
    server_caps_ = std::move(found);
  }
  return std::find(server_caps_->begin(), server_caps_->end(), capability) != server_caps_->end();
}

void GtkDesktop::post_notification(const NotificationRequest& request) {
  require_gui_thread("post_notification");
  if (!notify_ready_) throw Error("libnotify could not be initialised");
  bool sound = request.default_sound;
  if (active_.load() && handlers_.will_present) {
    // The application is in front: the shell decides how a notification shows then.
    int options = kPresentBanner | kPresentSound;
    handlers_.will_present([&options](int presented) { options = presented; });
    if ((options & kPresentBanner) == 0) return;
    sound = sound && (options & kPresentSound) != 0;
  }
  // A notification has a summary and a body: the subtitle heads the body.
  std::string body = request.subtitle.value_or("");
  if (request.body) body += (body.empty() ? "" : "\n") + *request.body;
  // Where the server reads the body as markup, a session's "<" or "&" must stay text.
  if (!body.empty() && server_can("body-markup")) {
    gchar* escaped = g_markup_escape_text(body.c_str(), -1);
    body = escaped;
    g_free(escaped);
  }
  NotifyNotification* notification =
      notify_notification_new(request.title.c_str(), body.empty() ? nullptr : body.c_str(),
                              application_icon_png_.empty() ? nullptr : application_icon_png_.c_str());
  notify_notification_set_hint(notification, "desktop-entry", g_variant_new_string(kIndicatorId));
  if (sound) notify_notification_set_hint(notification, "sound-name", g_variant_new_string(kNotificationSound));
  notify_notification_add_action(
      notification, "default", "Open the panel", on_notification_action, new NoticeAction{this, request.identifier},
      [](gpointer data) { delete static_cast<NoticeAction*>(data); });
  // A server without buttons would show none, or take the first for the default action.
  if (!request.actions.empty() && server_can("actions")) {
    for (const NotificationAction& action : request.actions) {
      notify_notification_add_action(notification, action.identifier.c_str(), action.title.c_str(),
                                     on_notification_action, new NoticeAction{this, request.identifier},
                                     [](gpointer data) { delete static_cast<NoticeAction*>(data); });
    }
  }
  g_signal_connect(notification, "closed", G_CALLBACK(on_notification_closed), this);
  GError* error = nullptr;
  if (!notify_notification_show(notification, &error)) {
    g_signal_handlers_disconnect_by_data(notification, this);
    g_object_unref(notification);
    throw Error(error_message(error));
  }
  // Kept until the server closes it: its click comes back through this object.
  shown_.emplace(request.identifier, notification);
}

void GtkDesktop::remove_delivered_notification(const std::string& identifier) {
  require_gui_thread("remove_delivered_notification");
  std::string failures;
  const auto [first, last] = shown_.equal_range(identifier);
  std::vector<NotifyNotification*> notifications;
  for (auto it = first; it != last; ++it) notifications.push_back(it->second);
  for (NotifyNotification* notification : notifications) {
    GError* error = nullptr;
    // A server that closed it already answers with an error: the notification is gone either way.
    if (!notify_notification_close(notification, &error)) failures = error_message(error);
    forget_notification(notification);
  }
  if (!failures.empty()) _log("通知移除: " + failures);
}

void GtkDesktop::forget_notification(NotifyNotification* notification) {
  for (auto it = shown_.begin(); it != shown_.end();) {
    if (it->second == notification) {
      g_signal_handlers_disconnect_by_data(notification, this);
      // Let go once the loop is back: this may run inside the notification's own callback.
      g_idle_add(
          [](gpointer object) -> gboolean {
            g_object_unref(object);
            return G_SOURCE_REMOVE;
          },
          notification);
      it = shown_.erase(it);
    } else {
      ++it;
    }
  }
}

void GtkDesktop::on_notification_action(NotifyNotification*, char* action, gpointer data) {
  const auto* notice = static_cast<NoticeAction*>(data);
  GtkDesktop* desktop = notice->desktop;
  // The handler may close this notification, which frees `notice` and `action`: keep what is needed.
  const std::string identifier = notice->identifier;
  const std::string chosen = action != nullptr ? action : "";
  if (chosen == "default") {
    if (desktop->handlers_.did_receive)
      contain("通知点击处理失败", [&] { desktop->handlers_.did_receive(identifier, {}); });
    return;
  }
  if (desktop->handlers_.did_choose_action)
    contain("notification action failed: " + chosen, [&] { desktop->handlers_.did_choose_action(identifier, chosen); });
}

void GtkDesktop::on_notification_closed(NotifyNotification* notification, gpointer self) {
  static_cast<GtkDesktop*>(self)->forget_notification(notification);
}

}  // namespace

bool gtk_desktop_built() { return true; }

bool show_running_gtk_panel() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_error_free(error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, kPanelBusName, kPanelObjectPath, kPanelInterface, "Show",
                                                nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
                                                &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_error_free(error);  // nobody owns the name: no panel runs
    return false;
  }
  g_variant_unref(reply);
  return true;
}

std::unique_ptr<Desktop> open_gtk_desktop(const std::string& application_icon_png, std::string* why_not) {
  if (!gtk_init_check(nullptr, nullptr)) {
    if (why_not != nullptr) {
      const char* display = g_getenv("DISPLAY");
      const char* wayland = g_getenv("WAYLAND_DISPLAY");
      *why_not = std::string("the display cannot be opened (DISPLAY=") + (display ? display : "") +
                 " WAYLAND_DISPLAY=" + (wayland ? wayland : "") + ")";
    }
    return nullptr;
  }
  return std::make_unique<GtkDesktop>(application_icon_png);
}

}  // namespace zorvane::desktop
