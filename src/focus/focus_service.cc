#include "focus/focus_service.h"

#include <algorithm>
#include <exception>

#include "common/text.h"

namespace zorvane::focus {
namespace {

// The fields that can tell where a session ran. term_program_version, shell_pid, shell_ppid,
// vscode_cwd and idea_initial_directory alone cannot.
bool tells_nothing(const SessionMeta& m) {
  for (const std::string* field :
       {&m.tty, &m.term_program, &m.wezterm_pane_id, &m.warp_session_id, &m.vscode_pid, &m.vscode_ipc_hook_cli,
        &m.vscode_git_askpass_main, &m.vscode_git_askpass_node, &m.vscode_git_ipc_handle, &m.vscode_injection,
        &m.cursor_trace_id, &m.terminal_emulator, &m.jetbrains_ide_name, &m.jetbrains_ide_product,
        &m.android_studio_version, &m.cwd})
    if (!field->empty()) return false;
  return true;
}

// A custom adapter whose test fails is taken as not matching; the attempt goes on.
bool matches(const TerminalAdapter& adapter, const SessionMeta& meta) {
  try {
    return adapter.match(meta);
  } catch (...) {
    return false;
  }
}

bool is_device_search(const TerminalAdapter& adapter) {
  return adapter.name() == "iTerm2" || adapter.name() == "Terminal";
}

}  // namespace

TerminalFocusService::TerminalFocusService(ProcessRunner& runner) : TerminalFocusService({}, runner) {}

TerminalFocusService::TerminalFocusService(std::vector<AdapterPtr> adapters, ProcessRunner& runner)
    : adapters_(std::move(adapters)) {
  std::erase(adapters_, nullptr);
  if (adapters_.empty()) adapters_ = default_adapters(runner);
}

std::vector<AdapterPtr> TerminalFocusService::_resolve_order(const SessionMeta& meta) const {
  std::vector<AdapterPtr> matched;
  for (const AdapterPtr& adapter : adapters_)
    if (matches(*adapter, meta)) matched.push_back(adapter);
  if (matched.empty()) return adapters_;
  // A session with a device always gets the two device searches after its own adapters.
  if (!meta.tty.empty()) {
    std::vector<AdapterPtr> fallbacks;
    for (const AdapterPtr& adapter : adapters_)
      if (is_device_search(*adapter) && std::find(matched.begin(), matched.end(), adapter) == matched.end())
        fallbacks.push_back(adapter);
    matched.insert(matched.end(), fallbacks.begin(), fallbacks.end());
  }
  return matched;
}

FocusResult TerminalFocusService::focus(const SessionMeta& meta) const {
  if (tells_nothing(meta)) return {false, "", "missing tty/meta"};
  std::vector<AdapterPtr> order = _resolve_order(meta);
  if (order.empty()) return {false, "", "no adapters"};
  SessionMeta current = meta;
  std::vector<std::string> reasons;
  std::vector<AdapterPtr> tried;
  // The adapters that selected the session inside its host so far ("tmux"), joined with "+".
  std::string inside;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const AdapterPtr& adapter = order[i];
    tried.push_back(adapter);
    TerminalAdapter::Attempt attempt;
    try {
      attempt = adapter->attempt(current);
    } catch (const std::exception& e) {
      attempt = {false, e.what(), std::nullopt};
    } catch (...) {
      attempt = {false, "unknown error", std::nullopt};
    }
    if (!attempt.ok) {
      reasons.push_back(adapter->name() + ": " + (attempt.reason.empty() ? "not matched" : attempt.reason));
      continue;
    }
    const std::string provider = inside.empty() ? adapter->name() : inside + "+" + adapter->name();
    if (!attempt.host) return {true, provider, ""};
    // Selected inside its host: the host's own adapters raise the terminal that shows it.
    inside = provider;
    current = std::move(*attempt.host);
    reasons.clear();
    order = _host_order(current, tried);
    i = static_cast<std::size_t>(-1);
  }
  // The session is selected even when its terminal could not be raised; the reason says why not.
  if (!inside.empty()) return {true, inside, text::join(reasons, "; ")};
  return {false, "", text::join(reasons, "; ")};
}

std::vector<AdapterPtr> TerminalFocusService::_host_order(const SessionMeta& host,
                                                          const std::vector<AdapterPtr>& tried) const {
  auto untried = [&tried](const AdapterPtr& a) { return std::find(tried.begin(), tried.end(), a) == tried.end(); };
  std::vector<AdapterPtr> order;
  for (const AdapterPtr& adapter : adapters_)
    if (untried(adapter) && matches(*adapter, host)) order.push_back(adapter);
  if (!host.tty.empty()) {
    for (const AdapterPtr& adapter : adapters_)
      if (untried(adapter) && is_device_search(*adapter) && std::find(order.begin(), order.end(), adapter) == order.end())
        order.push_back(adapter);
  }
  return order;
}

FocusResult TerminalFocusService::focus(const Json& mapping) const { return focus(SessionMeta::from_mapping(mapping)); }

FocusResult TerminalFocusService::focus_by_tty(std::string_view tty) const {
  const std::string device = text::trim(tty);
  if (device.empty()) return {false, "", "empty tty"};
  SessionMeta meta;
  meta.tty = device;
  return focus(meta);
}

}  // namespace zorvane::focus
