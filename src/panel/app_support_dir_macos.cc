/*
 * Appends macOS's per-user Application Support location to the home directory, without any
 * condition.
 */
#include <string>

#include "common/file_util.h"
#include "panel/settings.h"

namespace zorvane::panel {

std::string app_support_dir() { return files::home_dir() + "/Library/Application Support/Zorvane"; }

}  // namespace zorvane::panel
