/*
 * Scans the numbered entries of a process folder for ssh clients that name a given host and turns
 * the match with the highest pid into a session record. An entry passes its checks in turn:
 * command line, parent and user from the process table, then the target of its standard input, and
 * the first failure drops it. Only a process that passes them all has its environment copied into
 * the record. The short overload supplies /proc, the default process table, this process's pid and
 * its effective user.
 */
#include "focus/ssh_terminal.h"

#include <dirent.h>
#include <unistd.h>

#include <utility>

#include "common/file_util.h"
#include "common/text.h"

namespace zorvane::focus {
namespace {

// A process's command line, the arguments apart ("" for one that cannot be read).
std::vector<std::string> command_line(const std::string& path) {
  const std::optional<std::string> block = files::read_small_file(path, 1u << 20);
  std::vector<std::string> out;
  if (!block) return out;
  std::size_t start = 0;
  while (start < block->size()) {
    std::size_t end = block->find('\0', start);
    // A NUL ends each argument, so "ssh\0devbox\0" gives two entries: after the last NUL `start`
    // is 11, the block's size, and no empty third is added. A last argument without its NUL runs
    // to the end of the block.
    if (end == std::string::npos) end = block->size();
    out.push_back(block->substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Environment variables and the record's fields they fill.
constexpr std::pair<std::string_view, std::string_view> kEnvironmentFields[] = {
    {"TERM_PROGRAM", "term_program"},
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

}  // namespace

bool ssh_arguments_name_host(const std::vector<std::string>& argv, std::string_view host) {
  if (argv.empty() || host.empty() || files::base_name(argv[0]) != "ssh") return false;
  const bool has_user = host.find('@') != std::string_view::npos || host.starts_with("ssh://");
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string_view arg = argv[i];
    if (arg == host) return true;
    // For "me@devbox" and "devbox" the character looked at is at 9 - 6 - 1 = 2, the '@'; in
    // "mydevbox" it is 'y' and fails. The strict size check keeps that index from going below
    // zero.
    if (!has_user && arg.size() > host.size() && arg.ends_with(host) && arg[arg.size() - host.size() - 1] == '@')
      return true;
  }
  return false;
}

std::optional<SessionMeta> find_ssh_terminal(std::string_view host, const std::string& proc_root,
                                             const ProcessTable& table, pid_t self, uid_t uid) {
  DIR* dir = ::opendir(proc_root.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<SessionMeta> found;
  long long found_pid = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // Eighteen digits always fit a long long, so std::stoll below cannot throw.
    if (name.empty() || name.size() > 18 || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const long long pid = std::stoll(name);
    // readdir promises no order, so a lower pid is skipped here, before its files are read.
    if (found && pid < found_pid) continue;
    const std::string base = proc_root + "/" + name;
    if (!ssh_arguments_name_host(command_line(base + "/cmdline"), host)) continue;
    const std::optional<ProcessInfo> info = table.info(pid);
    if (!info || info->uid != uid) continue;
    if (info->ppid == self) continue;  // a follower or a one-off command of this program
    char target[256];
    const ssize_t n = ::readlink((base + "/fd/0").c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    // readlink writes no terminating NUL; the length must come from `n`.
    const std::string tty(target, static_cast<std::size_t>(n));
    if (!tty.starts_with("/dev/pts/") && !tty.starts_with("/dev/tty")) continue;  // not interactive
    SessionMeta meta;
    meta.tty = tty;
    meta.shell_pid = std::to_string(info->ppid);
    for (const auto& [variable, field] : kEnvironmentFields)
      if (const std::optional<std::string> value = table.environment_value(pid, variable))
        *meta.field(field) = text::trim(*value);
    found = std::move(meta);
    found_pid = pid;
  }
  ::closedir(dir);
  return found;
}

std::optional<SessionMeta> find_ssh_terminal(std::string_view host) {
  return find_ssh_terminal(host, "/proc", default_process_table(), ::getpid(), ::geteuid());
}

}  // namespace zorvane::focus
