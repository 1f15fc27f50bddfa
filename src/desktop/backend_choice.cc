/*
 * Decides between the GTK and the headless desktop and words the reason for the latter. The
 * decision takes its inputs as arguments, and a thin wrapper supplies them from the environment.
 */
#include "desktop/backend_choice.h"

#include <cstdlib>

namespace zorvane::desktop {
namespace {

bool is_set(const std::optional<std::string>& value) { return value && !value->empty(); }

// Copies the value, since a later change to the environment may invalidate the pointer from
// `getenv`.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

BackendChoice choose_backend(bool gtk_built, const std::optional<std::string>& display,
                             const std::optional<std::string>& wayland_display) {
  // Tested first: without GTK built in, no display could help.
  if (!gtk_built)
    return {false, "this program was built without the GTK desktop (its development packages were missing)"};
  if (!is_set(display) && !is_set(wayland_display)) return {false, "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)"};
  return {true, ""};
}

BackendChoice choose_backend_from_environment(bool gtk_built) {
  return choose_backend(gtk_built, environment("DISPLAY"), environment("WAYLAND_DISPLAY"));
}

std::string headless_line(const std::string& reason) {
  return "[Zorvane] ⏭️ no desktop window: " + reason + "; open the panel's address in a browser";
}

}  // namespace zorvane::desktop
