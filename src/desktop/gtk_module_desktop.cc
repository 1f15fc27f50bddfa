// The entry points of the GTK desktop module (zorvane-desktop-gtk.so). The program loads the module
// only when it opens the panel on a display, so that its other commands (the dashboard, the hooks,
// the wrapper's calls) neither load GTK and WebKit nor need them installed.
//
// The module holds the GTK desktop and nothing else of the program: the boot log it writes to is
// the program's own, handed over when the module is loaded.
#include <memory>
#include <string>
#include <string_view>

#include "desktop/gtk_desktop.h"

namespace zorvane {
namespace {
void (*program_log)(std::string_view) = nullptr;
}  // namespace

void _log(std::string_view msg) {
  if (program_log != nullptr) program_log(msg);
}

}  // namespace zorvane

#define ZORVANE_MODULE_ENTRY __attribute__((visibility("default")))

extern "C" {

// The version of these entry points; the program refuses a module of another.
ZORVANE_MODULE_ENTRY int zorvane_gtk_module_version() { return 1; }

ZORVANE_MODULE_ENTRY void zorvane_gtk_set_log(void (*log)(std::string_view)) { zorvane::program_log = log; }

ZORVANE_MODULE_ENTRY bool zorvane_gtk_show_running_panel() { return zorvane::desktop::show_running_gtk_panel(); }

// The desktop, owned by the caller (deleted through its virtual destructor; the module stays
// loaded), or null with the reason in `why_not`.
ZORVANE_MODULE_ENTRY zorvane::desktop::Desktop* zorvane_gtk_open_desktop(const std::string* application_icon_png, std::string* why_not) {
  return zorvane::desktop::open_gtk_desktop(*application_icon_png, why_not).release();
}
}
