// The boot log: diagnostic lines of the panel application, appended to "/tmp/zorvane_boot.log" as
// "[%H:%M:%S] text", in local time. Writing never fails its caller: a log that cannot be opened or
// written is skipped silently.
//
// Thread-safe: lines written from several threads never interleave within this process.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zorvane {

class Clock;

inline constexpr const char* kBootLogPath = "/tmp/zorvane_boot.log";

// Appends one line. The file is created (mode 0600) when missing. Because the path is a fixed
// name in a shared folder, a symbolic link at that name, or a file that is not a regular file
// owned by this user, is never written through.
void _log(std::string_view msg);

// Runs `work` and keeps its failure from travelling further: an exception it throws becomes the
// boot-log line "what: reason" (e.g. "showing the panel window failed: no display"). Returns
// whether `work` ran to its end. This is how the desktop shell, the GUI loops and quitting contain
// every failure they must not pass on; nothing there catches silently. Header-only, so that the
// desktop module, which brings its own `_log`, can use it too.
template <class Work>
bool contain(std::string_view what, Work&& work) noexcept {
  try {
    std::forward<Work>(work)();
    return true;
  } catch (const std::exception& e) {
    _log(std::string(what) + ": " + e.what());
  } catch (...) {
    _log(std::string(what) + ": an exception that is not a std::exception");
  }
  return false;
}

// Where `_log` writes: the path set with `set_boot_log_path`, else the environment variable
// ZORVANE_BOOT_LOG when set and not empty, else kBootLogPath.
std::string boot_log_path();

// Overrides the boot log's path (nothing restores the environment/default choice). For tests.
void set_boot_log_path(std::optional<std::string> path);

// The clock that stamps the lines (the system clock unless replaced; nullptr restores it). The
// clock must outlive every later `_log` call. For tests.
void set_boot_log_clock(const Clock* clock);

}  // namespace zorvane
