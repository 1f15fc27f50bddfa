// The Linux desktop: GTK 3's main loop as the GUI loop, a tray icon through Ayatana AppIndicator,
// the panel window as a GTK window holding a WebKitGTK web view, and notifications through
// libnotify. No GTK header is included outside gtk_desktop.cc.
//
// The GUI thread is the thread that opens the desktop (the program's main thread); `run` must be
// called there. Build: CMake compiles gtk_desktop.cc when the GTK, WebKitGTK, libnotify and
// AppIndicator development packages are found, and gtk_unbuilt_desktop.cc otherwise.
#pragma once

#include <memory>
#include <string>

#include "desktop/desktop.h"

namespace zorvane::desktop {

// Whether this program was built with the GTK desktop.
bool gtk_desktop_built();

// Asks a panel application that already runs in this desktop session (the session bus) to show
// its window. True when one did; the caller then has nothing to start.
bool show_running_gtk_panel();

// Opens the display and returns the GTK desktop, or nothing with the reason in `why_not` (not
// built, or the display cannot be opened). `application_icon_png` is the application's own icon:
// the windows' icon, and the tray icon when no other image is given. At most once per process.
std::unique_ptr<Desktop> open_gtk_desktop(const std::string& application_icon_png, std::string* why_not);

}  // namespace zorvane::desktop
