#include <cstdlib>
#include <string>

#include "common/file_util.h"
#include "panel/settings.h"

namespace zorvane::panel {

// The XDG base directory for configuration, as desktop applications on Linux keep their settings.
std::string app_support_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/Zorvane";
  return files::home_dir() + "/.config/Zorvane";
}

}  // namespace zorvane::panel
