// Answering a waiting session from outside its terminal: the panel's card, the notification and
// `zorvane answer` choose one of the options the dialog on the screen offers, and the key that
// chooses it is typed into the session through its recorder's input channel.
//
// An answer is bound to the dialog it was offered for: the screen is read again first, and nothing
// is typed unless the session still waits with that dialog (its question and its options), the
// choice is one of its options, and the session can be typed into. Every answer, typed or not, is
// one line in the boot log.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "monitor/analyzer.h"
#include "monitor/dialog_choices.h"

namespace zorvane::panel {

// The writes that choose option `position` (1 for the first) by a tool's "answer_keys": "{n}" is
// the option's number, "{down}", "{up}", "{right}" and "{left}" the arrow key pressed position - 1
// times, "{enter}" Enter, "{esc}" Escape; other text is typed as it stands. Each "{enter}" is a
// write of its own: a client may take an Enter that arrives together with text as part of a paste.
std::vector<std::string> answer_writes(std::string_view keys, int position);

// The dialog a choice was offered for.
struct OfferedDialog {
  std::string question;
  std::vector<monitor::Choice> choices;
  bool operator==(const OfferedDialog&) const = default;
};

struct AnswerResult {
  bool success = false;
  std::string reason;  // why nothing was typed, or "" on success
  // {"success": …, "reason": …}
  Json to_json() const;
};

// `socket` when it is a live socket of the user's own, the input channel of a running recorded
// session; "" otherwise (the recorder removes its socket when the session is over).
std::string live_input_socket(const std::string& socket);
// The live input channel that a log's header names; "" for none.
std::string session_input_route(const std::string& log);

// The options of a waiting session's dialog that its tool's rule says how to choose by typing, in
// their order; none for a session that is not waiting.
std::vector<monitor::Choice> answerable_choices(const monitor::ToolPlan& plan, const monitor::StatusResult& result);

// The options a session read as `result` offers to an answer from outside: those it can choose by
// typing, while `input_socket` (the one its log's header names) is live; none otherwise.
std::vector<monitor::Choice> offered_choices(monitor::Analyzer& analyzer, const std::string& input_socket,
                                             const monitor::StatusResult& result);

class SessionAnswerer {
 public:
  // Types `text` into the session whose input socket is `socket`; false with the reason otherwise.
  using Send = std::function<bool(const std::string& socket, const std::string& text, std::string* error)>;
  // Called between two writes, so that the client takes them as two key presses.
  using Pause = std::function<void()>;

  SessionAnswerer(monitor::Analyzer& analyzer, Send send, Pause pause);

  // Chooses `choice` (a key or a label as shown) in the dialog of the session at `log`. With
  // `offered`, only while that dialog is still the one on the screen.
  AnswerResult answer(const std::string& log, std::string_view choice, const std::optional<OfferedDialog>& offered,
                      std::string_view from);

 private:
  monitor::Analyzer& analyzer_;
  Send send_;
  Pause pause_;
};

// The real sender: the recorder's input channel.
SessionAnswerer::Send input_channel_sender();

}  // namespace zorvane::panel
