// The only ways the terminal adapters act on the desktop: run an AppleScript text, run a command,
// read a process's command, find and classify the application bundle of a VS Code family editor,
// bring an application to the front by name or by bundle, and open an application on a directory.
//
// Every helper is a free function without state that runs its programs through `runner` (argument
// vectors, no shell, no time limit: the caller waits until the program ends) and never lets a
// failure escape: a program that cannot start, a non-zero exit status where success is needed, an
// unexpected answer all give false or "". Any thread may call them; each call blocks while its
// program runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/process_runner.h"
#include "focus/session_meta.h"

namespace zorvane::focus {

// The text to put between the double quotes of an AppleScript string so that the string holds
// exactly `value` and nothing in it can end the string or the line: each backslash and double
// quote gets a backslash in front; line feed, carriage return and tab become AppleScript's own
// escapes \n, \r and \t (the same characters once compiled). Characters that AppleScript cannot
// write inside a string (the other C0 and C1 controls, DEL, U+2028, U+2029, and bytes that are
// not UTF-8) become U+FFFD: no device or application name holds them, so such a value matches
// nothing instead of matching a neighbour.
std::string _escape_applescript(std::string_view value);

// Whether something exists at `path` (a symbolic link counts by what it points to), and whether
// that is a directory. A path holding a NUL byte names nothing.
bool _path_exists(std::string_view path);
bool _is_directory(std::string_view path);

// `path` as a program's argument that cannot be read as an option: "./" goes in front of a path
// that begins with "-" (it names the same file); every other path is passed as it is.
std::string _path_argument(std::string_view path);

// Runs "osascript -e SCRIPT". False when osascript cannot run or exits non-zero. With
// `expect_true`, true only when its output, trimmed and lower-cased, is exactly "true".
bool _run_osascript(const std::string& script, bool expect_true = false,
                    ProcessRunner& runner = default_process_runner());

// True exactly when `args` ran and exited with status 0.
bool _run_command(const std::vector<std::string>& args, ProcessRunner& runner = default_process_runner());

// The command of process `pid` ("ps -p PID -o comm=", on macOS the full path of its executable),
// trimmed; "" when the trimmed pid is not a decimal number (nothing runs then), when ps fails or
// when it prints something that is not UTF-8.
std::string _get_process_command(std::string_view pid, ProcessRunner& runner = default_process_runner());

// The text up to and including the first ".app" that ends a path component, when something
// exists at that path; "" otherwise.
std::string _extract_app_bundle_path(std::string_view text);

// The application bundle of the process `pid` itself (which copy or edition of an editor hosts
// the session), or "".
std::string _get_app_bundle_path_from_pid(std::string_view pid, ProcessRunner& runner = default_process_runner());

// The editor family of a bundle path: "cursor", "windsurf", "trae", "vscodium", "vscode_insiders",
// "vscode", or "" (Xcode and everything else).
std::string _bundle_family_key(std::string_view path);

// True when `key` (trimmed) is empty, or when the bundle's family is `key`.
bool _bundle_matches_vscode_family(std::string_view path, std::string_view key);

// The first existing bundle of family `key` named by the record's vscode_git_askpass_main,
// vscode_git_askpass_node or vscode_injection, in that order; "" when none names one.
std::string _get_app_bundle_path_from_vscode_meta(const SessionMeta& meta, std::string_view key);

// "tell application "NAME" to activate" through osascript; true when osascript exits with 0.
bool _activate_app(std::string_view name, ProcessRunner& runner = default_process_runner());

// Activates the names in order until one succeeds; false when none does or there are none.
bool _activate_any_app(const std::vector<std::string>& names, ProcessRunner& runner = default_process_runner());

// "open -a NAME DIR" for each name in order until one exits with 0. False at once, running
// nothing, unless `dir` names an existing directory.
bool _open_any_app_with_dir(const std::vector<std::string>& names, std::string_view dir,
                            ProcessRunner& runner = default_process_runner());

// The folders whose application bundles are opened by their path: /Applications,
// /System/Applications and, when `home` is not empty, `home`/Applications.
std::vector<std::string> _application_folders(std::string_view home);

// True when `path` exists and lies below one of `folders`, both taken as the system resolves them
// (symbolic links, ".", ".." and repeated slashes), so that neither a ".." nor a link inside a
// folder leads out of it. A folder itself is not below itself.
bool _is_in_application_folder(std::string_view path, const std::vector<std::string>& folders);

// "open -a BUNDLE", with DIR after it when `dir` names an existing directory. BUNDLE is the path
// when the bundle lies in an application folder (`_application_folders` of $HOME), else the
// bundle's application name (its last component without ".app"): a bundle found anywhere else is
// never launched from where it lies. False, running nothing, unless the trimmed path is non-empty
// and exists.
bool _open_app_bundle_path(std::string_view path, std::string_view dir = "",
                           ProcessRunner& runner = default_process_runner());

// Activates the application by its bundle's name (the last path component without ".app", in any
// letter case). False, running nothing, unless the trimmed path is non-empty and exists.
bool _activate_app_bundle_path(std::string_view path, ProcessRunner& runner = default_process_runner());

}  // namespace zorvane::focus
