// Which desktop backend the panel application runs on. The GTK desktop needs two things: that this
// program was built with it (its development packages were there at build time) and a display to
// open (an X11 `DISPLAY` or a Wayland `WAYLAND_DISPLAY`). Without either the application runs on the
// headless desktop, its page reachable in a browser, and says in one line why.
#pragma once

#include <optional>
#include <string>

namespace zorvane::desktop {

struct BackendChoice {
  bool gtk = false;
  std::string reason;  // why not gtk; empty when gtk
};

// `display` and `wayland_display` are the two variables' values, absent when unset; an empty
// value counts as unset.
BackendChoice choose_backend(bool gtk_built, const std::optional<std::string>& display,
                             const std::optional<std::string>& wayland_display);

// The same, from this process's environment.
BackendChoice choose_backend_from_environment(bool gtk_built);

// The console line for running headless: "[Zorvane] ⏭️ no desktop window: {reason}; ...".
std::string headless_line(const std::string& reason);

}  // namespace zorvane::desktop
