/*
 * Picks one way to put keys into a waiting session, then types along it. What a log's header
 * recorded goes into answer_route, which returns a route with its address and target, or a kNone
 * route with the reasons it collected on the way. type_on_route then takes that route and one
 * write at a time: the input channel gets the bytes through a callback, the other kinds get
 * argument vectors from typing_commands, run one after another. No state is kept between calls, so
 * a route describes the moment it was made and can be out of date when it is used.
 */
#include "panel/answer_routes.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"
#include "focus/local_endpoints.h"
#include "focus/tmux_pane.h"
#include "monitor/log_readers.h"
#include "recorder/input_channel.h"
#include "recorder/transcript.h"

namespace zorvane::panel {
namespace {

// A terminal program that hangs (a wedged tmux server) must not hold the panel's poll.
constexpr double kProgramTimeoutSeconds = 5;

// These ids become program arguments, so an empty id, a blank or a leading dash must fail. "5"
// passes, "2 --all" and "--pane-id=1" do not, and neither does a number of 20 digits or more.
bool all_digits(std::string_view text) {
  return !text.empty() && text.size() < 20 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

AnswerRoute no_route(const std::vector<std::string>& passed) {
  AnswerRoute none;
  none.reason = "the session cannot be typed into: " + text::join(passed, "; ");
  return none;
}

// The key name of the key press that `write` holds at `at`, with its length; "" for text.
std::string_view key_name_at(std::string_view write, std::size_t at, std::size_t* length) {
  *length = 1;
  if (write[at] == '\r') return "Enter";
  if (write[at] != '\x1b') return "";
  // Two more bytes must follow the escape. For "\x1b[B" at 0, 0 + 2 < 3 holds and the length is 3;
  // a write that ends after "\x1b[" gives Escape, and the "[" is typed as text in the next round.
  if (at + 2 < write.size() && write[at + 1] == '[') {
    *length = 3;
    switch (write[at + 2]) {
      case 'A':
        return "Up";
      case 'B':
        return "Down";
      case 'C':
        return "Right";
      case 'D':
        return "Left";
      // Another sequence, such as "\x1b[Z", goes back to a length of one, so the escape is pressed
      // and "[Z" follows as text.
      default:
        break;
    }
    *length = 1;
  }
  return "Escape";
}

// tmux ends a command at an argument that ends with ";" unless a backslash comes before it.
std::string tmux_literal(std::string text) {
  if (text.ends_with(';')) text.insert(text.size() - 1, "\\");
  return text;
}

// Walks the write once, gathering text until a key comes up. "\x1b-x" gives one command that
// presses Escape and a second that types "-x".
std::vector<std::vector<std::string>> tmux_commands(const AnswerRoute& route, std::string_view write) {
  std::vector<std::vector<std::string>> out;
  const std::vector<std::string> send_keys = {"tmux", "-S", route.address, "send-keys", "-t", route.target};
  std::string text;
  bool pressing = false;  // the last command presses keys by name
  // Runs before a key is added and once after the loop, which keeps text and keys in their order.
  // Clearing `pressing` makes the next key open its own command; added to this one, its name would
  // be typed out as letters because of -l.
  auto flush_text = [&] {
    if (text.empty()) return;
    out.push_back(send_keys);
    // After "--" a text such as "-x" is not read as an option.
    out.back().insert(out.back().end(), {"-l", "--", tmux_literal(text)});
    text.clear();
    pressing = false;
  };
  for (std::size_t at = 0; at < write.size();) {
    std::size_t length = 1;
    const std::string_view key = key_name_at(write, at, &length);
    if (key.empty()) {
      text += write[at++];
      continue;
    }
    flush_text();
    // Keys in a row share one command, so two Downs become one send-keys with "Down" twice.
    if (!pressing) out.push_back(send_keys);
    out.back().emplace_back(key);
    pressing = true;
    at += length;
  }
  flush_text();
  return out;
}

// Turns "-a\b" into "\x2da\x5cb". An escape has exactly two hex digits, so the "b" after it stays
// a letter, and bytes from 0x80 up pass unchanged, which keeps UTF-8 characters whole.
std::string kitty_text(std::string_view write) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : write) {
    // Where char is signed, such bytes would be negative without the cast: they would fail the
    // test for 0x80 and index kHex below its start.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain =
        (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || byte >= 0x80;
    if (plain) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

std::string first_line(const std::string& text) {
  const std::string trimmed = text::trim(text::decode_lossy(text));
  return trimmed.substr(0, trimmed.find('\n'));
}

}  // namespace

SessionWaysIn SessionWaysIn::of_log(const std::string& log) {
  return {recorder::input_socket_of_log(log), focus::SessionMeta::from_mapping(monitor::parse_session_meta(log))};
}

std::string_view AnswerRoute::name() const {
  switch (kind) {
    case RouteKind::kInputChannel:
      return "input_channel";
    case RouteKind::kTmux:
      return "tmux";
    case RouteKind::kKitty:
      return "kitty";
    case RouteKind::kWezTerm:
      return "wezterm";
    case RouteKind::kNone:
      break;
  }
  return "none";
}

std::string live_input_socket(const std::string& socket) {
  if (socket.empty()) return "";
  struct stat st {};
  // lstat does not follow a symbolic link, so a link to a socket is refused as well. Nothing
  // connects here; whether the recorder takes text shows only when it is sent.
  if (::lstat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return "";
  return socket;
}

// Returns at the first way that fits. A record that names tmux, kitty or WezTerm stays with that
// one even if it fails, so a refusal carries two reasons: the input channel's and one more.
AnswerRoute answer_route(const SessionWaysIn& ways, ProcessRunner& runner) {
  std::vector<std::string> passed;  // why each way was passed over
  if (const std::string socket = live_input_socket(ways.input_socket); !socket.empty())
    return {RouteKind::kInputChannel, socket, "", ""};
  passed.emplace_back("no input channel (not recorded by zorvane record, or ended)");

  const focus::SessionMeta& terminal = ways.terminal;
  if (!terminal.tmux.empty() || !terminal.tmux_pane.empty()) {
    // The pane's tty ties the pane id to the session. With /dev/pts/9 recorded, a pane that shows
    // /dev/pts/4 is refused, and so is every pane when no tty was recorded.
    const focus::TmuxPaneFound found = focus::find_tmux_pane(terminal, runner);
    if (!found.pane) {
      passed.push_back(found.reason);
    } else if (terminal.tty.empty() || found.pane->tty != terminal.tty) {
      // A terminal started from a tmux pane passes the pane's variables on to the shells in it.
      passed.push_back("pane " + found.pane->pane + " shows " + (found.pane->tty.empty() ? "no" : found.pane->tty) +
                       ", not the session's terminal " + (terminal.tty.empty() ? "(none recorded)" : terminal.tty));
    } else {
      return {RouteKind::kTmux, found.pane->socket, found.pane->pane, ""};
    }
    return no_route(passed);
  }

  // Trimmed before the tests for emptiness, so an id of blanks counts as not recorded.
  const std::string window = text::trim(terminal.kitty_window_id);
  const std::string pane = text::trim(terminal.wezterm_pane_id);
  if (!window.empty() && !pane.empty()) {
    passed.emplace_back(
        "it recorded both a kitty window and a WezTerm pane, one of them from the terminal it was "
        "started from");
    return no_route(passed);
  }
  if (!window.empty()) {
    const std::string listen_on = text::trim(terminal.kitty_listen_on);
    if (!all_digits(window)) {
      passed.emplace_back("no kitty window recorded");
    } else if (listen_on.empty()) {
      passed.emplace_back("kitty's remote control is not reachable: kitty was not started with --listen-on");
    } else if (const auto refusal = focus::kitty_address_refusal(listen_on)) {
      passed.push_back("kitty not asked: " + *refusal);
    } else {
      // The route carries the same trimmed address that the refusal check saw, so what was checked
      // is what kitty gets after --to.
      return {RouteKind::kKitty, listen_on, window, ""};
    }
    return no_route(passed);
  }
  if (!pane.empty()) {
    if (all_digits(pane)) return {RouteKind::kWezTerm, "", pane, ""};
    passed.emplace_back("no WezTerm pane recorded");
    return no_route(passed);
  }
  passed.emplace_back("not in tmux, kitty or WezTerm");
  return no_route(passed);
}

// Only builds the argument vectors. An empty write gives none, and type_on_route then succeeds
// without running a program.
std::vector<std::vector<std::string>> typing_commands(const AnswerRoute& route, std::string_view write) {
  if (write.empty()) return {};
  switch (route.kind) {
    case RouteKind::kTmux:
      return tmux_commands(route, write);
    case RouteKind::kKitty:
      return {{"kitty", "@", "--to", route.address, "send-text", "--match", "id:" + route.target, kitty_text(write)}};
    case RouteKind::kWezTerm:
      return {{"wezterm", "cli", "send-text", "--pane-id", route.target, "--no-paste", "--", std::string(write)}};
    case RouteKind::kInputChannel:
    case RouteKind::kNone:
      break;
  }
  return {};
}

// `error` is written through on a failure and must not be null. `send` is called for an input
// channel alone, so other kinds work with an empty one.
bool type_on_route(const AnswerRoute& route, const std::string& write, ProcessRunner& runner, const ChannelSend& send,
                   std::string* error) {
  if (!route) {
    *error = route.reason;
    return false;
  }
  if (route.kind == RouteKind::kInputChannel) return send(route.address, write, error);
  ProcessOptions options;
  options.timeout_seconds = kProgramTimeoutSeconds;
  // Stops at the first program that fails. Keys from the commands before it have already been
  // typed and are not taken back.
  for (const std::vector<std::string>& argv : typing_commands(route, write)) {
    const ProcessResult result = runner.run(argv, options);
    if (result.ok()) continue;
    const std::string why = first_line(result.err.empty() ? result.out : result.err);
    // A program that never started and one that ran out of time are told apart first, because the
    // general message would hide both behind "failed".
    if (!result.started)
      *error = argv[0] + ": not installed";
    else if (result.timed_out)
      *error = argv[0] + " did not finish";
    else
      *error = argv[0] + " failed" + (why.empty() ? "" : ": " + why);
    return false;
  }
  return true;
}

ChannelSend input_channel_sender() {
  return [](const std::string& socket, const std::string& text, std::string* error) {
    return recorder::send_to_session(socket, text, error);
  };
}

}  // namespace zorvane::panel
