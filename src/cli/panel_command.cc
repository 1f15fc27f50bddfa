/*
 * Starts the panel application, whether by its subcommand or by a bare start of the program.
 * run_panel blocks the exit signals, locates the executable and its resources, and ends early if a
 * GTK panel of this session could be brought forward. Otherwise the configuration and the
 * environment fill one options object, a desktop backend is opened, and the application runs on
 * both until its main returns the exit status. The rule that finds the resources folder serves the
 * shell setup as well.
 */
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "common/boot_log.h"
#include "common/clock.h"
#include "common/process_probe.h"
#include "common/process_runner.h"
#include "common/self_exe.h"
#include "config/config_loader.h"
#include "desktop/backend_choice.h"
#include "desktop/gtk_desktop.h"
#include "desktop/headless_desktop.h"
#include "desktop/shell.h"
#include "monitor/analyzer.h"
#include "monitor/log_dir.h"
#include "panel/app.h"
#include "parsers/analyzer_factory.h"

namespace zorvane::cli {

std::string resource_dir_beside(const std::string& executable) {
  // Works on the text alone and does not look at the disk. "/opt/z/bin/zorvane" gives
  // "/opt/z/bin/resources", and a bare "zorvane" gives "./resources". "/zorvane" keeps "/" as its
  // folder and gives "//resources", which Linux reads as "/resources".
  const std::size_t slash = executable.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : executable.substr(0, slash));
  return folder + "/resources";
}

namespace {

struct PanelOptions {
  bool browser = false;
};

// The GTK desktop when it was built and a display can be opened; else the headless one, with one
// line that says why.
std::unique_ptr<desktop::Desktop> open_desktop(const desktop::BackendChoice& choice, const std::string& resource_dir) {
  // Holds the chooser's reason, which is the one reported when GTK was not chosen. When GTK was
  // chosen but does not open, the opener has had this string's address to put its own reason in.
  std::string why_not = choice.reason;
  if (choice.gtk) {
    if (auto gtk = desktop::open_gtk_desktop(resource_dir + "/" + desktop::STATUS_ICON_FILE, &why_not)) {
      std::cout << "[Zorvane] ✅ desktop: gtk" << std::endl;
      _log("desktop: gtk");
      return gtk;
    }
  }
  // Reached in two ways: GTK was not chosen, or opening it gave nothing. Neither is an error, and
  // the panel goes on with the headless desktop.
  std::cout << desktop::headless_line(why_not) << std::endl;
  _log("desktop: headless: " + why_not);
  return std::make_unique<desktop::HeadlessDesktop>();
}

}  // namespace

int run_panel(bool open_browser) {
  // Before anything can start a thread: a desktop library's threads that do not block the exit
  // signals would take them, and the process would end without taking its changes out again.
  panel::block_exit_signals();
  // Needed early, because the resources folder is derived from this path and the application gets
  // the path as an option. Without it there is nothing to start from, so the start ends with
  // status 1.
  const std::string executable = self_executable_path();
  if (executable.empty()) {
    std::cerr << "zorvane: cannot find this executable's path\n";
    return 1;
  }
  // Made once and used twice: for the look at a running GTK panel just below, and later to open
  // the desktop. A choice without GTK skips that look.
  const desktop::BackendChoice choice = desktop::choose_backend_from_environment(desktop::gtk_desktop_built());
  // One panel per desktop session: a second start brings the running one's window to the front
  // (without a tray icon, the way back to a closed panel).
  if (choice.gtk && desktop::show_running_gtk_panel()) {
    std::cout << "[Zorvane] the panel already runs in this session: its window was brought to the front" << std::endl;
    return 0;
  }
  panel::PanelApp::Options options;
  options.resource_dir = resource_dir_beside(executable);
  // Must follow the line above, which sets the folder it is given.
  panel::log_load_lines(options.resource_dir, false);
  const ConfigLoader config(files::home_dir(), &std::cerr);
  options.log_dir = monitor::resolve_log_dir(config);
  options.executable = executable;
  // False for a start without a subcommand, since main passes it so; only --browser of the panel
  // command makes it true.
  options.open_browser = open_browser;
  options.push = config.get("push", Json());
  options.remote_hosts = config.get("remote_hosts", Json());
  // Tests may put the copy where they look for it.
  if (const char* copy = std::getenv("ZORVANE_WRAPPER_COPY"); copy != nullptr && *copy != '\0')
    options.wrapper_copy = copy;
  options.e2e = panel::E2ESettings::from_environment();
  options.page = panel::PageServerSettings::from_environment();

  // The desktop and the analyzer are owned here and declared before the application that works
  // with them. Locals are destroyed in reverse order, so the application goes first and does not
  // outlive either.
  const std::unique_ptr<desktop::Desktop> desktop = open_desktop(choice, options.resource_dir);
  const std::unique_ptr<monitor::Analyzer> analyzer = parsers::make_analyzer(config);
  // The options are moved from at this point, so what needs them, such as the resource folder for
  // open_desktop, has to come earlier.
  panel::PanelApp app(std::move(options), *desktop, default_process_runner(), default_process_probe(),
                      SystemClock::instance(), *analyzer, std::cout, std::cerr);
  return app.main();
}

Runner register_panel(CLI::App& app) {
  auto options = std::make_shared<PanelOptions>();
  CLI::App* sub = app.add_subcommand(
      "panel", "Run the panel application (also what `zorvane` without a command does): records new terminal "
               "sessions, serves the panel page, notifies when a session waits or goes idle.");
  sub->add_flag("--browser", options->browser, "Also open the panel page in the default browser");
  sub->footer(
      "While it runs, new interactive bash and zsh shells record the wrapped tools (claude, codex, gemini,\n"
      "opencode, qwen, copilot, mvn, gradle, and the command of any tool rule in the configuration) into the\n"
      "log directory ($QUELBY_DIR, else core.log_dir of ~/.zorvane/config.json, else /tmp/quelby_logs), and\n"
      "Claude Code's hooks report when Claude waits or has finished. It prints the page's address as\n"
      "  [Zorvane] panel: http://127.0.0.1:PORT/#token=TOKEN\n"
      "Open that address in a browser to see the sessions. Ctrl+C (or SIGTERM, or Quit in the panel) ends it\n"
      "and takes the shell block and the hooks out again, leaving ~/.bashrc (or ~/.zshrc) and Claude's settings\n"
      "as they were; so does SIGHUP (a logout), unless it was ignored at start (nohup). One application runs\n"
      "per home directory: starting it again prints the running one's address and exits.\n\n"
      "Its run folder, which only you can enter, holds the wrapper copy that new shells source and the\n"
      "running application's address: $XDG_RUNTIME_DIR/zorvane-<key of the home directory>, else\n"
      "~/.zorvane/run.\n\n"
      "Environment: ZORVANE_PANEL_PORT (default: any free port), ZORVANE_PANEL_TOKEN (default: random),\n"
      "ZORVANE_E2E=1 with ZORVANE_E2E_HOST (loopback only) and ZORVANE_E2E_PORT for the automation endpoint,\n"
      "ZORVANE_BOOT_LOG (default /tmp/zorvane_boot.log), ZORVANE_WRAPPER_COPY (default: session.sh in the run\n"
      "folder).");
  // Reads the flag only when it is run, after parsing; reading it while registering would give the
  // default, false.
  return [options] { return run_panel(options->browser); };
}

}  // namespace zorvane::cli
