#include "desktop/fake_desktop.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "common/boot_log.h"

namespace zorvane::desktop {

FakeDesktop::~FakeDesktop() { quit(); }

void FakeDesktop::set_active(bool active) {
  std::lock_guard lock(mutex_);
  active_ = active;
}

void FakeDesktop::add_readable_image(const std::string& path) {
  std::lock_guard lock(mutex_);
  readable_images_.push_back(path);
}

void FakeDesktop::set_application_icon(std::optional<Image> icon) {
  std::lock_guard lock(mutex_);
  application_icon_ = std::move(icon);
}

void FakeDesktop::set_status_item_has_button(bool has_button) {
  std::lock_guard lock(mutex_);
  status_item_has_button_ = has_button;
}

void FakeDesktop::fail(const std::string& op, const std::string& message) {
  std::lock_guard lock(mutex_);
  failures_[op] = message;
}

void FakeDesktop::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

void FakeDesktop::record(const std::string& op, const std::string& argument) const {
  std::lock_guard lock(mutex_);
  calls_.push_back(argument.empty() ? op : op + ": " + argument);
  if (const auto it = failures_.find(op); it != failures_.end()) throw Error(it->second);
}

bool FakeDesktop::on_gui_thread() const { return gui_depth_ > 0 && gui_thread_ == std::this_thread::get_id(); }

void FakeDesktop::run_work(const std::shared_ptr<Work>& work) {
  // As a real loop does: a failure of the work is written down and goes no further.
  contain("GUI work failed: " + work->label, work->fn);
  std::lock_guard lock(mutex_);
  work->done = true;
  changed_.notify_all();
}

void FakeDesktop::dispatch(const std::string& label, std::function<void()> work, bool wait) {
  auto item = std::make_shared<Work>();
  item->label = label;
  item->fn = std::move(work);
  {
    std::unique_lock lock(mutex_);
    dispatches_.push_back({label, wait});
    calls_.push_back("dispatch: " + label);
    if (const auto it = failures_.find("dispatch"); it != failures_.end()) throw Error(it->second);
    if (loop_ended_) throw Error("the GUI loop has ended");
    if (wait && on_gui_thread()) {
      lock.unlock();
      run_work(item);
      return;
    }
    queue_.push_back(item);
    changed_.notify_all();
    if (!wait) return;
    changed_.wait(lock, [&] { return item->done || loop_ended_; });
    if (!item->done) throw Error("the GUI loop ended before the work ran");
  }
}

int FakeDesktop::run_pending() {
  int ran = 0;
  {
    std::lock_guard lock(mutex_);
    if (gui_depth_++ == 0) gui_thread_ = std::this_thread::get_id();
  }
  for (;;) {
    std::shared_ptr<Work> item;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
      item = queue_.front();
      queue_.pop_front();
    }
    run_work(item);
    ++ran;
  }
  std::lock_guard lock(mutex_);
  --gui_depth_;
  return ran;
}

bool FakeDesktop::run_one(std::chrono::milliseconds timeout) {
  std::shared_ptr<Work> item;
  {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !queue_.empty(); })) return false;
    item = queue_.front();
    queue_.pop_front();
    if (gui_depth_++ == 0) gui_thread_ = std::this_thread::get_id();
  }
  run_work(item);
  std::lock_guard lock(mutex_);
  --gui_depth_;
  return true;
}

std::size_t FakeDesktop::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void FakeDesktop::call_from_worker(const std::function<void()>& fn) {
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    fn();
    finished.store(true);
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  });
  while (!finished.load()) run_one(std::chrono::milliseconds(5));
  worker.join();
  run_pending();
}

void FakeDesktop::run(std::function<void()> on_started) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("run");
    if (gui_depth_++ == 0) gui_thread_ = std::this_thread::get_id();
  }
  std::thread starter([fn = std::move(on_started)] {
    if (fn) fn();
  });
  for (;;) {
    std::shared_ptr<Work> item;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !queue_.empty() || loop_ended_; });
      if (loop_ended_) break;
      item = queue_.front();
      queue_.pop_front();
    }
    run_work(item);
  }
  starter.join();
  std::lock_guard lock(mutex_);
  --gui_depth_;
}

void FakeDesktop::quit() {
  std::lock_guard lock(mutex_);
  if (loop_ended_) return;
  calls_.push_back("quit");
  loop_ended_ = true;
  queue_.clear();
  changed_.notify_all();
}

void FakeDesktop::set_accessory_policy() { record("set_accessory_policy"); }

bool FakeDesktop::is_active() const {
  std::lock_guard lock(mutex_);
  if (failures_.count("is_active") != 0) throw Error(failures_.at("is_active"));
  return active_;
}

void FakeDesktop::activate_ignoring_other_apps() {
  record("activate_ignoring_other_apps");
  std::lock_guard lock(mutex_);
  active_ = true;
}

std::optional<Image> FakeDesktop::load_image(const std::string& png_path) {
  record("load_image", png_path);
  std::lock_guard lock(mutex_);
  if (std::find(readable_images_.begin(), readable_images_.end(), png_path) == readable_images_.end()) {
    return std::nullopt;
  }
  return Image{png_path};
}

std::optional<Image> FakeDesktop::application_icon() {
  record("application_icon");
  std::lock_guard lock(mutex_);
  return application_icon_;
}

void FakeDesktop::create_status_item() {
  record("create_status_item");
  std::lock_guard lock(mutex_);
  status_item_ = true;
}

bool FakeDesktop::status_item_has_button() const {
  std::lock_guard lock(mutex_);
  return status_item_ && status_item_has_button_;
}

void FakeDesktop::set_status_image(const Image& image) {
  record("set_status_image", image.path.empty() ? "(application icon)" : image.path);
  std::lock_guard lock(mutex_);
  status_image_ = image;
}

void FakeDesktop::set_status_title(const std::string& title) {
  record("set_status_title", title);
  std::lock_guard lock(mutex_);
  status_title_ = title;
}

void FakeDesktop::set_status_click_handler(std::function<void()> on_click) {
  record("set_status_click_handler");
  std::lock_guard lock(mutex_);
  on_click_ = std::move(on_click);
}

void FakeDesktop::set_reopen_handler(std::function<void()> on_reopen) {
  record("set_reopen_handler");
  std::lock_guard lock(mutex_);
  on_reopen_ = std::move(on_reopen);
}

void FakeDesktop::set_status_quit_handler(std::function<void()> on_quit) {
  record("set_status_quit_handler");
  std::lock_guard lock(mutex_);
  on_quit_ = std::move(on_quit);
}

void FakeDesktop::remove_status_item() {
  record("remove_status_item");
  std::lock_guard lock(mutex_);
  status_item_ = false;
  status_image_.reset();
  status_title_.clear();
  on_click_ = nullptr;
  on_quit_ = nullptr;
}

void FakeDesktop::create_window(const WindowOptions& options) {
  record("create_window", options.url);
  std::lock_guard lock(mutex_);
  window_ = options;
  window_shown_ = false;
  window_size_ = std::make_pair(options.width, options.height);
}

void FakeDesktop::show_window() {
  record("show_window");
  std::lock_guard lock(mutex_);
  if (window_) window_shown_ = true;
}

void FakeDesktop::hide_window() {
  record("hide_window");
  std::lock_guard lock(mutex_);
  window_shown_ = false;
}

void FakeDesktop::resize_window(int width, int height) {
  record("resize_window", std::to_string(width) + "," + std::to_string(height));
  std::lock_guard lock(mutex_);
  if (window_) window_size_ = std::make_pair(width, height);
}

void FakeDesktop::destroy_window() {
  record("destroy_window");
  std::lock_guard lock(mutex_);
  window_.reset();
  window_shown_ = false;
}

void FakeDesktop::set_notification_handlers(NotificationHandlers handlers) {
  record("set_notification_handlers");
  std::lock_guard lock(mutex_);
  handlers_ = std::move(handlers);
}

void FakeDesktop::request_authorization(int options) {
  record("request_authorization", std::to_string(options));
  std::lock_guard lock(mutex_);
  authorization_options_ = options;
}

void FakeDesktop::post_notification(const NotificationRequest& request) {
  record("post_notification", request.identifier);
  std::lock_guard lock(mutex_);
  posted_.push_back(request);
}

void FakeDesktop::remove_delivered_notification(const std::string& identifier) {
  record("remove_delivered_notification", identifier);
  std::lock_guard lock(mutex_);
  removed_notifications_.push_back(identifier);
}

std::vector<FakeDesktop::Dispatch> FakeDesktop::dispatches() const {
  std::lock_guard lock(mutex_);
  return dispatches_;
}

std::vector<std::string> FakeDesktop::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeDesktop::clear_records() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  dispatches_.clear();
  posted_.clear();
  removed_notifications_.clear();
}

bool FakeDesktop::has_status_item() const {
  std::lock_guard lock(mutex_);
  return status_item_;
}

std::optional<Image> FakeDesktop::status_image() const {
  std::lock_guard lock(mutex_);
  return status_image_;
}

std::string FakeDesktop::status_title() const {
  std::lock_guard lock(mutex_);
  return status_title_;
}

bool FakeDesktop::window_exists() const {
  std::lock_guard lock(mutex_);
  return window_.has_value();
}

bool FakeDesktop::window_shown() const {
  std::lock_guard lock(mutex_);
  return window_shown_;
}

std::optional<WindowOptions> FakeDesktop::window_options() const {
  std::lock_guard lock(mutex_);
  return window_;
}

std::optional<std::pair<int, int>> FakeDesktop::window_size() const {
  std::lock_guard lock(mutex_);
  return window_size_;
}

std::vector<NotificationRequest> FakeDesktop::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

std::vector<std::string> FakeDesktop::removed_notifications() const {
  std::lock_guard lock(mutex_);
  return removed_notifications_;
}

std::optional<int> FakeDesktop::authorization_options() const {
  std::lock_guard lock(mutex_);
  return authorization_options_;
}

void FakeDesktop::click_status_item() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_click_;
  }
  if (handler) handler();
}

void FakeDesktop::reopen_application() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_reopen_;
  }
  if (handler) handler();
}

void FakeDesktop::choose_quit_in_status_menu() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_quit_;
  }
  if (handler) handler();
}

void FakeDesktop::present_notification(const std::function<void(int)>& complete) {
  NotificationHandlers handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = handlers_;
  }
  if (handlers.will_present) handlers.will_present(complete);
}

void FakeDesktop::click_notification(const std::optional<std::string>& identifier,
                                     const std::function<void()>& complete) {
  NotificationHandlers handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = handlers_;
  }
  if (handlers.did_receive) handlers.did_receive(identifier, complete);
}

void FakeDesktop::choose_notification_action(const std::string& identifier, const std::string& action) {
  NotificationHandlers handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = handlers_;
  }
  if (handlers.did_choose_action) handlers.did_choose_action(identifier, action);
}

bool FakeDesktop::close_window() {
  std::function<bool()> on_closing;
  {
    std::lock_guard lock(mutex_);
    if (!window_) return false;
    on_closing = window_->on_closing;
  }
  if (on_closing && !on_closing()) return false;
  std::lock_guard lock(mutex_);
  window_.reset();
  window_shown_ = false;
  return true;
}

}  // namespace zorvane::desktop
