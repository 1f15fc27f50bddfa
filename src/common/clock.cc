/*
 * Reads the system clock as fractional Unix seconds and renders such times as local text, with the
 * timestamp helper passing the shared clock's reading to the formatter.
 */
#include "common/clock.h"

#include <chrono>

namespace zorvane {

double SystemClock::now() const {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

const SystemClock& SystemClock::instance() {
  static const SystemClock clock;
  return clock;
}

std::string format_local_time(double unix_seconds, const char* format) {
  const auto seconds = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return "";
  char buffer[128];
  // strftime returns 0 when the text does not fit the buffer, which yields an empty string here.
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

std::string local_timestamp_now() {
  return format_local_time(SystemClock::instance().now(), "%Y-%m-%d %H:%M:%S");
}

}  // namespace zorvane
