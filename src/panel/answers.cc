/*
 * Turns a choice picked on a card into keys typed into the session, or into a decision for a
 * permission hook that holds a request. offered_choices says what a card may show;
 * SessionAnswerer::answer later reads the log again and repeats the tests, since the dialog can
 * change in between. Both filter through answerable_choices and decidable_choices, which keeps
 * what is offered and what is accepted in step. answer_writes sits before the typing and turns a
 * key template into the byte strings that type_on_route takes one by one.
 */
#include "panel/answers.h"

#include <utility>

#include "common/boot_log.h"
#include "common/text.h"

namespace zorvane::panel {
namespace {

// Questions come from the session and choices from the request, so control characters are taken
// out before either reaches the boot log.
std::string quoted_for_log(std::string_view text) {
  return "\"" + text::without_terminal_controls(std::string(text)) + "\"";
}

}  // namespace

// Reads the template from left to right and gives each Enter a write of its own, so that a caller
// can pause before it. "{down}{enter}" at position 3 gives "\x1b[B\x1b[B" and then "\r".
std::vector<std::string> answer_writes(std::string_view keys, int position) {
  // Starts with one empty write, so that writes.back() is valid from the first key on. Writes
  // still empty at the end are erased.
  std::vector<std::string> writes(1);
  // Position 1 needs no moves, and a position of zero or less gives none either.
  const int moves = position > 1 ? position - 1 : 0;
  auto repeat = [&](std::string_view key) {
    for (int i = 0; i < moves; ++i) writes.back() += key;
  };
  for (std::size_t i = 0; i < keys.size();) {
    if (keys[i] == '{') {
      const std::size_t close = keys.find('}', i);
      if (close != std::string_view::npos) {
        const std::string_view name = keys.substr(i + 1, close - i - 1);
        bool known = true;
        if (name == "n")
          writes.back() += std::to_string(position);
        else if (name == "down")
          repeat("\x1b[B");
        else if (name == "up")
          repeat("\x1b[A");
        else if (name == "right")
          repeat("\x1b[C");
        else if (name == "left")
          repeat("\x1b[D");
        else if (name == "esc")
          writes.back() += "\x1b";
        else if (name == "enter") {
          // A new write is opened only if the current one holds something, and another is opened
          // after the "\r" for what follows. "{enter}{enter}" thus gives two writes of "\r".
          if (!writes.back().empty()) writes.emplace_back();
          writes.back() += "\r";
          writes.emplace_back();
        } else {
          // An unknown name is not an error: `i` stays where it is and the "{" is typed like any
          // other character, so "{x}" comes out as those three. A "{" that is never closed ends up
          // the same way.
          known = false;
        }
        if (known) {
          i = close + 1;
          continue;
        }
      }
    }
    writes.back() += keys[i++];
  }
  std::erase_if(writes, [](const std::string& w) { return w.empty(); });
  return writes;
}

Json AnswerResult::to_json() const { return Json{{"success", success}, {"reason", reason}}; }

// A choice with empty keys is dropped like one without keys, as nothing could be typed for it. The
// order of the rest is kept.
std::vector<monitor::Choice> answerable_choices(const monitor::ToolPlan& plan, const monitor::StatusResult& result) {
  std::vector<monitor::Choice> out;
  if (result.status != monitor::Status::kWaiting) return out;
  for (const monitor::Choice& c : result.choices) {
    const std::optional<std::string> keys = plan.keys_for(result.question, c.label);
    if (keys && !keys->empty()) out.push_back(c);
  }
  return out;
}

// The colon is part of the comparison, so a request for "Bash" does not fit a detail that starts
// with "BashOutput:".
bool request_fits_dialog(const PendingPermission& pending, const monitor::StatusResult& result) {
  if (pending.request.client != result.tool_name || pending.request.tool.empty()) return false;
  // The card's detail reads "<tool>: <what>" ("Bash: make test"); a dialog without one is not
  // told apart from another tool's.
  return text::starts_with(result.detail, pending.request.tool + ":");
}

// A hook can be given only a decision, so a choice whose label maps to none cannot go that way.
std::vector<monitor::Choice> decidable_choices(const std::string& tool, const std::vector<monitor::Choice>& choices) {
  std::vector<monitor::Choice> out;
  for (const monitor::Choice& c : choices)
    if (permission_decision_for(tool, c.label) != PermissionDecision::kNone) out.push_back(c);
  return out;
}

// `route` is called only once there is something to answer, and `held` only when there is no
// route. `held` may be empty; `route` must be callable.
std::vector<monitor::Choice> offered_choices(monitor::Analyzer& analyzer, const monitor::StatusResult& result,
                                             const std::function<AnswerRoute()>& route,
                                             const std::function<std::optional<PendingPermission>()>& held) {
  if (result.status != monitor::Status::kWaiting || result.choices.empty()) return {};
  std::vector<monitor::Choice> choices = answerable_choices(*analyzer.plan_for(result.tool_name), result);
  if (choices.empty()) return {};
  if (route()) return choices;
  if (held) {
    if (const auto pending = held(); pending && request_fits_dialog(*pending, result))
      return decidable_choices(result.tool_name, choices);
  }
  return {};
}

SessionAnswerer::SessionAnswerer(monitor::Analyzer& analyzer, ProcessRunner& runner, Send send, Pause pause)
    : analyzer_(analyzer), runner_(runner), send_(std::move(send)), pause_(std::move(pause)) {}

// Every return goes through `done`, so each attempt leaves one line in the boot log, refused or
// not.
AnswerResult SessionAnswerer::answer(const std::string& log, std::string_view choice,
                                     const std::optional<OfferedDialog>& offered, std::string_view from) {
  AnswerResult out;
  std::string question;
  std::string chosen = std::string(choice);
  // Decided before the screen is read, so that the reading stays the last step before the keys.
  const AnswerRoute route = answer_route(SessionWaysIn::of_log(log), runner_);
  std::string route_name(route.name());
  // Captures by reference, so the line shows the values at the time of the call: `chosen` is the
  // raw request until a choice is found, then its key and label. An empty reason is what makes the
  // answer a success.
  const auto done = [&](std::string reason) {
    out.reason = std::move(reason);
    out.success = out.reason.empty();
    const char* success = route_name == "permission_hook" ? "decided" : "typed";
    _log("answer from " + std::string(from) + ": " + text::without_terminal_controls(log) +
         " question=" + quoted_for_log(question) + " choice=" + quoted_for_log(chosen) + " route=" + route_name +
         " result=" + (out.success ? success : quoted_for_log(out.reason)));
    return out;
  };
  const monitor::StatusResult result = analyzer_.analyze_log(log);
  question = result.question;
  if (result.status == monitor::Status::kDone) return done("the session has ended");
  if (result.status != monitor::Status::kWaiting)
    return done("the session no longer waits (" + std::string(monitor::status_name(result.status)) +
                "): the dialog was answered or closed");
  if (result.choices.empty()) return done("the dialog on the screen offers no choices");
  const std::shared_ptr<const monitor::ToolPlan> plan = analyzer_.plan_for(result.tool_name);
  const std::vector<monitor::Choice> choices = answerable_choices(*plan, result);
  if (choices.empty()) return done("this dialog of " + result.tool_name + " cannot be answered from outside");
  // A card whose session could only be answered through the permission hook offered fewer.
  if (offered && (offered->question != result.question ||
                  (offered->choices != choices && offered->choices != decidable_choices(result.tool_name, choices))))
    return done("the dialog changed since the choice was offered");
  const monitor::Choice* picked = monitor::find_choice(choices, choice);
  if (!picked)
    return done("the dialog offers no choice \"" + text::without_terminal_controls(std::string(choice)) + "\"");
  chosen = picked->key + " " + picked->label;
  const PermissionDecision decision = permission_decision_for(result.tool_name, picked->label);
  if (permissions_ && decision != PermissionDecision::kNone) {
    // The hook comes before the keys even when there is a route. The request must fit the dialog
    // just read, or the decision could go to another tool's request.
    if (const auto pending = permissions_->pending_for(log); pending && request_fits_dialog(*pending, result)) {
      route_name = "permission_hook";
      if (permissions_->decide(pending->id, decision)) return done("");
      // The hook had gone (the client stopped it): the key is typed instead, when it can be.
      route_name = route.name();
    }
  }
  const std::string keys = plan->keys_for(result.question, picked->label).value_or("");
  // Looked at only now, because a decision through the hook needs no route.
  if (!route) return done(route.reason);
  const std::vector<std::string> writes = answer_writes(keys, picked->position);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    // Runs between writes only: once for "3" and "\r", not at all for a single write. When a write
    // fails, those before it stay typed.
    if (i > 0 && pause_) pause_();
    std::string error;
    if (!type_on_route(route, writes[i], runner_, send_, &error))
      return done("typing into the session failed: " + error);
  }
  return done("");
}

}  // namespace zorvane::panel
