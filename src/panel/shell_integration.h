// Shell integration: while the panel application runs, every new interactive bash or zsh of the
// user sources the session wrapper. At start the wrapper is copied from the resource folder to a
// fixed temporary path, and a marked block that sources the copy is appended to the user's shell
// start-up file; at exit the block is taken out and the copy deleted. Shells already open are not
// touched.
//
// The start-up file is the user's: it is changed only through files::edit_user_file (a link is
// followed, the file is replaced whole or not at all, a concurrent writer's change is kept), a file
// that cannot be read as UTF-8 text is never written, and the clean-up writes only when it takes
// something out.
//
// Thread-safety: `inject_shell_wrapper` runs once at start; `cleanup_shell_wrapper` may be called
// from any thread, any number of times, and acts on the first call only.
#pragma once

#include <atomic>
#include <iosfwd>
#include <string>
#include <string_view>

namespace zorvane::panel {

inline constexpr const char* kWrapperCopyPath = "/tmp/zorvane_session.sh";
inline constexpr std::string_view kShellBlockStart = "# >>> zorvane-session >>>";
inline constexpr std::string_view kShellBlockEnd = "# <<< zorvane-session <<<";
inline constexpr std::string_view kShellBlockComment = "# Zorvane 临时注入 (应用退出或重启后自动失效)";

// "~/.zshrc" when $SHELL contains "zsh"; else "~/.bashrc" when it contains "bash"; else "~/.zshrc",
// with "~" the home directory.
std::string _get_rc_file();

// The block that is appended to the start-up file: an empty line, the start marker, the comment,
// the conditional source line of `wrapper_copy`, the end marker, each ended by a line feed.
std::string shell_block(const std::string& wrapper_copy);

// The start-up file's text without the block(s). Between a start-marker line and the next
// end-marker line everything goes, both markers included; a line holding the end marker outside a
// block goes as well. A start marker with no end marker after it takes only itself and the block's
// own comment and source lines when they follow it as written: the lines after it are the user's.
std::string remove_shell_blocks(std::string_view text, const std::string& wrapper_copy);

class ShellIntegration {
 public:
  // `resource_dir` holds "shell/zorvane.sh"; messages go to `out`. `wrapper_copy` is where the copy
  // is written, kWrapperCopyPath but for tests.
  ShellIntegration(std::string resource_dir, std::ostream& out, std::string wrapper_copy = kWrapperCopyPath);

  // Writes the wrapper copy and appends the block unless a start marker is already in the file.
  // False, with its message printed, when either failed.
  bool inject_shell_wrapper();

  // Takes the block out of the start-up file and deletes the copy. Only the first call does
  // anything; failures are silent.
  void cleanup_shell_wrapper();

  const std::string& wrapper_copy() const { return wrapper_copy_; }

 private:
  // The copy, created under a new name beside its path, mode 0644, then renamed onto the path.
  bool write_wrapper_copy(std::string* error) const;

  const std::string resource_dir_;
  std::ostream& out_;
  const std::string wrapper_copy_;
  std::atomic<bool> _cleanup_done{false};
};

}  // namespace zorvane::panel
