/*
 * Keeps one marked block in a shell start-up file, or takes it out, without touching the text
 * around it. Installing builds the block, cuts a block found in the current text and appends the
 * fresh one, so a changed wrapper path replaces the old one. Both edits run as callbacks of
 * files::edit_user_file. A callback that returns an empty change asks for no write, and the caller
 * then gets kAlready.
 */
#include "panel/shell_setup.h"

#include <vector>

#include "common/text.h"
#include "common/user_file.h"
#include "monitor/claude_hooks.h"

namespace zorvane::panel {
namespace {

constexpr std::string_view kComment =
    "# Zorvane: new shells record their sessions (zorvane shell-setup remove takes this out)";

bool is_line(std::string_view line, std::string_view marker) { return text::trim(line) == marker; }

// The block's first and one-past-last line, or nothing.
std::optional<std::pair<std::size_t, std::size_t>> find_block(const std::vector<std::string_view>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_line(lines[i], kSetupBlockStart)) continue;
    for (std::size_t j = i + 1; j < lines.size(); ++j)
      if (is_line(lines[j], kSetupBlockEnd)) return std::make_pair(i, j + 1);
    // No end marker follows this start, so none can follow a later one either. An unclosed start
    // counts as no block, which keeps a removal from eating the user's lines after it.
    return std::nullopt;
  }
  return std::nullopt;
}

// The -f test lets a shell start without an error once the wrapper is gone.
std::string source_line(const std::string& wrapper) {
  const std::string quoted = monitor::shell_double_quote(wrapper);
  return "if [ -f " + quoted + " ]; then . " + quoted + "; fi";
}

}  // namespace

// Install compares these exact bytes with the end of the file. After a change to the wording here,
// a block written earlier no longer matches and is replaced at the next install, provided the
// markers stay the same.
std::string setup_block(const std::string& wrapper) {
  std::string block = "\n";
  block.append(kSetupBlockStart).append("\n");
  block.append(kComment).append("\n");
  block.append(source_line(wrapper)).append("\n");
  block.append(kSetupBlockEnd).append("\n");
  return block;
}

std::string remove_setup_block(std::string_view text) {
  const std::vector<std::string_view> lines = text::lines_with_ends(text);
  const auto block = find_block(lines);
  if (!block) return std::string(text);
  std::size_t first = block->first;
  // The empty line the block was appended with goes with it.
  if (first > 0 && lines[first - 1] == "\n") --first;
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (i < first || i >= block->second) out.append(lines[i]);
  return out;
}

std::optional<std::string> setup_block_wrapper(std::string_view text) {
  const std::vector<std::string_view> lines = text::lines_with_ends(text);
  const auto block = find_block(lines);
  if (!block) return std::nullopt;
  // Visits just the lines between the markers. For the output of setup_block the block is (1, 5),
  // so i takes 2 and 3.
  for (std::size_t i = block->first + 1; i + 1 < block->second; ++i) {
    const std::string line = text::trim(lines[i]);
    // Must match the start of what source_line writes, or the path is no longer found.
    const std::string prefix = "if [ -f \"";
    if (!line.starts_with(prefix)) continue;
    // The path as shell_double_quote wrote it: backslashes before \ $ ` and ".
    std::string path;
    for (std::size_t k = prefix.size(); k < line.size(); ++k) {
      if (line[k] == '\\' && k + 1 < line.size()) {
        path += line[++k];
      } else if (line[k] == '"') {
        return path;
      } else {
        path += line[k];
      }
    }
  }
  // A block without a readable source line gives an empty path, distinct from nullopt for no
  // block.
  return std::string();
}

SetupOutcome install_shell_setup(const std::string& rc_file, const std::string& wrapper, std::string* error) {
  const std::string block = setup_block(wrapper);
  const files::UserFileOutcome outcome = files::edit_user_file(
      rc_file,
      [&](const files::UserFile& current) -> files::UserFileChange {
        if (!text::is_valid_utf8(current.content)) return {std::nullopt, rc_file + ": not UTF-8 text; left as it is"};
        // The block has to be the last thing in the file to count as installed; with other text
        // after it, it is moved to the end.
        if (current.content.ends_with(block)) return {};
        std::string content = remove_setup_block(current.content);
        // Without this, the block's leading line feed would merely end the user's last line. "a"
        // becomes "a\n" before the block is added, and a later removal leaves "a\n".
        if (!content.empty() && !content.ends_with("\n")) content += "\n";
        content += block;
        return {std::move(content), ""};
      },
      error);
  if (outcome == files::UserFileOutcome::kFailed) return SetupOutcome::kFailed;
  return outcome == files::UserFileOutcome::kUnchanged ? SetupOutcome::kAlready : SetupOutcome::kDone;
}

SetupOutcome remove_shell_setup(const std::string& rc_file, std::string* error) {
  const files::UserFileOutcome outcome = files::edit_user_file(
      rc_file,
      [&](const files::UserFile& current) -> files::UserFileChange {
        if (!current.exists) return {};
        std::string content = remove_setup_block(current.content);
        if (content == current.content) return {};
        return {std::move(content), ""};
      },
      error);
  if (outcome == files::UserFileOutcome::kFailed) return SetupOutcome::kFailed;
  return outcome == files::UserFileOutcome::kUnchanged ? SetupOutcome::kAlready : SetupOutcome::kDone;
}

}  // namespace zorvane::panel
