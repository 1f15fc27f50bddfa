// The one clock of the system. Ages (quiet time, output stalls, stable output) are measured with
// it, so tests move time forward instead of sleeping.
#pragma once

#include <ctime>
#include <string>

namespace zorvane {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time: Unix seconds with fraction, comparable with file modification times.
  virtual double now() const = 0;
};

class SystemClock final : public Clock {
 public:
  double now() const override;
  // The process-wide real clock.
  static const SystemClock& instance();
};

// A clock that stands still until the test moves it. Not thread-safe; tests drive it from one thread.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(double start = 1'700'000'000.0) : now_(start) {}
  double now() const override { return now_; }
  void set(double t) { now_ = t; }
  void advance(double seconds) { now_ += seconds; }

 private:
  double now_;
};

// Local time of `unix_seconds` formatted with strftime's `format`.
std::string format_local_time(double unix_seconds, const char* format);

// "%Y-%m-%d %H:%M:%S" of the current local time: the stamp of the session log framing lines.
std::string local_timestamp_now();

}  // namespace zorvane
