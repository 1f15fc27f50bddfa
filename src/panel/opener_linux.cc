#include "panel/api.h"

namespace zorvane::panel {

// The desktop's handler for a folder (a file manager), as freedesktop.org's xdg-utils choose it.
std::string platform_opener() { return "xdg-open"; }

}  // namespace zorvane::panel
