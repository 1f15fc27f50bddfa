/*
 * Turns the two tmux values in a session record into a pane that its server has confirmed. Both
 * strings are checked before anything runs, so a missing or malformed one costs no process. One
 * display-message call then supplies the session id and terminal. Socket and pane must be set
 * first, because the command is built from them.
 */
#include "focus/tmux_pane.h"

#include "common/text.h"
#include "focus/local_endpoints.h"

namespace zorvane::focus {

std::string _tmux_socket(std::string_view tmux_value) {
  std::string_view value = tmux_value;
  // Cuts from the right: "/tmp/a,b,4242,0" becomes "/tmp/a,b,4242", then "/tmp/a,b". A value
  // without commas is kept whole.
  for (int i = 0; i < 2; ++i) {
    const auto comma = value.rfind(',');
    if (comma == std::string_view::npos) break;
    value = value.substr(0, comma);
  }
  return text::trim(value);
}

bool is_tmux_pane_id(std::string_view text) {
  return text.size() > 1 && text.size() < 20 && text[0] == '%' &&
         text.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

std::vector<std::string> TmuxPane::command(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"tmux", "-S", socket};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

TmuxPaneFound find_tmux_pane(const SessionMeta& meta, ProcessRunner& runner) {
  TmuxPane found;
  found.socket = _tmux_socket(meta.tmux);
  found.pane = text::trim(meta.tmux_pane);
  if (found.socket.empty() || !is_tmux_pane_id(found.pane)) return {std::nullopt, "no tmux pane recorded"};
  if (const auto refusal = unix_socket_refusal(found.socket)) return {std::nullopt, "tmux not asked: " + *refusal};

  // A wedged server must not hold whoever asks (the panel's poll among others).
  ProcessOptions options;
  options.timeout_seconds = 5;
  const ProcessResult asked = runner.run(
      found.command({"display-message", "-p", "-t", found.pane, "#{pane_id} #{session_id} #{pane_tty}"}), options);
  if (!asked.started) return {std::nullopt, "tmux: not installed"};
  const std::string answer = text::trim(text::decode_lossy(asked.out));
  std::vector<std::string> fields;
  // Splits the first line only. If the terminal is blank, two fields remain and tty stays empty.
  for (std::string_view rest = std::string_view(answer).substr(0, answer.find('\n')); !rest.empty();) {
    const std::size_t blank = rest.find(' ');
    fields.emplace_back(rest.substr(0, blank));
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  }
  // Success needs the asked id echoed back as well as a good exit status, so an empty or different
  // answer counts as not found.
  if (!asked.ok() || fields.size() < 2 || fields[0] != found.pane)
    return {std::nullopt, "pane " + found.pane + " not found on " + found.socket};
  found.session = fields[1];
  if (fields.size() > 2) found.tty = fields[2];
  return {found, ""};
}

}  // namespace zorvane::focus
