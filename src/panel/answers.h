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
#include "panel/permission_requests.h"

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

// Whether the permission request `pending` stands for the dialog a session read as `result`
// shows: a request of the dialog's own tool (its detail names it) of a client whose options
// permission_decision_for knows.
bool request_fits_dialog(const PendingPermission& pending, const monitor::StatusResult& result);
// Of `choices`, those a permission request can answer (permission_decision_for), in order.
std::vector<monitor::Choice> decidable_choices(const std::string& tool, const std::vector<monitor::Choice>& choices);

// The options a session read as `result` offers to an answer from outside: those it can choose by
// typing, while it has a route; else, while its client's hook holds a permission request for the
// dialog (`held`), those the request can decide; none otherwise. `route` and `held` are asked only
// when there are such options.
std::vector<monitor::Choice> offered_choices(monitor::Analyzer& analyzer, const monitor::StatusResult& result,
                                             const std::function<AnswerRoute()>& route,
                                             const std::function<std::optional<PendingPermission>()>& held = {});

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
  // An option that allows or denies goes to the client's permission hook first, while `permissions`
  // holds its request for the dialog: no key is typed then. Without it, or once the hook has
  // gone, the option is typed.
  AnswerResult answer(const std::string& log, std::string_view choice, const std::optional<OfferedDialog>& offered,
                      std::string_view from);

  // The permission requests held by the running application; none by default (the command line).
  void set_permissions(PermissionBroker* permissions) { permissions_ = permissions; }

 private:
  monitor::Analyzer& analyzer_;
  ProcessRunner& runner_;
  Send send_;
  Pause pause_;
  PermissionBroker* permissions_ = nullptr;
};

}  // namespace zorvane::panel
