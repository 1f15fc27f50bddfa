// An in-memory desktop for tests. Its GUI thread is a queue: work handed to `dispatch` waits there
// until the test drains it (`run_pending`, `run_one`) or the loop of `run` takes it. Every
// operation is recorded by name with its argument, and any operation can be told to fail.
//
// Thread-safety: every member may be called from any thread; the recorded state is guarded by one
// lock, which is never held while queued work runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/desktop.h"

namespace zorvane::desktop {

class FakeDesktop final : public Desktop {
 public:
  struct Dispatch {
    std::string label;
    bool wait = false;
    bool operator==(const Dispatch&) const = default;
  };

  FakeDesktop() = default;
  ~FakeDesktop() override;

  // --- what the test controls
  void set_available(bool available) { available_ = available; }
  void set_notifications_available(bool available) { notifications_available_ = available; }
  void set_sound_available(bool available) { sound_available_ = available; }
  void set_active(bool active);
  // Readable PNG paths: `load_image` succeeds only for these.
  void add_readable_image(const std::string& path);
  void set_application_icon(std::optional<Image> icon);
  void set_status_item_has_button(bool has_button);
  // The next calls of operation `op` (its recorded name) throw Error(message), until cleared.
  void fail(const std::string& op, const std::string& message);
  void clear_failures();

  // --- the GUI thread
  // Runs everything queued now, on the calling thread (which counts as the GUI thread meanwhile),
  // including work queued by that work. Returns how much ran.
  int run_pending();
  // Waits up to `timeout` for queued work and runs one piece. False when nothing came.
  bool run_one(std::chrono::milliseconds timeout);
  std::size_t pending() const;
  // Runs `fn` on a worker thread of its own while this thread serves as the GUI thread, until
  // `fn` has returned: the way a test lets a worker wait for the GUI thread.
  void call_from_worker(const std::function<void()>& fn);

  // --- what happened
  std::vector<Dispatch> dispatches() const;
  std::vector<std::string> calls() const;  // "op" or "op: argument", in order
  void clear_records();
  bool has_status_item() const;
  std::optional<Image> status_image() const;
  std::string status_title() const;
  bool window_exists() const;
  bool window_shown() const;
  std::optional<WindowOptions> window_options() const;
  std::vector<NotificationRequest> posted() const;
  std::vector<std::string> removed_notifications() const;
  std::optional<int> authorization_options() const;
  // The application's handlers, as the desktop would call them.
  void click_status_item();
  void choose_quit_in_status_menu();
  void reopen_application();
  void present_notification(const std::function<void(int)>& complete);
  void click_notification(const std::optional<std::string>& identifier, const std::function<void()>& complete);
  // The user chose the action `action` of the notification `identifier`, as the centre reports it
  // (whether or not such a notification was posted).
  void choose_notification_action(const std::string& identifier, const std::string& action);
  bool close_window();  // the closing handler's answer; true when the window closed

  // --- Desktop
  bool available() const override { return available_; }
  void dispatch(const std::string& label, std::function<void()> work, bool wait) override;
  void run(std::function<void()> on_started) override;
  void quit() override;
  void set_accessory_policy() override;
  bool is_active() const override;
  void activate_ignoring_other_apps() override;
  void set_reopen_handler(std::function<void()> on_reopen) override;
  std::optional<Image> load_image(const std::string& png_path) override;
  std::optional<Image> application_icon() override;
  void create_status_item() override;
  bool status_item_has_button() const override;
  void set_status_image(const Image& image) override;
  void set_status_title(const std::string& title) override;
  void set_status_click_handler(std::function<void()> on_click) override;
  void set_status_quit_handler(std::function<void()> on_quit) override;
  void remove_status_item() override;
  void create_window(const WindowOptions& options) override;
  void show_window() override;
  void hide_window() override;
  void resize_window(int width, int height) override;
  void destroy_window() override;
  bool notifications_available() const override { return notifications_available_; }
  bool notification_sound_available() const override { return sound_available_; }
  void set_notification_handlers(NotificationHandlers handlers) override;
  void request_authorization(int options) override;
  void post_notification(const NotificationRequest& request) override;
  void remove_delivered_notification(const std::string& identifier) override;

  std::optional<std::pair<int, int>> window_size() const;

 private:
  struct Work {
    std::string label;
    std::function<void()> fn;
    bool done = false;
  };
  // Records the call and throws when it was told to fail. Takes the lock.
  void record(const std::string& op, const std::string& argument = "") const;
  bool on_gui_thread() const;
  void run_work(const std::shared_ptr<Work>& work);

  bool available_ = true;
  bool notifications_available_ = true;
  bool sound_available_ = true;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<std::shared_ptr<Work>> queue_;
  std::thread::id gui_thread_;
  int gui_depth_ = 0;
  bool loop_ended_ = false;
  bool quit_requested_ = false;

  mutable std::vector<std::string> calls_;
  std::vector<Dispatch> dispatches_;
  std::map<std::string, std::string> failures_;
  bool active_ = true;
  std::vector<std::string> readable_images_;
  std::optional<Image> application_icon_;
  bool status_item_ = false;
  bool status_item_has_button_ = true;
  std::optional<Image> status_image_;
  std::string status_title_;
  std::function<void()> on_click_;
  std::function<void()> on_quit_;
  std::function<void()> on_reopen_;
  std::optional<WindowOptions> window_;
  bool window_shown_ = false;
  std::optional<std::pair<int, int>> window_size_;
  NotificationHandlers handlers_;
  std::optional<int> authorization_options_;
  std::vector<NotificationRequest> posted_;
  std::vector<std::string> removed_notifications_;
};

}  // namespace zorvane::desktop
