// The tmux pane a session ran in, as its record names it ($TMUX and $TMUX_PANE), found on its
// server: the tmux focus adapter selects it, an answer types into it. Only a server whose socket is
// the user's own is asked (a tmux client hands its server the whole environment and trusts what it
// hears), and only about a pane id of tmux's own form, which tmux cannot read as another kind of
// target or as an option.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/process_runner.h"
#include "focus/session_meta.h"

namespace zorvane::focus {

// The tmux server's socket from $TMUX ("socket path,server pid,session index"); a path may hold
// commas itself, so the last two fields are cut off.
std::string _tmux_socket(std::string_view tmux_value);

// "%" and digits, as tmux numbers its panes.
bool is_tmux_pane_id(std::string_view text);

struct TmuxPane {
  std::string socket;   // the server's socket, the user's own
  std::string pane;     // "%N"
  std::string session;  // the id of the tmux session that holds the pane ("$N")
  std::string tty;      // the pane's terminal device, as tmux gives it ("" when it gave none)

  // tmux -S <socket>, then `args`.
  std::vector<std::string> command(const std::vector<std::string>& args) const;
};

struct TmuxPaneFound {
  std::optional<TmuxPane> pane;
  std::string reason;  // without a pane, why
};

// The recorded pane, while its server says it is there. The pane ids of a server are never reused
// while it runs, so an answer naming the pane is tmux's word that the session's pane is still
// there. Without one, the reason: "no tmux pane recorded", "tmux not asked: <why the socket is
// refused>", "pane %N not found on <socket>" or "tmux: not installed". Blocks while tmux runs.
TmuxPaneFound find_tmux_pane(const SessionMeta& meta, ProcessRunner& runner);

}  // namespace zorvane::focus
