#include "panel/api.h"

namespace zorvane::panel {

// Shows a folder in the Finder.
std::string platform_opener() { return "open"; }

}  // namespace zorvane::panel
