#include "panel/shell_integration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <vector>

#include "common/file_util.h"
#include "common/text.h"
#include "common/user_file.h"
#include "config/tool_rules.h"
#include "monitor/claude_hooks.h"

namespace zorvane::panel {
namespace {

constexpr std::size_t kMaxWrapperBytes = 1u << 20;

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

std::string_view without_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string source_line(const std::string& wrapper_copy) {
  // The test keeps a copy of another user's from being sourced, and a shell working once the copy
  // is gone; `if` keeps the start-up file's own exit status 0 in both cases.
  const std::string quoted = monitor::shell_double_quote(wrapper_copy);
  return "if [[ -f " + quoted + " && -O " + quoted + " ]]; then source " + quoted + "; fi";
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string _get_rc_file() {
  const char* shell_env = std::getenv("SHELL");
  const std::string shell = shell_env != nullptr ? shell_env : "";
  const std::string home = files::home_dir();
  if (contains(shell, "zsh")) return home + "/.zshrc";
  if (contains(shell, "bash")) return home + "/.bashrc";
  return home + "/.zshrc";
}

std::string shell_block(const std::string& wrapper_copy) {
  std::string block = "\n";
  block.append(kShellBlockStart).append("\n");
  block.append(kShellBlockComment).append("\n");
  block.append(source_line(wrapper_copy)).append("\n");
  block.append(kShellBlockEnd).append("\n");
  return block;
}

std::string remove_shell_blocks(std::string_view text, const std::string& wrapper_copy) {
  const std::vector<std::string_view> lines = text::lines_with_ends(text);
  const std::size_t n = lines.size();
  // next_end[i]: the first line at or after i that holds the end marker, n when none does.
  std::vector<std::size_t> next_end(n + 1, n);
  for (std::size_t i = n; i-- > 0;) next_end[i] = contains(lines[i], kShellBlockEnd) ? i : next_end[i + 1];
  const std::string own_source = source_line(wrapper_copy);
  const std::string legacy_source = source_line(kLegacyWrapperCopyPath);

  std::string kept;
  kept.reserve(text.size());
  // The size of `kept` when a whole block went with its line feed still kept, because the user's
  // lines might follow: the line feed goes at the end when none did.
  std::optional<std::size_t> line_feed_before_block;
  std::size_t i = 0;
  while (i < n) {
    if (contains(lines[i], kShellBlockStart)) {
      if (next_end[i + 1] < n) {
        if (kept.ends_with('\n')) {
          if (kept == "\n" || kept.ends_with("\n\n")) {
            kept.pop_back();
            line_feed_before_block.reset();
          } else {
            line_feed_before_block = kept.size();
          }
        }
        i = next_end[i + 1] + 1;
        continue;
      }
      // No end marker follows: what comes after is the user's, but for the block's own lines.
      ++i;
      if (i < n && without_line_end(lines[i]) == kShellBlockComment) ++i;
      if (i < n && (without_line_end(lines[i]) == own_source || without_line_end(lines[i]) == legacy_source)) ++i;
      continue;
    }
    if (!contains(lines[i], kShellBlockEnd)) kept.append(lines[i]);
    ++i;
  }
  if (line_feed_before_block && kept.size() == *line_feed_before_block) kept.pop_back();
  return kept;
}

ShellIntegration::ShellIntegration(std::string resource_dir, std::ostream& out, std::string wrapper_copy)
    : resource_dir_(std::move(resource_dir)), out_(out), wrapper_copy_(std::move(wrapper_copy)) {}

void ShellIntegration::set_wrapped_commands(std::vector<std::string> commands) {
  wrapped_commands_ = std::move(commands);
}

bool ShellIntegration::write_wrapper_copy(std::string* error) const {
  const std::string source = resource_dir_ + "/shell/zorvane.sh";
  std::optional<std::string> script = files::read_small_file(source, kMaxWrapperBytes, error);
  if (!script) return false;
  // The wrapper records through this application's binary, which sits beside its resources; the
  // copy, sourced from the run folder, is told where that is.
  std::string resources = resource_dir_;
  while (resources.size() > 1 && resources.back() == '/') resources.pop_back();
  const std::string app = parent_of(resources) + "/zorvane";
  std::string preamble;
  if (::access(app.c_str(), X_OK) == 0)
    preamble += "_zorvane_app=" + monitor::shell_double_quote(app) + "  # the recorder\n";
  if (wrapped_commands_) {
    // Only names that need no quoting reach this line (is_wrappable_command).
    std::string list;
    for (const std::string& command : *wrapped_commands_)
      if (is_wrappable_command(command)) list += (list.empty() ? "" : " ") + command;
    preamble += "_zorvane_tools=(" + list + ")  # the configuration's tool rules\n";
  }
  script->insert(0, preamble);

  // The run folder is the user's alone, but a copy put elsewhere (ZORVANE_WRAPPER_COPY) may sit in
  // a folder where anyone can prepare a name: the text goes into a file made here under a fresh
  // name, which then replaces the copy's name in one step. A name held by another user (a file, a
  // link, anything) is left to them.
  struct stat st {};
  if (::lstat(wrapper_copy_.c_str(), &st) == 0) {
    if (st.st_uid != ::geteuid()) {
      *error = wrapper_copy_ + ": owned by another user";
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      *error = wrapper_copy_ + ": " + std::strerror(EISDIR);
      return false;
    }
  }
  std::string temporary = parent_of(wrapper_copy_) + "/.zorvane_session.XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = temporary + ": " + std::strerror(errno);
    return false;
  }
  std::string reason;
  if (::fchmod(fd, 0644) != 0) reason = std::strerror(errno);
  if (reason.empty() && !files::write_all(fd, *script)) reason = std::strerror(errno);
  if (::close(fd) != 0 && reason.empty()) reason = std::strerror(errno);
  if (reason.empty() && ::rename(temporary.c_str(), wrapper_copy_.c_str()) != 0) reason = std::strerror(errno);
  if (!reason.empty()) {
    ::unlink(temporary.c_str());
    *error = wrapper_copy_ + ": " + reason;
    return false;
  }
  return true;
}

bool ShellIntegration::inject_shell_wrapper() {
  std::string error;
  if (!write_wrapper_copy(&error)) {
    out_ << "[Zorvane] 写入临时 wrapper 失败: " << error << "\n" << std::flush;
    return false;
  }
  const std::string rc_file = _get_rc_file();
  const std::string block = shell_block(wrapper_copy_);
  bool creates = false;
  const files::UserFileOutcome outcome = files::edit_user_file(
      rc_file,
      [&](const files::UserFile& current) -> files::UserFileChange {
        creates = !current.exists;
        if (!text::is_valid_utf8(current.content)) return {std::nullopt, rc_file + ": not UTF-8 text"};
        // A block left by a run that did not end cleanly, or by an earlier version: replaced, so
        // that the file holds one block, the last, that sources this copy.
        return {remove_shell_blocks(current.content, wrapper_copy_) + block, ""};
      },
      &error);
  switch (outcome) {
    case files::UserFileOutcome::kUnchanged:
      return true;
    case files::UserFileOutcome::kWritten:
      created_rc_file_ = creates;
      out_ << "[Zorvane] ✅ 已注入到 " << rc_file << "\n" << std::flush;
      return true;
    case files::UserFileOutcome::kRemoved:
    case files::UserFileOutcome::kFailed:
      break;
  }
  out_ << "[Zorvane] 注入失败: " << error << "\n" << std::flush;
  return false;
}

void ShellIntegration::cleanup_shell_wrapper() {
  if (_cleanup_done.exchange(true)) return;
  const std::string rc_file = _get_rc_file();
  std::optional<files::UserFile> present = files::read_user_file(rc_file, files::UserFileOptions{}.max_bytes);
  if (present && present->exists) {
    const files::UserFileOutcome outcome = files::edit_user_file(
        rc_file,
        [&](const files::UserFile& current) -> files::UserFileChange {
          if (!current.exists) return {};
          if (!text::is_valid_utf8(current.content)) return {std::nullopt, rc_file + ": not UTF-8 text"};
          std::string kept = remove_shell_blocks(current.content, wrapper_copy_);
          // A file that the injection created, with nothing of anyone else's in it.
          if (kept.empty() && created_rc_file_ && !current.content.empty()) return {std::nullopt, "", true};
          return {std::move(kept), ""};
        },
        nullptr);
    if (outcome != files::UserFileOutcome::kFailed) out_ << "[Zorvane] ✅ 已从 " << rc_file << " 清理注入内容\n" << std::flush;
  }
  // Only a copy of this user's own is deleted.
  struct stat st {};
  if (::lstat(wrapper_copy_.c_str(), &st) == 0 && st.st_uid == ::geteuid() && !S_ISDIR(st.st_mode))
    ::unlink(wrapper_copy_.c_str());
}

}  // namespace zorvane::panel
