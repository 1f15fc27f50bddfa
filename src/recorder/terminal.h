// The user's terminal as the recorder uses it: its size, and raw mode for the time the session's
// own terminal (the pseudo-terminal) does the line editing and signal keys, given back exactly as
// it was found.
#pragma once

#include <termios.h>

#include <optional>

#include "monitor/size_record.h"

namespace zorvane::recorder {

// The window size of the terminal at `fd` (TIOCGWINSZ); nothing when `fd` is no terminal or the
// terminal does not know its size (0 by 0).
std::optional<monitor::RecordedSize> terminal_size(int fd);

// Raw mode on one terminal, and its settings as they were. restore() is async-signal-safe.
class RawMode {
 public:
  // Takes the settings of `fd` and puts it in raw mode; false when `fd` is no terminal.
  bool enter(int fd);
  // The terminal in raw mode again after restore() (the session continues after a stop).
  bool reenter();
  // The settings as they were; nothing when not in raw mode.
  void restore();
  bool active() const { return active_; }
  // The settings found, for the session's own terminal to start with.
  const std::optional<termios>& saved() const { return saved_; }

 private:
  int fd_ = -1;
  std::optional<termios> saved_;
  bool active_ = false;
};

}  // namespace zorvane::recorder
