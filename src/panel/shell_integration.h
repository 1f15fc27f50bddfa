// Shell integration: while the panel application runs, every new interactive bash or zsh of the
// user sources the session wrapper. At start the wrapper is copied from the resource folder into
// the application's run folder (a folder only the user can write to, see panel/instance.h), and a
// marked block that sources the copy is appended to the user's shell start-up file; at exit the
// block is taken out and the copy deleted. Shells already open are not touched.
//
// The start-up file is the user's: it is changed only through files::edit_user_file (a link is
// followed, the file is replaced whole or not at all, a concurrent writer's change is kept), a file
// that cannot be read as UTF-8 text is never written, and the clean-up writes only when it takes
// something out. A start and a stop leave it byte for byte as it was: the line feed that the block
// starts with goes with it, and a file that the start created is deleted again when nothing else
// has been written into it.
//
// Thread-safety: `inject_shell_wrapper` runs once at start; `cleanup_shell_wrapper` may be called
// from any thread, any number of times, and acts on the first call only.
#pragma once

#include <atomic>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::panel {

// Where versions before the run folder kept the copy; their blocks are still recognised.
inline constexpr const char* kLegacyWrapperCopyPath = "/tmp/zorvane_session.sh";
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
// own comment and source lines (of `wrapper_copy` or kLegacyWrapperCopyPath) when they follow it
// as written: the lines after it are the user's.
//
// The line feed just before a whole block is the one the block was appended with, and goes too
// when that leaves the text well formed: when nothing of the user's follows the block, or when
// the text before it still ends with a line feed. Removing what shell_block appended therefore
// gives back the text it was appended to, whatever that text ended with.
std::string remove_shell_blocks(std::string_view text, const std::string& wrapper_copy);

class ShellIntegration {
 public:
  // `resource_dir` holds "shell/zorvane.sh"; messages go to `out`. `wrapper_copy` is where the copy
  // is written; its folder must exist.
  ShellIntegration(std::string resource_dir, std::ostream& out, std::string wrapper_copy);

  // Writes the wrapper copy and makes the block the file's last lines: a block of an earlier run
  // (or of an earlier version, sourcing another copy) is taken out first; a file that already
  // ends with this very block is left as it is. False, with its message printed, when either
  // failed.
  bool inject_shell_wrapper();

  // Takes the block out of the start-up file (deleting a file that the injection created and that
  // holds nothing else) and deletes the copy. Only the first call does anything; failures are
  // silent.
  void cleanup_shell_wrapper();

  const std::string& wrapper_copy() const { return wrapper_copy_; }

  // The commands the copy wraps in place of the wrapper's own list (the tool rules of the
  // configuration, `wrapped_commands`); names that cannot name a command are left out. Set before
  // the injection; with none set, the copy wraps what the wrapper lists.
  void set_wrapped_commands(std::vector<std::string> commands);

 private:
  // The copy, created under a new name beside its path, mode 0644, then renamed onto the path.
  bool write_wrapper_copy(std::string* error) const;

  const std::string resource_dir_;
  std::ostream& out_;
  std::optional<std::vector<std::string>> wrapped_commands_;
  const std::string wrapper_copy_;
  std::atomic<bool> _cleanup_done{false};
  std::atomic<bool> created_rc_file_{false};  // the injection created the start-up file
};

}  // namespace zorvane::panel
