#include "focus/linux_adapters.h"
#include "focus/terminal_adapters.h"

namespace zorvane::focus {

// tmux and kitty run on both systems; they match only sessions that ran inside them, so the
// macOS adapters keep their order for every other session.
std::vector<AdapterPtr> default_adapters(ProcessRunner& runner) {
  std::vector<AdapterPtr> adapters = {std::make_shared<TmuxAdapter>(runner), std::make_shared<KittyAdapter>(runner)};
  for (AdapterPtr& adapter : macos_adapters(runner)) adapters.push_back(std::move(adapter));
  return adapters;
}

}  // namespace zorvane::focus
