/*
 * Decides from a session record which macOS terminal or editor it belongs to, and brings that one
 * forward by running osascript, open or the wezterm tool through a shared runner. Matching only
 * reads the record; programs start in `bring_forward` alone. The two AppleScript terminals look
 * for an exact device, while the others try their most precise command first and fall back to
 * activating the application. The VS Code family shares one fallback chain,
 * `_focus_vscode_family`, fed with each editor's application names.
 */
#include "focus/terminal_adapters.h"

#include "common/text.h"
#include "focus/process_helpers.h"

namespace zorvane::focus {
namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The device without its first "/dev/": terminals report either form.
std::string short_device(std::string_view tty) {
  std::string out(tty);
  // The search is not tied to the start of the text, and just the first occurrence goes:
  // "/dev/pts/dev/1" becomes "pts/dev/1".
  if (const auto at = out.find("/dev/"); at != std::string::npos) out.erase(at, 5);
  return out;
}

std::string join_lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& line : lines) {
    // The newline goes between lines and not after the last, so 15 script lines hold 14 newlines.
    // The test is on the text so far, so an empty first line would leave no newline behind it.
    if (!out.empty()) out.push_back('\n');
    out += line;
  }
  return out;
}

// `name()` returns a reference, so these strings must live as long as the program. `kWezTerm` and
// `kWarp` are also the application names given to the activation and open commands, so changing
// one changes what is run.
const std::string kIterm2 = "iTerm2";
const std::string kTerminal = "Terminal";
const std::string kWezTerm = "WezTerm";
const std::string kWarp = "Warp";
const std::string kAndroidStudio = "AndroidStudio";

}  // namespace

std::string _iterm2_focus_script(std::string_view tty) {
  const std::string full = _escape_applescript(tty);
  // The prefix is cut from the raw device and the result escaped afterwards, so both forms go into
  // the script as escaped text. The script returns at its first match, which is why selecting the
  // tab and session and activating come before "return true".
  const std::string shrt = _escape_applescript(short_device(tty));
  return join_lines({
      "tell application \"iTerm2\"",
      "    repeat with w in windows",
      "        repeat with t in tabs of w",
      "            repeat with s in sessions of t",
      "                if tty of s is \"" + full + "\" or tty of s is \"" + shrt + "\" then",
      "                    set current tab of w to t",
      "                    set current session of t to s",
      "                    activate",
      "                    return true",
      "                end if",
      "            end repeat",
      "        end repeat",
      "    end repeat",
      "    return false",
      "end tell",
  });
}

std::string _terminal_focus_script(std::string_view tty) {
  const std::string full = _escape_applescript(tty);
  // Terminal has no sessions below its tabs, so the device is compared on the tab itself; setting
  // the window's index to 1 puts it in front of Terminal's other windows.
  const std::string shrt = _escape_applescript(short_device(tty));
  return join_lines({
      "tell application \"Terminal\"",
      "    repeat with w in windows",
      "        repeat with t in tabs of w",
      "            if tty of t is \"" + full + "\" or tty of t is \"" + shrt + "\" then",
      "                set selected tab of w to t",
      "                set index of w to 1",
      "                activate",
      "                return true",
      "            end if",
      "        end repeat",
      "    end repeat",
      "    return false",
      "end tell",
  });
}

bool _focus_vscode_family(const SessionMeta& meta, const std::vector<std::string>& app_names, ProcessRunner& runner) {
  const std::string key = meta.vscode_family_key();
  // The editor's own directory wins over the shell's. The reference points into `meta`, so nothing
  // is copied.
  const std::string& target_dir = meta.vscode_cwd.empty() ? meta.cwd : meta.vscode_cwd;

  const std::string meta_bundle = _get_app_bundle_path_from_vscode_meta(meta, key);
  // Either bundle may be empty, and each step below skips an empty one; with both empty only the
  // application names are left to try.
  std::string process_bundle = _get_app_bundle_path_from_pid(meta.vscode_pid, runner);
  // Another edition's process (the record says Cursor, the process is VS Code) is not this editor.
  if (!process_bundle.empty() && !_bundle_matches_vscode_family(process_bundle, key)) process_bundle.clear();

  // Activation comes before any opening: a running editor comes forward without being asked to
  // open a directory, which can add a window to it.
  if (!process_bundle.empty() && _activate_app_bundle_path(process_bundle, runner)) return true;
  if (!meta_bundle.empty() && _activate_app_bundle_path(meta_bundle, runner)) return true;
  // The order turns round here: activation tried the process's bundle first, opening starts with
  // the record's. Each bundle is opened on the directory and then, if that fails, with no
  // directory at all.
  if (!meta_bundle.empty() && _open_app_bundle_path(meta_bundle, target_dir, runner)) return true;
  if (!meta_bundle.empty() && _open_app_bundle_path(meta_bundle, "", runner)) return true;
  if (!process_bundle.empty() && _open_app_bundle_path(process_bundle, target_dir, runner)) return true;
  if (!process_bundle.empty() && _open_app_bundle_path(process_bundle, "", runner)) return true;
  // Opening by name needs a directory that exists; otherwise the names are only activated.
  if (!target_dir.empty() && _path_exists(target_dir) && _open_any_app_with_dir(app_names, target_dir, runner))
    return true;
  return _activate_any_app(app_names, runner);
}

const std::string& Iterm2Adapter::name() const { return kIterm2; }

bool Iterm2Adapter::match(const SessionMeta& meta) const { return contains(meta.term_program_lower(), "iterm"); }

bool Iterm2Adapter::bring_forward(const SessionMeta& meta) const {
  if (meta.tty.empty()) return false;
  // The script can end normally after printing false, so success depends on the printed answer and
  // not on the exit code alone.
  return _run_osascript(_iterm2_focus_script(meta.tty), true, runner_);
}

const std::string& TerminalAppAdapter::name() const { return kTerminal; }

bool TerminalAppAdapter::match(const SessionMeta& meta) const {
  const std::string t = meta.term_program_lower();
  // Whole names are compared here, unlike the substring tests of the other terminals:
  // "WarpTerminal" contains "terminal" and would otherwise match this adapter as well as Warp's.
  return t == "terminal" || t == "apple_terminal";
}

bool TerminalAppAdapter::bring_forward(const SessionMeta& meta) const {
  if (meta.tty.empty()) return false;
  return _run_osascript(_terminal_focus_script(meta.tty), true, runner_);
}

const std::string& WezTermAdapter::name() const { return kWezTerm; }

bool WezTermAdapter::match(const SessionMeta& meta) const {
  // A pane id is enough even when another program has set the terminal name. A blank id still
  // matches, but `bring_forward` trims it to nothing and goes straight to activating the
  // application.
  return contains(meta.term_program_lower(), "wezterm") || !meta.wezterm_pane_id.empty();
}

bool WezTermAdapter::bring_forward(const SessionMeta& meta) const {
  const std::string pane_id = text::trim(meta.wezterm_pane_id);
  if (!pane_id.empty() && _run_command({"wezterm", "cli", "activate-pane", "--pane-id", pane_id}, runner_)) {
    // The pane is current; whether the application also came forward does not change that.
    _activate_app(kWezTerm, runner_);
    return true;
  }
  return _activate_app(kWezTerm, runner_);
}

const std::string& WarpAdapter::name() const { return kWarp; }

bool WarpAdapter::match(const SessionMeta& meta) const {
  return contains(meta.term_program_lower(), "warp") || !meta.warp_session_id.empty();
}

bool WarpAdapter::bring_forward(const SessionMeta& meta) const {
  // Warp cannot be asked for one session; it is brought up on the session's directory instead.
  if (!meta.cwd.empty() && _is_directory(meta.cwd) &&
      _run_command({"open", "-a", kWarp, _path_argument(meta.cwd)}, runner_))
    return true;
  return _activate_app(kWarp, runner_);
}

const std::string& AndroidStudioAdapter::name() const { return kAndroidStudio; }

bool AndroidStudioAdapter::match(const SessionMeta& meta) const { return meta.is_android_studio_hint(); }

bool AndroidStudioAdapter::bring_forward(const SessionMeta&) const {
  // The first edition that activates ends the search, so the stable one is preferred when several
  // could answer.
  return _activate_any_app({"Android Studio", "Android Studio Preview", "Android Studio Beta", "Android Studio Canary"},
                           runner_);
}

// A record has one family key and the six editors have different ones, so at most one of them
// matches.
bool VSCodeFamilyAdapter::match(const SessionMeta& meta) const { return meta.vscode_family_key() == family_key_; }

bool VSCodeFamilyAdapter::bring_forward(const SessionMeta& meta) const { return _focus_vscode_family(meta, app_names_, runner_); }

bool VSCodeTerminalAdapter::match(const SessionMeta& meta) const {
  // The JetBrains test is made for this editor alone; the other five go by the family key only.
  return !meta.is_jetbrains_hint() && VSCodeFamilyAdapter::match(meta);
}

std::vector<AdapterPtr> macos_adapters(ProcessRunner& runner) {
  return {
      std::make_shared<Iterm2Adapter>(runner),       std::make_shared<TerminalAppAdapter>(runner),
      std::make_shared<WezTermAdapter>(runner),      std::make_shared<WarpAdapter>(runner),
      std::make_shared<AndroidStudioAdapter>(runner), std::make_shared<CursorAdapter>(runner),
      std::make_shared<WindsurfAdapter>(runner),     std::make_shared<TraeAdapter>(runner),
      std::make_shared<VSCodeInsidersAdapter>(runner), std::make_shared<VSCodiumAdapter>(runner),
      std::make_shared<VSCodeTerminalAdapter>(runner),
  };
}

}  // namespace zorvane::focus
