// The desktop of a machine without one: no status item, no window, no notifications. Every
// operation does nothing or reports false, so the panel application runs (its page in a browser,
// its automation endpoint) without a desktop. The loop only waits for `quit`.
#pragma once

#include <condition_variable>
#include <mutex>

#include "desktop/desktop.h"

namespace zorvane::desktop {

class HeadlessDesktop final : public Desktop {
 public:
  bool available() const override { return false; }
  // Nothing runs: there is no GUI thread to run it on.
  void dispatch(const std::string&, std::function<void()>, bool) override {}
  // Calls `on_started` on a worker thread and blocks until `quit` (from any thread, also before
  // `run` was called) and the start callback has returned.
  void run(std::function<void()> on_started) override;
  void quit() override;
  void set_accessory_policy() override {}
  bool is_active() const override { return false; }
  void activate_ignoring_other_apps() override {}
  void set_reopen_handler(std::function<void()>) override {}
  std::optional<Image> load_image(const std::string&) override { return std::nullopt; }
  std::optional<Image> application_icon() override { return std::nullopt; }
  void create_status_item() override {}
  bool status_item_has_button() const override { return false; }
  void set_status_image(const Image&) override {}
  void set_status_title(const std::string&) override {}
  void set_status_click_handler(std::function<void()>) override {}
  void set_status_quit_handler(std::function<void()>) override {}
  void remove_status_item() override {}
  void create_window(const WindowOptions&) override {}
  void show_window() override {}
  void hide_window() override {}
  void resize_window(int, int) override {}
  void destroy_window() override {}
  bool notifications_available() const override { return false; }
  bool notification_sound_available() const override { return false; }
  void set_notification_handlers(NotificationHandlers) override {}
  void request_authorization(int) override {}
  void post_notification(const NotificationRequest&) override {}
  void remove_delivered_notification(const std::string&) override {}

 private:
  std::mutex mutex_;
  std::condition_variable quit_;
  bool quitting_ = false;
};

}  // namespace zorvane::desktop
