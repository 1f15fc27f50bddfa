// The subcommands of the one `zorvane` executable. Each registers its options on the application
// and returns the function that runs it once the command line has been parsed.
#pragma once

#include <functional>
#include <string>

namespace CLI {
class App;
}

namespace zorvane::cli {

using Runner = std::function<int()>;

// The resource folder installed beside `executable` ("<its folder>/resources"): the panel page,
// the session wrapper, the icon.
std::string resource_dir_beside(const std::string& executable);

Runner register_analyze(CLI::App& app);
Runner register_dashboard(CLI::App& app);
Runner register_claude_hook(CLI::App& app);
Runner register_tasks(CLI::App& app);
Runner register_focus(CLI::App& app);
Runner register_panel(CLI::App& app);
Runner register_record(CLI::App& app);
Runner register_type(CLI::App& app);
Runner register_answer(CLI::App& app);
Runner register_shell_setup(CLI::App& app);
Runner register_delete(CLI::App& app);

// The panel application; what `zorvane` without a command runs.
int run_panel(bool open_browser);

}  // namespace zorvane::cli
