// The ways the keys of an answer reach a waiting session, surest first:
//
//   input_channel  the recorder's input channel: a socket of the user's own, there while the
//                  session runs, that types into the session's own terminal and nowhere else
//   tmux           tmux send-keys to the session's pane, on its own server
//   kitty          kitty's remote control: send-text to the session's window
//   wezterm        wezterm cli send-text to the session's pane
//
// Which one a session has is decided in one place, `answer_route`, when its card offers choices
// and again when an answer is typed; another way in is one more rung there and one more case in
// `type_on_route`.
//
// Nothing a log says becomes an option of a program: a tmux pane must read "%N", a kitty window
// or WezTerm pane id digits, and a socket or remote-control address must be the user's own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/process_runner.h"
#include "focus/session_meta.h"

namespace zorvane::panel {

// What a session's log says about the ways into it.
struct SessionWaysIn {
  std::string input_socket;     // the recorder's input channel the header names; "" for none
  focus::SessionMeta terminal;  // its tty, tmux, tmux_pane, kitty_*, wezterm_pane_id and term_program are read

  // From the header of the log at `log`.
  static SessionWaysIn of_log(const std::string& log);
  bool operator==(const SessionWaysIn&) const = default;
};

enum class RouteKind { kNone, kInputChannel, kTmux, kKitty, kWezTerm };

struct AnswerRoute {
  RouteKind kind = RouteKind::kNone;
  std::string address;  // the input socket; the tmux server's socket; kitty's address; "" for WezTerm
  std::string target;   // the tmux pane ("%N"); the kitty window id; the WezTerm pane id
  std::string reason;   // kNone: why the session cannot be typed into

  // "input_channel", "tmux", "kitty", "wezterm"; "none" without a route. The boot log names it.
  std::string_view name() const;
  explicit operator bool() const { return kind != RouteKind::kNone; }
  bool operator==(const AnswerRoute&) const = default;
};

// `socket` when it is a live socket of the user's own, the input channel of a running recorded
// session; "" otherwise (the recorder removes its socket when the session is over).
std::string live_input_socket(const std::string& socket);

// The surest route into the session, as things are now:
// - its recorder's input channel, while the socket is there and the user's own;
// - else, for a session recorded inside tmux, its pane, while the server (a socket of the user's
//   own) says the pane is there and shows the session's terminal. Nothing else then: the kitty
//   window or WezTerm pane such a session also recorded shows the tmux client, and with it
//   whichever pane that client shows at the moment;
// - else kitty's window, through a remote-control address of the user's own that the session
//   recorded;
// - else WezTerm's pane.
// A record that names both a kitty window and a WezTerm pane got one of them from the terminal it
// was started from; which one shows the session is unknown, so neither is used. Runs
// `tmux display-message` for a session in tmux; nothing else.
AnswerRoute answer_route(const SessionWaysIn& ways, ProcessRunner& runner);

// Hands `text` to the recorder's input channel at `socket`; false with the reason otherwise.
using ChannelSend = std::function<bool(const std::string& socket, const std::string& text, std::string* error)>;

// The programs that type one write (bytes as answer_writes gives them) along a tmux, kitty or
// WezTerm route, in order; none for the input channel or no route.
// - tmux: text with `send-keys -l`, so that tmux takes none of it for a key name, and Enter,
//   Escape and the arrows by their key names, which tmux sends as the pane's program asked for
//   them (an application's cursor-key mode among others);
// - kitty: send-text, every byte that is not a letter or digit written as a \xHH escape, which
//   its text argument takes;
// - WezTerm: send-text --no-paste, the bytes as they are after "--".
std::vector<std::vector<std::string>> typing_commands(const AnswerRoute& route, std::string_view write);

// Types one write along `route`: through `send` for the input channel, else by running the
// programs of `typing_commands` in turn with `runner`. False with the reason otherwise.
bool type_on_route(const AnswerRoute& route, const std::string& write, ProcessRunner& runner, const ChannelSend& send,
                   std::string* error);

// The real input channel sender: recorder::send_to_session.
ChannelSend input_channel_sender();

}  // namespace zorvane::panel
