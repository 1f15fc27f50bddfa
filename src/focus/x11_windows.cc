/*
 * Finds and activates X11 windows by running command-line tools and parsing what they print. The
 * pid list that ancestors builds has the form window_of_pids takes, and the id that returns is
 * what activate expects. wmctrl is tried only when xdotool could not be started, not when it ran
 * and failed. Window ids are kept in decimal, whichever tool reported them.
 */
#include "focus/x11_windows.h"

#include <cstdlib>

#include "common/text.h"

namespace zorvane::focus {
namespace {

// Makes an unset variable and an empty one look alike; the callers here treat both as no display.
std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

bool is_decimal(std::string_view text) {
  // The limit of 18 digits keeps the number within 64 bits. Since signs are refused too, a pid
  // that passes cannot be read by a tool as an option.
  if (text.empty() || text.size() > 18) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// "0x0160000a" (as wmctrl prints it) in decimal; "" when it is not such a number.
std::string decimal_of_hex(std::string_view hex) {
  // The prefix leaves at most 16 hex digits, which fit 64 bits, so the loop cannot overflow.
  // "0x0160000a" gives "23068682".
  if (!hex.starts_with("0x") || hex.size() < 3 || hex.size() > 18) return "";
  unsigned long long value = 0;
  for (char c : hex.substr(2)) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return "";
    value = value * 16 + static_cast<unsigned long long>(digit);
  }
  return std::to_string(value);
}

// The blank-separated words of a line.
std::vector<std::string> words(std::string_view line, std::size_t at_most) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (out.size() < at_most) {
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string_view::npos) break;
    // The last word allowed takes the rest of the line, blanks included: with a limit of 3, "a b c
    // d" gives "a", "b" and "c d".
    const std::size_t end = out.size() + 1 == at_most ? line.size() : line.find_first_of(" \t", pos);
    out.emplace_back(line.substr(pos, (end == std::string_view::npos ? line.size() : end) - pos));
    if (end == std::string_view::npos) break;
    pos = end;
  }
  return out;
}

std::string first_line(std::string_view text) {
  const std::string trimmed = text::trim(text::decode_lossy(std::string(text)));
  return trimmed.substr(0, trimmed.find('\n'));
}

// The process tree is never deeper than this; a cycle in a broken answer ends here too.
constexpr int kMaxAncestors = 64;

}  // namespace

std::optional<std::string> X11Windows::display_for(const SessionMeta& meta) {
  if (!meta.display.empty()) return meta.display;
  std::string own = env_or_empty("DISPLAY");
  if (!own.empty()) return own;
  return std::nullopt;
}

bool X11Windows::wayland_only(const SessionMeta& meta) {
  // A known X display from either source makes this false, even when a Wayland display is known as
  // well.
  return !display_for(meta) && (!meta.wayland_display.empty() || !env_or_empty("WAYLAND_DISPLAY").empty());
}

std::vector<std::string> X11Windows::command(std::string_view tool, std::vector<std::string> args) const {
  std::vector<std::string> argv;
  // The programs inherit this process's display; another one is handed over without a shell.
  if (!display_.empty() && display_ != env_or_empty("DISPLAY")) {
    // With display_ ":1" and an inherited ":0", the command starts with env DISPLAY=:1. The
    // variable is set for the child alone, so this process's environment, which its threads share,
    // stays unchanged.
    argv = {"env", "DISPLAY=" + display_};
  }
  argv.emplace_back(tool);
  for (std::string& arg : args) argv.push_back(std::move(arg));
  return argv;
}

std::vector<std::string> X11Windows::ancestors(std::string_view pid) const {
  std::vector<std::string> chain;
  std::string current = text::trim(pid);
  // Each step runs ps once. A pid that is not decimal gives an empty chain without running
  // anything.
  for (int i = 0; i < kMaxAncestors && is_decimal(current); ++i) {
    const ProcessResult result = runner_.run({"ps", "-o", "ppid=", "-p", current});
    if (!result.ok()) break;
    const std::string parent = text::trim(text::decode_lossy(result.out));
    // For 4242 with parents 4100, 900 and 1, the chain is 4100, 900. A failed or unreadable answer
    // also ends the walk, keeping what was gathered so far.
    if (!is_decimal(parent) || parent == "0" || parent == "1" || parent == current) break;
    chain.push_back(parent);
    current = parent;
  }
  return chain;
}

// tool_found is only ever set to true here, so the caller must start it at false. It separates "no
// window" from "no tool to ask".
std::vector<std::string> X11Windows::windows_of(std::string_view pid, bool& tool_found) const {
  std::vector<std::string> found;
  const ProcessResult by_xdotool =
      runner_.run(command("xdotool", {"search", "--onlyvisible", "--pid", std::string(pid)}));
  if (by_xdotool.started) {
    tool_found = true;
    // Exit status 1 only says that nothing matched.
    for (const std::string& line : text::split_lines_simple(text::decode_lossy(by_xdotool.out))) {
      const std::string id = text::trim(line);
      if (is_decimal(id)) found.push_back(id);
    }
    // An empty list from xdotool is final; wmctrl is not asked for a second opinion.
    return found;
  }
  const ProcessResult by_wmctrl = runner_.run(command("wmctrl", {"-l", "-p"}));
  if (!by_wmctrl.started) return found;
  tool_found = true;
  if (!by_wmctrl.ok()) return found;
  // "0x0160000a  0 4242   host   title words": id, desktop, pid, host, title.
  for (const std::string& line : text::split_lines_simple(text::decode_lossy(by_wmctrl.out))) {
    const std::vector<std::string> w = words(line, 5);
    // Three words are enough, as host and title are not used. The pid is compared as text.
    if (w.size() < 3 || w[2] != pid) continue;
    if (std::string id = decimal_of_hex(w[0]); !id.empty()) found.push_back(std::move(id));
  }
  return found;
}

std::string X11Windows::title_of(std::string_view window) const {
  const ProcessResult result = runner_.run(command("xdotool", {"getwindowname", std::string(window)}));
  return result.ok() ? text::trim(text::decode_lossy(result.out)) : "";
}

WindowOutcome X11Windows::window_of_pids(const std::vector<std::string>& pids, std::string_view title_hint) const {
  bool tool_found = false;
  for (const std::string& pid : pids) {
    if (!is_decimal(pid)) continue;
    const std::vector<std::string> windows = windows_of(pid, tool_found);
    // Without a tool the remaining pids would fare no better, so the search ends at the first one
    // asked about. A list with no decimal pid never gets here and ends with the "no window"
    // reason.
    if (!tool_found) return {false, "", "neither xdotool nor wmctrl is installed"};
    if (windows.empty()) continue;
    // One process can own many windows (an editor with several folders, a terminal server).
    if (!title_hint.empty() && windows.size() > 1) {
      // Titles come from xdotool alone, so the hint can choose only where it runs. When no title
      // matches, the first window is taken.
      for (const std::string& window : windows)
        if (title_of(window).find(title_hint) != std::string::npos) return {true, window, ""};
    }
    return {true, windows.front(), ""};
  }
  return {false, "", "no window of the session's processes"};
}

WindowOutcome X11Windows::activate(std::string_view window) const {
  const ProcessResult by_xdotool = runner_.run(command("xdotool", {"windowactivate", std::string(window)}));
  if (by_xdotool.started) {
    // Once xdotool has started, its result stands and wmctrl is not tried. The outcome carries the
    // window id on failure too.
    if (by_xdotool.ok()) return {true, std::string(window), ""};
    const std::string why = first_line(by_xdotool.err);
    return {false, std::string(window), "xdotool windowactivate failed" + (why.empty() ? "" : ": " + why)};
  }
  // wmctrl takes the id in any C notation.
  const ProcessResult by_wmctrl = runner_.run(command("wmctrl", {"-i", "-a", std::string(window)}));
  if (!by_wmctrl.started) return {false, std::string(window), "neither xdotool nor wmctrl is installed"};
  if (by_wmctrl.ok()) return {true, std::string(window), ""};
  const std::string why = first_line(by_wmctrl.err);
  return {false, std::string(window), "wmctrl -a failed" + (why.empty() ? "" : ": " + why)};
}

}  // namespace zorvane::focus
