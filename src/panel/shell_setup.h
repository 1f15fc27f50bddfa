// The lasting shell set-up, for a machine where the panel does not run (a remote development box
// that a panel elsewhere follows over SSH): a marked block in the user's shell start-up file that
// sources the session wrapper installed beside the zorvane binary, kept until it is taken out
// again. The panel's own block (shell_integration.h) is temporary and has markers of its own; the
// two never touch each other's lines.
//
// The start-up file is the user's: it is changed through files::edit_user_file (a link is
// followed, the file replaced whole or not at all), only the block's lines are added or taken out,
// and a file that is not UTF-8 text is never written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvane::panel {

inline constexpr std::string_view kSetupBlockStart = "# >>> zorvane-shell-setup >>>";
inline constexpr std::string_view kSetupBlockEnd = "# <<< zorvane-shell-setup <<<";

// The block: an empty line, the start marker, a comment saying how to take it out, the line that
// sources `wrapper` when it is there, the end marker, each ended by a line feed.
std::string setup_block(const std::string& wrapper);

// The text without the set-up block (from a start-marker line to the next end-marker line, both
// included, with the empty line the block was appended with); the text as it is without one.
std::string remove_setup_block(std::string_view text);

// The wrapper the block of `text` sources, or nothing when `text` holds no block.
std::optional<std::string> setup_block_wrapper(std::string_view text);

enum class SetupOutcome { kDone, kAlready, kFailed };

// Appends the block sourcing `wrapper` to `rc_file` (a block for another wrapper is replaced; the
// same block is left as it is). The reason in `error` on failure.
SetupOutcome install_shell_setup(const std::string& rc_file, const std::string& wrapper, std::string* error);
// Takes the block out of `rc_file`; kAlready when there was none.
SetupOutcome remove_shell_setup(const std::string& rc_file, std::string* error);

}  // namespace zorvane::panel
