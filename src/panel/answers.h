// Answering a waiting session from outside its terminal: the panel's card, the notification and
// `zorvane answer` choose one of the options the dialog on the screen offers, and the key that
// chooses it is typed into the session by the surest route it has (answer_routes.h): its
// recorder's input channel, its tmux pane, its kitty window or its WezTerm pane.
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
#include "panel/answer_routes.h"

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

// The options of a waiting session's dialog that its tool's rule says how to choose by typing, in
// their order; none for a session that is not waiting.
std::vector<monitor::Choice> answerable_choices(const monitor::ToolPlan& plan, const monitor::StatusResult& result);

// The options a session read as `result` offers to an answer from outside: those it can choose by
// typing, while it has a route; none otherwise. `route` is asked only when there are such options.
std::vector<monitor::Choice> offered_choices(monitor::Analyzer& analyzer, const monitor::StatusResult& result,
                                             const std::function<AnswerRoute()>& route);

class SessionAnswerer {
 public:
  // Types `text` into the session whose input socket is `socket`; false with the reason otherwise.
  using Send = ChannelSend;
  // Called between two writes, so that the client takes them as two key presses.
  using Pause = std::function<void()>;

  // `runner` asks tmux about the session's pane and runs the programs that type along the other
  // routes; it must outlive this object. `send` is the input channel's way.
  SessionAnswerer(monitor::Analyzer& analyzer, ProcessRunner& runner, Send send, Pause pause);

  // Chooses `choice` (a key or a label as shown) in the dialog of the session at `log`. With
  // `offered`, only while that dialog is still the one on the screen.
  AnswerResult answer(const std::string& log, std::string_view choice, const std::optional<OfferedDialog>& offered,
                      std::string_view from);

 private:
  monitor::Analyzer& analyzer_;
  ProcessRunner& runner_;
  Send send_;
  Pause pause_;
};

}  // namespace zorvane::panel
