// The boot log: diagnostic lines of the panel application, appended to "/tmp/zorvane_boot.log" as
// "[%H:%M:%S] text", in local time. Writing never fails its caller: a log that cannot be opened or
// written is skipped silently.
//
// Thread-safe: lines written from several threads never interleave within this process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvane {

class Clock;

inline constexpr const char* kBootLogPath = "/tmp/zorvane_boot.log";

// Appends one line. The file is created (mode 0600) when missing. Because the path is a fixed
// name in a shared folder, a symbolic link at that name, or a file that is not a regular file
// owned by this user, is never written through.
void _log(std::string_view msg);

// Where `_log` writes: the path set with `set_boot_log_path`, else the environment variable
// ZORVANE_BOOT_LOG when set and not empty, else kBootLogPath.
std::string boot_log_path();

// Overrides the boot log's path (nothing restores the environment/default choice). For tests.
void set_boot_log_path(std::optional<std::string> path);

// The clock that stamps the lines (the system clock unless replaced; nullptr restores it). The
// clock must outlive every later `_log` call. For tests.
void set_boot_log_clock(const Clock* clock);

}  // namespace zorvane
