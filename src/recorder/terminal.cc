/*
 * Reads a terminal's window size, and moves a terminal in and out of raw mode from one saved copy
 * of its settings, so enter() must succeed before the other two do anything.
 */
#include "recorder/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace zorvane::recorder {

std::optional<monitor::RecordedSize> terminal_size(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return std::nullopt;
  return monitor::RecordedSize{ws.ws_col, ws.ws_row};
}

bool RawMode::enter(int fd) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return false;
  fd_ = fd;
  saved_ = settings;
  return reenter();
}

bool RawMode::reenter() {
  if (!saved_) return false;
  termios raw = *saved_;
  ::cfmakeraw(&raw);
  // A read returns once a single byte is there, with no timer, so a lone key press is delivered at
  // once.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  while (::tcsetattr(fd_, TCSANOW, &raw) != 0) {
    if (errno != EINTR) return false;
  }
  active_ = true;
  return true;
}

void RawMode::restore() {
  if (!active_) return;
  // TCSANOW: a terminal whose output is held (Ctrl+S) or gone must not keep the recorder waiting.
  while (::tcsetattr(fd_, TCSANOW, &*saved_) != 0 && errno == EINTR) {
  }
  active_ = false;
}

}  // namespace zorvane::recorder
