/*
 * Turns pids, names and paths into argument vectors for ps, osascript and open, and reduces each
 * outcome to a bool or a string. A pid leads through ps to a command and then to a bundle path;
 * session metadata leads to a bundle path without running anything. That path can then be
 * classified by family, activated by name or opened. The three functions that call the runner
 * catch what it throws, so their callers only have to look at false or "". Path checks come before
 * a run, so a rejected path starts nothing.
 */
#include "focus/process_helpers.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "common/file_util.h"
#include "common/regex.h"
#include "common/text.h"
#include "common/unicode_lower.h"

namespace zorvane::focus {
namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The emptiness test is needed because all_of is true for an empty range. Signs and inner spaces
// fail, since only '0' to '9' pass.
bool is_decimal_number(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool stat_path(std::string_view path, struct stat& st) {
  // The system reads the path up to its first NUL; a path that holds one would name another file.
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  // A string_view need not end in a NUL, so the path is copied before it goes to stat. A link
  // whose target is gone counts as missing.
  return ::stat(std::string(path).c_str(), &st) == 0;
}

bool ends_with_app_ignoring_case(std::string_view name) {
  // Without this guard size() - 4 would wrap around for a short name and substr would throw.
  if (name.size() < 4) return false;
  return text::to_lower_ascii(name.substr(name.size() - 4)) == ".app";
}

// The application name of a bundle path: its last component without ".app".
std::string_view bundle_name(std::string_view bundle) {
  // "/Applications/Cursor.app/" names the same bundle as "/Applications/Cursor.app".
  std::string_view name = bundle;
  while (name.size() > 1 && name.ends_with('/')) name.remove_suffix(1);
  // The trailing slashes must be gone by now, or the last component would be empty. "/x/Foo.APP/"
  // becomes "/x/Foo.APP", then "Foo.APP", then "Foo"; "/" alone gives "".
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (ends_with_app_ignoring_case(name)) name.remove_suffix(4);
  // The result is a view into the caller's text and must not outlive it.
  return name;
}

// The path as the system resolves it (symbolic links, ".", ".." and repeated slashes); for a path
// that does not exist, its existing part resolved and the rest normalised.
std::string resolved(std::string_view path, bool must_exist) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return "";
  std::error_code ec;
  const std::filesystem::path p{std::string(path)};
  // canonical fails when a component is missing, while weakly_canonical accepts that. Errors
  // arrive in ec and end as "", the same answer as for an empty path.
  const std::filesystem::path r =
      must_exist ? std::filesystem::canonical(p, ec) : std::filesystem::weakly_canonical(p, ec);
  if (ec) return "";
  return r.string();
}

}  // namespace

std::string _escape_applescript(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  std::size_t pos = 0;
  while (pos < value.size()) {
    // This call moves pos forward; the loop has no other step.
    const char32_t cp = text::next_code_point(value, pos);
    switch (cp) {
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      default:
        // Line feed, carriage return and tab were handled above, so this catches the remaining
        // controls. Malformed bytes are not tested for here: their replacement rests on what
        // next_code_point returns.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
          text::append_utf8(out, 0xFFFD);
        } else {
          text::append_utf8(out, cp);
        }
    }
  }
  return out;
}

bool _path_exists(std::string_view path) {
  struct stat st;
  return stat_path(path, st);
}

bool _is_directory(std::string_view path) {
  struct stat st;
  // st is filled only when stat succeeds, so the order of the two tests matters.
  return stat_path(path, st) && S_ISDIR(st.st_mode);
}

std::string _path_argument(std::string_view path) {
  if (path.starts_with("-")) return "./" + std::string(path);
  return std::string(path);
}

bool _run_osascript(const std::string& script, bool expect_true, ProcessRunner& runner) {
  try {
    const ProcessResult result = runner.run({"osascript", "-e", script});
    // The exit status is judged before the output: a script that prints "true" and then fails is
    // still false.
    if (!result.started || result.exit_code != 0) return false;
    if (!expect_true) return true;
    if (!text::is_valid_utf8(result.out)) return false;
    return text::to_lower_unicode(text::trim(result.out)) == "true";
  } catch (...) {
    return false;
  }
}

bool _run_command(const std::vector<std::string>& args, ProcessRunner& runner) {
  try {
    const ProcessResult result = runner.run(args);
    return result.started && result.exit_code == 0;
  } catch (...) {
    return false;
  }
}

std::string _get_process_command(std::string_view pid, ProcessRunner& runner) {
  try {
    const std::string id = text::trim(pid);
    if (id.empty()) return "";
    // Only a process id goes to ps: a list or an option in its place would ask about other processes.
    if (!is_decimal_number(id)) return "";
    // The "=" after comm gives the column an empty heading, so ps prints no header line before the
    // command.
    const ProcessResult result = runner.run({"ps", "-p", id, "-o", "comm="});
    if (!result.started || result.exit_code != 0) return "";
    if (!text::is_valid_utf8(result.out)) return "";
    return text::trim(result.out);
  } catch (...) {
    return "";
  }
}

std::string _extract_app_bundle_path(std::string_view text) {
  try {
    const std::string value = text::trim(text);
    if (value.empty()) return "";
    static const Regex& bundle_re = Regex::get(R"((.+?\.app)(?:/|$))");
    // The lazy match stops at the first ".app" followed by a slash or the end, and the group
    // leaves that slash out. In "/A/Foo.apple/Bar.app/Contents" the first ".app" is followed by
    // "l", so the match grows to "/A/Foo.apple/Bar.app".
    const auto match = bundle_re.find(value);
    if (!match || !match->groups[0]) return "";
    const std::string& path = *match->groups[0];
    // Only this first match is checked; when it does not exist, no later ".app" is tried.
    return _path_exists(path) ? path : "";
  } catch (...) {
    return "";
  }
}

std::string _get_app_bundle_path_from_pid(std::string_view pid, ProcessRunner& runner) {
  return _extract_app_bundle_path(_get_process_command(pid, runner));
}

std::string _bundle_family_key(std::string_view path) {
  const std::string p = text::to_lower_unicode(text::trim(path));
  if (p.empty()) return "";
  // The tests run in order and the first hit decides. This one includes ".app", so a folder such
  // as "cursor-tools" does not count, whereas "trae" below matches anywhere in the path.
  if (contains(p, "cursor.app")) return "cursor";
  if (contains(p, "windsurf") || contains(p, "codeium")) return "windsurf";
  if (contains(p, "trae")) return "trae";
  if (contains(p, "vscodium") || contains(p, "codium")) return "vscodium";
  if (contains(p, "visual studio code - insiders.app") || contains(p, "code - insiders.app")) return "vscode_insiders";
  // The slash before "code.app" keeps "/Applications/Xcode.app" out; it also means that a bare
  // "Code.app" has no family.
  if (contains(p, "visual studio code.app") || p.ends_with("/code.app") || contains(p, "/code.app/")) return "vscode";
  return "";
}

bool _bundle_matches_vscode_family(std::string_view path, std::string_view key) {
  const std::string wanted = text::trim(key);
  if (wanted.empty()) return true;
  // The key is trimmed but not lower-cased, so "Cursor" would match no family.
  return _bundle_family_key(path) == wanted;
}

std::string _get_app_bundle_path_from_vscode_meta(const SessionMeta& meta, std::string_view key) {
  for (const std::string* field : {&meta.vscode_git_askpass_main, &meta.vscode_git_askpass_node, &meta.vscode_injection}) {
    const std::string bundle = _extract_app_bundle_path(*field);
    if (!bundle.empty() && _bundle_matches_vscode_family(bundle, key)) return bundle;
  }
  return "";
}

bool _activate_app(std::string_view name, ProcessRunner& runner) {
  return _run_osascript("tell application \"" + _escape_applescript(name) + "\" to activate", false, runner);
}

bool _activate_any_app(const std::vector<std::string>& names, ProcessRunner& runner) {
  for (const std::string& name : names)
    if (_activate_app(name, runner)) return true;
  return false;
}

bool _open_any_app_with_dir(const std::vector<std::string>& names, std::string_view dir, ProcessRunner& runner) {
  if (dir.empty() || !_is_directory(dir)) return false;
  for (const std::string& name : names)
    if (_run_command({"open", "-a", name, _path_argument(dir)}, runner)) return true;
  return false;
}

std::vector<std::string> _application_folders(std::string_view home) {
  std::vector<std::string> folders = {"/Applications", "/System/Applications"};
  if (!home.empty()) folders.push_back(std::string(home) + "/Applications");
  return folders;
}

bool _is_in_application_folder(std::string_view path, const std::vector<std::string>& folders) {
  const std::string target = resolved(path, /*must_exist=*/true);
  // A path that does not resolve is treated as lying outside, which makes _open_app_bundle_path
  // fall back to the name.
  if (target.empty()) return false;
  for (const std::string& folder : folders) {
    const std::string root = resolved(folder, /*must_exist=*/false);
    if (root.empty() || root == "/") continue;
    // The character after the root must be a slash. With root "/Applications" (13 characters),
    // "/Applications/Cursor.app" has '/' at index 13 and passes; "/ApplicationsX/Trae.app" has 'X'
    // there and fails.
    if (target.size() > root.size() + 1 && target.starts_with(root) && target[root.size()] == '/') return true;
  }
  return false;
}

bool _open_app_bundle_path(std::string_view path, std::string_view dir, ProcessRunner& runner) {
  const std::string bundle = text::trim(path);
  if (bundle.empty() || !_path_exists(bundle)) return false;
  // The bundle path comes from the session's environment and from the process table. A bundle
  // that lies anywhere else (a cloned repository, a download) is not launched from where it lies;
  // its name lets the system pick the installed application of that name.
  std::string application = bundle;
  if (!_is_in_application_folder(bundle, _application_folders(files::home_dir()))) {
    application = std::string(bundle_name(bundle));
    // "/" and ".app" leave an empty name, "..app" leaves "." and "...app" leaves "..": the dots
    // would name directories, not applications.
    if (application.empty() || application == "." || application == "..") return false;
  }
  std::vector<std::string> args = {"open", "-a", application};
  // A dir that is missing or is a file is dropped, and the application still opens without it.
  if (!dir.empty() && _is_directory(dir)) args.push_back(_path_argument(dir));
  return _run_command(args, runner);
}

bool _activate_app_bundle_path(std::string_view path, ProcessRunner& runner) {
  const std::string bundle = text::trim(path);
  if (bundle.empty() || !_path_exists(bundle)) return false;
  return _activate_app(bundle_name(bundle), runner);
}

}  // namespace zorvane::focus
