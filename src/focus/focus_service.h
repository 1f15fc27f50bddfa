// Turns a request to bring a session's terminal to the front into an ordered series of adapter
// attempts and reports the outcome. The panel holds one service for its whole life; each call is
// independent and remembers nothing, so any number of threads may call it at once. A call blocks
// while the adapters' programs run, one after another, with no time limit.
#pragma once

#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/process_runner.h"
#include "focus/session_meta.h"
#include "focus/terminal_adapters.h"

namespace zorvane::focus {

class TerminalFocusService {
 public:
  // Without adapters (or with none that is not null) the service takes `default_adapters(runner)`,
  // this system's order.
  explicit TerminalFocusService(ProcessRunner& runner);
  explicit TerminalFocusService(std::vector<AdapterPtr> adapters, ProcessRunner& runner);

  // In priority order; never changed after construction.
  const std::vector<AdapterPtr>& adapters() const { return adapters_; }

  // Tries the adapters of `_resolve_order` until one brings the session forward. Success names
  // that adapter as provider; failure gives "missing tty/meta" when the record tells nothing, else
  // the adapters' texts ("{name}: not matched", "{name}: {why}" or "{name}: {error}") joined with
  // "; ". Never throws.
  //
  // An adapter that selects the session inside its host (tmux) hands on the host's record: the
  // untried adapters of `_host_order` then raise the terminal that shows it, and the provider
  // names both ("tmux+X11"). When none can, the selection alone is a success, provider "tmux",
  // with the reasons why the terminal was not raised.
  FocusResult focus(const SessionMeta& meta) const;
  // A string-keyed mapping, taken as `SessionMeta::from_mapping` of it.
  FocusResult focus(const Json& mapping) const;
  // A record whose only field is the trimmed device; "empty tty" when nothing is left.
  FocusResult focus_by_tty(std::string_view tty) const;

  // The adapters that match, in order, then (when the record has a device) the device searches of
  // iTerm2 and Terminal that did not match already; all adapters when none matches.
  std::vector<AdapterPtr> _resolve_order(const SessionMeta& meta) const;
  // For a host handed on: the untried adapters that match it, then (with a device) the untried
  // device searches. Never all adapters: one that does not match would raise some other window.
  std::vector<AdapterPtr> _host_order(const SessionMeta& host, const std::vector<AdapterPtr>& tried) const;

 private:
  std::vector<AdapterPtr> adapters_;
};

}  // namespace zorvane::focus
