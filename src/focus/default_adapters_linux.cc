/*
 * Supplies the linux_adapters list, order unchanged, when the focus service has no adapters.
 */
#include "focus/linux_adapters.h"
#include "focus/terminal_adapters.h"

namespace zorvane::focus {

std::vector<AdapterPtr> default_adapters(ProcessRunner& runner) { return linux_adapters(runner); }

}  // namespace zorvane::focus
