#include "focus/ssh_terminal.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>

#include "common/file_util.h"
#include "common/text.h"

namespace zorvane::focus {
namespace {

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> nul_separated(std::string_view block) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t end = block.find('\0', start);
    if (end == std::string_view::npos) end = block.size();
    out.emplace_back(block.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The parent's ID from a stat line "pid (comm) state ppid ...": the command may hold blanks and
// parentheses, so the fields are counted after its last ")".
long long parent_of(std::string_view stat) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return 0;
  long long ppid = 0;
  char state = 0;
  const std::string rest(stat.substr(close + 1));
  if (std::sscanf(rest.c_str(), " %c %lld", &state, &ppid) != 2) return 0;
  return ppid;
}

// Environment variables and the record's fields they fill.
const std::map<std::string, std::string_view>& environment_fields() {
  static const std::map<std::string, std::string_view> fields = {{"TERM_PROGRAM", "term_program"},
                                                                 {"TERM_PROGRAM_VERSION", "term_program_version"},
                                                                 {"WEZTERM_PANE", "wezterm_pane_id"},
                                                                 {"TMUX", "tmux"},
                                                                 {"TMUX_PANE", "tmux_pane"},
                                                                 {"KITTY_WINDOW_ID", "kitty_window_id"},
                                                                 {"KITTY_LISTEN_ON", "kitty_listen_on"},
                                                                 {"WINDOWID", "windowid"},
                                                                 {"DISPLAY", "display"},
                                                                 {"WAYLAND_DISPLAY", "wayland_display"},
                                                                 {"VSCODE_PID", "vscode_pid"},
                                                                 {"VSCODE_IPC_HOOK_CLI", "vscode_ipc_hook_cli"},
                                                                 {"TERMINAL_EMULATOR", "terminal_emulator"},
                                                                 {"PWD", "cwd"}};
  return fields;
}

}  // namespace

bool ssh_arguments_name_host(const std::vector<std::string>& argv, std::string_view host) {
  if (argv.empty() || host.empty() || files::base_name(argv[0]) != "ssh") return false;
  const bool has_user = host.find('@') != std::string_view::npos || host.starts_with("ssh://");
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string_view arg = argv[i];
    if (arg == host) return true;
    if (!has_user && arg.size() > host.size() && arg.ends_with(host) && arg[arg.size() - host.size() - 1] == '@')
      return true;
  }
  return false;
}

std::optional<SessionMeta> find_ssh_terminal(std::string_view host, const std::string& proc_root, pid_t self,
                                             uid_t uid) {
  DIR* dir = ::opendir(proc_root.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<SessionMeta> found;
  long long found_pid = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const long long pid = std::stoll(name);
    const std::string base = proc_root + "/" + name;
    struct stat st;
    if (::stat(base.c_str(), &st) != 0 || st.st_uid != uid) continue;
    const std::vector<std::string> argv = nul_separated(read_whole(base + "/cmdline"));
    if (!ssh_arguments_name_host(argv, host)) continue;
    const long long ppid = parent_of(read_whole(base + "/stat"));
    if (ppid == self) continue;  // a follower or a one-off command of this program
    char target[256];
    const ssize_t n = ::readlink((base + "/fd/0").c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string tty(target, static_cast<std::size_t>(n));
    if (!tty.starts_with("/dev/pts/") && !tty.starts_with("/dev/tty")) continue;  // not interactive
    if (found && pid < found_pid) continue;
    SessionMeta meta;
    meta.tty = tty;
    meta.shell_pid = std::to_string(ppid);
    for (const std::string& pair : nul_separated(read_whole(base + "/environ"))) {
      const std::size_t eq = pair.find('=');
      if (eq == std::string::npos) continue;
      const auto it = environment_fields().find(pair.substr(0, eq));
      if (it == environment_fields().end()) continue;
      if (std::string* field = meta.field(it->second)) *field = text::trim(pair.substr(eq + 1));
    }
    found = std::move(meta);
    found_pid = pid;
  }
  ::closedir(dir);
  return found;
}

std::optional<SessionMeta> find_ssh_terminal(std::string_view host) {
  return find_ssh_terminal(host, "/proc", ::getpid(), ::geteuid());
}

}  // namespace zorvane::focus
