// The stand-in for a build without the GTK development packages: there is no GTK desktop to open.
#include "desktop/gtk_desktop.h"

namespace zorvane::desktop {

bool gtk_desktop_built() { return false; }

bool show_running_gtk_panel() { return false; }

std::unique_ptr<Desktop> open_gtk_desktop(const std::string&, std::string* why_not) {
  if (why_not != nullptr) *why_not = "this program was built without the GTK desktop";
  return nullptr;
}

}  // namespace zorvane::desktop
