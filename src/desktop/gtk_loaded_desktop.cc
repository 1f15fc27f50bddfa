// The GTK desktop as the program reaches it: a module beside the executable, loaded the first time
// it is asked for. Its path is fixed (the executable's own folder), never taken from the
// environment. A module that is missing, cannot be loaded (GTK or WebKit not installed) or is of
// another version leaves the program headless, with the reason.
#include <dlfcn.h>

#include <mutex>
#include <string_view>

#include "common/boot_log.h"
#include "common/self_exe.h"
#include "desktop/gtk_desktop.h"

namespace zorvane::desktop {
namespace {

constexpr const char* kModuleFile = "zorvane-desktop-gtk.so";
constexpr int kModuleVersion = 1;

struct Module {
  bool (*show_running_panel)() = nullptr;
  Desktop* (*open_desktop)(const std::string*, std::string*) = nullptr;
  std::string error;  // why it is not there
};

std::string module_path() {
  const std::string executable = self_executable_path();
  const std::size_t slash = executable.rfind('/');
  if (slash == std::string::npos) return "";
  return executable.substr(0, slash + 1) + kModuleFile;
}

void log_line(std::string_view msg) { _log(msg); }

const Module& module() {
  static const Module loaded = [] {
    Module m;
    const std::string path = module_path();
    if (path.empty()) {
      m.error = "cannot find this executable's folder, where " + std::string(kModuleFile) + " is";
      return m;
    }
    // Kept loaded for the life of the process: the desktop's code lives in it.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      m.error = "the GTK desktop module could not be loaded: " + std::string(why ? why : path);
      return m;
    }
    auto version = reinterpret_cast<int (*)()>(::dlsym(handle, "zorvane_gtk_module_version"));
    auto set_log = reinterpret_cast<void (*)(void (*)(std::string_view))>(::dlsym(handle, "zorvane_gtk_set_log"));
    auto show = reinterpret_cast<bool (*)()>(::dlsym(handle, "zorvane_gtk_show_running_panel"));
    auto open = reinterpret_cast<Desktop* (*)(const std::string*, std::string*)>(::dlsym(handle, "zorvane_gtk_open_desktop"));
    if (version == nullptr || set_log == nullptr || show == nullptr || open == nullptr || version() != kModuleVersion) {
      m.error = path + " is not a GTK desktop module of this program";
      return m;
    }
    set_log(&log_line);
    m.show_running_panel = show;
    m.open_desktop = open;
    return m;
  }();
  return loaded;
}

}  // namespace

bool gtk_desktop_built() { return true; }

bool show_running_gtk_panel() {
  const Module& m = module();
  return m.show_running_panel != nullptr && m.show_running_panel();
}

std::unique_ptr<Desktop> open_gtk_desktop(const std::string& application_icon_png, std::string* why_not) {
  const Module& m = module();
  if (m.open_desktop == nullptr) {
    if (why_not != nullptr) *why_not = m.error;
    return nullptr;
  }
  return std::unique_ptr<Desktop>(m.open_desktop(&application_icon_png, why_not));
}

}  // namespace zorvane::desktop
