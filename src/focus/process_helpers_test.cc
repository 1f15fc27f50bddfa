/*
 * Checks the helpers against real files in temporary directories and a fake runner that records
 * each argument vector and answers from queued results or a responder. With nothing queued and no
 * responder, a run counts as not started, which several tests use as a third kind of failure.
 * Scoped objects change HOME, PATH or the working directory, which belong to the whole process,
 * and put PATH and the working directory back at the end of the scope. The RealRunner test alone
 * starts real programs, with a stub script in place of osascript.
 */
#include "focus/process_helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/test_support.h"

namespace zorvane::focus {
namespace {

using testing::ScopedHome;
using testing::TempDir;
using Argv = std::vector<std::string>;

ProcessResult ok(std::string out = "") { return FakeProcessRunner::success(std::move(out)); }
ProcessResult failed(int code = 1) { return FakeProcessRunner::failure(code); }

// Parents are created too and an existing directory is accepted. A directory named "X.app" is all
// the helpers need to see a bundle.
std::string make_dir(const TempDir& tmp, const std::string& relative) {
  const std::string path = tmp.file(relative);
  std::filesystem::create_directories(path);
  return path;
}

TEST(EscapeAppleScript, BackslashAndDoubleQuoteGetABackslash) {
  EXPECT_EQ(_escape_applescript("plain"), "plain");
  EXPECT_EQ(_escape_applescript(R"(a"b)"), R"(a\"b)");
  EXPECT_EQ(_escape_applescript(R"(a\b)"), R"(a\\b)");
  // Two characters become four, because each is escaped on its own. Were only the quote escaped,
  // the result would be two backslashes and a bare quote, and that quote would end the string.
  EXPECT_EQ(_escape_applescript(R"(\")"), R"(\\\")");
  EXPECT_EQ(_escape_applescript(R"(x" to do shell script "rm -rf ~" --)"),
            R"(x\" to do shell script \"rm -rf ~\" --)");
  EXPECT_EQ(_escape_applescript(""), "");
}

TEST(EscapeAppleScript, LineBreaksAndTabsUseAppleScriptsOwnEscapes) {
  // The expected text holds a backslash and the letter n, not a line feed.
  EXPECT_EQ(_escape_applescript("a\nb"), "a\\nb");
  // Carriage return and line feed are escaped one by one, not merged into a single line break.
  EXPECT_EQ(_escape_applescript("a\r\nb"), "a\\r\\nb");
  EXPECT_EQ(_escape_applescript("a\tb"), "a\\tb");
}

TEST(EscapeAppleScript, CharactersWithoutAnEscapeBecomeReplacementCharacters) {
  // The explicit length 3 keeps the NUL and the "b"; built from the bare literal, the string would
  // end after "a".
  EXPECT_EQ(_escape_applescript(std::string("a\0b", 3)), "a\uFFFDb");
  // The literal is split because "b" is a hexadecimal digit and would otherwise become part of the
  // \x7f escape.
  EXPECT_EQ(_escape_applescript("a\x01\x1b\x7f" "b"), "a\uFFFD\uFFFD\uFFFDb");
  // U+0085 is a C1 control of two UTF-8 bytes, yet it yields one replacement character: the count
  // follows characters, not bytes.
  EXPECT_EQ(_escape_applescript("a\u0085b\u2028c\u2029d"), "a\uFFFDb\uFFFDc\uFFFDd");
  // These two bytes cannot form a character together, so each is replaced separately.
  EXPECT_EQ(_escape_applescript("a\xff\xc0" "b"), "a\uFFFD\uFFFDb");
  // Other characters stay as they are.
  EXPECT_EQ(_escape_applescript("Café ✅ 終端"), "Café ✅ 終端");
}

TEST(EscapeAppleScript, NoValueCanEndTheStringOrTheLine) {
  std::string every_byte;
  // Counting upwards gives all control bytes, both special characters and, from 0x80 on, bytes
  // that do not form UTF-8 in this order.
  for (int c = 0; c < 256; ++c) every_byte.push_back(static_cast<char>(c));
  const std::string escaped = _escape_applescript(every_byte + "\u2028\u0085");
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and would pass for control bytes
    // in the comparison below.
    const auto c = static_cast<unsigned char>(escaped[i]);
    EXPECT_FALSE(c < 0x20 || c == 0x7f) << "control byte at " << i;
    if (c == '\\') {
      // An assertion that stops the test is needed, as the next line reads the following byte. A
      // lone backslash at the end would also swallow the closing quote of the script.
      ASSERT_LT(i + 1, escaped.size());
      EXPECT_NE(std::string("\\\"nrt").find(escaped[i + 1]), std::string::npos);
      // The escaped character is skipped, so the quote in an escaped pair is not taken for a bare
      // one.
      ++i;
    } else {
      EXPECT_NE(c, '"') << "bare double quote at " << i;
    }
  }
}

TEST(RunOsascript, RunsTheScriptWithoutAShellOrTimeLimit) {
  FakeProcessRunner runner;
  // The output is not "true", which does not matter because expect_true is false in this call.
  runner.push_result(ok("anything"));
  EXPECT_TRUE(_run_osascript("tell application \"Finder\" to activate", false, runner));
  EXPECT_EQ(runner.commands_ran(), (std::vector<Argv>{{"osascript", "-e", "tell application \"Finder\" to activate"}}));
  ASSERT_EQ(runner.options_given().size(), 1u);
  EXPECT_FALSE(runner.options_given()[0].timeout_seconds.has_value());
}

TEST(RunOsascript, ExpectTrueTable) {
  struct Case {
    ProcessResult result;
    bool expect_true;
    bool want;
  };
  // A default result stands for a program that never started.
  ProcessResult not_started;
  // Printing "true" does not rescue a run that exits with 1, whether or not the output is asked
  // for.
  ProcessResult true_but_failed = failed(1);
  true_but_failed.out = "true";
  // With expect_true, letter case and surrounding white space are forgiven, but extra words, empty
  // output and invalid UTF-8 are not. Without it, even "false" as output counts as success.
  const std::vector<Case> cases = {
      {ok("true"), true, true},          {ok("  TRUE \n"), true, true},  {ok("\tTrUe\r\n"), true, true},
      {ok("false"), true, false},        {ok(""), true, false},          {ok("true true"), true, false},
      {ok("\xfftrue"), true, false},     {true_but_failed, true, false}, {true_but_failed, false, false},
      {not_started, true, false},        {not_started, false, false},    {ok("false"), false, true},
      {ok(""), false, true},             {failed(2), false, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A new runner for each case keeps an unused result from reaching the next one.
    FakeProcessRunner runner;
    runner.push_result(cases[i].result);
    EXPECT_EQ(_run_osascript("return true", cases[i].expect_true, runner), cases[i].want) << "case " << i;
  }
}

TEST(RunCommand, TrueExactlyForExitStatusZero) {
  FakeProcessRunner runner;
  runner.push_result(ok());
  runner.push_result(failed(3));
  EXPECT_TRUE(_run_command({"open", "-a", "Warp"}, runner));
  EXPECT_FALSE(_run_command({"open", "-a", "Warp"}, runner));
  // Both queued results are used up by now, so the fake has nothing to answer with.
  EXPECT_FALSE(_run_command({"missing-program"}, runner));  // not started
  // An empty argument vector also gives false instead of an exception.
  EXPECT_FALSE(_run_command({}, runner));
  EXPECT_EQ(runner.commands_ran()[0], (Argv{"open", "-a", "Warp"}));
}

TEST(GetProcessCommand, AsksPsForTheCommandOfOneProcess) {
  FakeProcessRunner runner;
  runner.push_result(ok("  /Applications/Cursor.app/Contents/MacOS/Cursor\n"));
  // The pid carries a space and a line feed; the recorded command below shows that ps gets the
  // trimmed digits.
  EXPECT_EQ(_get_process_command(" 4242\n", runner), "/Applications/Cursor.app/Contents/MacOS/Cursor");
  EXPECT_EQ(runner.commands_ran(), (std::vector<Argv>{{"ps", "-p", "4242", "-o", "comm="}}));
}

TEST(GetProcessCommand, FailuresGiveEmpty) {
  FakeProcessRunner runner;
  runner.push_result(failed(1));
  EXPECT_EQ(_get_process_command("4242", runner), "");
  // The single queued failure was used by the line before, so this run does not start at all.
  EXPECT_EQ(_get_process_command("4242", runner), "");  // ps not started
  runner.push_result(ok("/bin/\xff\xfe"));
  EXPECT_EQ(_get_process_command("4242", runner), "");
  // All three pids were valid, so each call reached the runner; the failures came from its
  // answers.
  EXPECT_EQ(runner.commands_ran().size(), 3u);
}

TEST(GetProcessCommand, OnlyADecimalProcessIdReachesPs) {
  FakeProcessRunner runner;
  // The responder would answer any ps call with a usable command, so a pid that slipped through
  // would give "/bin/zsh" instead of "".
  runner.set_responder([](const Argv&, const ProcessOptions&) { return ok("/bin/zsh"); });
  // The table holds what ps could read as an option ("-A") or a list ("1,2"), and number forms
  // other than plain digits ("+5", "0x10"). The literal with the NUL is split so that "\0" and "1"
  // do not merge into one octal escape; its length of 4 keeps the NUL and the "1".
  for (const std::string& pid : std::vector<std::string>{"", "  ", "abc", "12a", "-1", "-A", "1,2", "1 2", "+5", "0x10", "4242\n-o pid",
                                std::string("42\0" "1", 4), std::string(10000, 'x'), "\x1b[31m"})
    EXPECT_EQ(_get_process_command(pid, runner), "") << pid;
  EXPECT_TRUE(runner.commands_ran().empty());
}

TEST(ExtractAppBundlePath, GivesTheOuterBundleOfANestedHelper) {
  TempDir tmp;
  const std::string outer = make_dir(tmp, "Apps/Visual Studio Code.app");
  make_dir(tmp, "Apps/Visual Studio Code.app/Contents/Frameworks/Code Helper.app/Contents/MacOS");
  // Two components end in ".app" here; the search takes the first, which is the editor and not its
  // helper.
  EXPECT_EQ(_extract_app_bundle_path(outer + "/Contents/Frameworks/Code Helper.app/Contents/MacOS/Code Helper"),
            outer);
  EXPECT_EQ(_extract_app_bundle_path("  " + outer + "\n"), outer);
  EXPECT_EQ(_extract_app_bundle_path(outer), outer);
}

TEST(ExtractAppBundlePath, SearchesOnPastADotAppThatDoesNotEndAComponent) {
  TempDir tmp;
  // The ".app" inside "Foo.apple" is followed by "l", so it does not end the component and the
  // search moves on to "Bar.app".
  const std::string bundle = make_dir(tmp, "Foo.apple/Bar.app");
  EXPECT_EQ(_extract_app_bundle_path(bundle + "/Contents/MacOS/Bar"), bundle);
  // The match is case-sensitive.
  make_dir(tmp, "Baz.APP");
  // "Baz.APP" does exist, so the empty answer comes from the pattern and not from the existence
  // check.
  EXPECT_EQ(_extract_app_bundle_path(tmp.file("Baz.APP/Contents")), "");
}

TEST(ExtractAppBundlePath, MissingBundlesAndOtherTextsGiveEmpty) {
  TempDir tmp;
  EXPECT_EQ(_extract_app_bundle_path(""), "");
  EXPECT_EQ(_extract_app_bundle_path(" \n\t"), "");
  EXPECT_EQ(_extract_app_bundle_path("/usr/bin/zsh"), "");
  // The pattern matches this text, but nothing exists at the path, so it gives "" too.
  EXPECT_EQ(_extract_app_bundle_path(tmp.file("Missing.app/Contents/MacOS/Missing")), "");
  // A component of 10004 characters is longer than file systems allow, so stat fails and the
  // answer is "".
  EXPECT_EQ(_extract_app_bundle_path(std::string(10000, 'a') + ".app"), "");
  EXPECT_EQ(_extract_app_bundle_path("\xff\xfe.app"), "");
  // A NUL cannot shorten the path to one that exists.
  make_dir(tmp, "Real.app");
  // The lengths 6 and 7 keep the NUL in the appended text; a bare literal would add nothing. Cut
  // at its NUL, either path would name the existing "Real.app".
  EXPECT_EQ(_extract_app_bundle_path(tmp.file("Real.app") + std::string("\0x.app", 6)), "");
  EXPECT_EQ(_extract_app_bundle_path(tmp.file("Real.app") + std::string("\0/x.app", 7)), "");
}

TEST(ExtractAppBundlePath, AFileCountsAsExisting) {
  TempDir tmp;
  const std::string file = tmp.write("Plain.app", "not a bundle");
  // Only existence is asked for, not a directory, so an ordinary file with this name passes.
  EXPECT_EQ(_extract_app_bundle_path(file + "/Contents"), file);
}

TEST(GetAppBundlePathFromPid, IsTheBundleOfTheHostingProcess) {
  TempDir tmp;
  // make_dir returns the innermost directory, so this variable ends in "/Contents/MacOS" and the
  // expected result is the shorter path to "Cursor.app".
  const std::string bundle = make_dir(tmp, "Cursor.app/Contents/MacOS");
  FakeProcessRunner runner;
  runner.push_result(ok(bundle + "/Cursor\n"));
  EXPECT_EQ(_get_app_bundle_path_from_pid("77", runner), tmp.file("Cursor.app"));
  EXPECT_EQ(runner.commands_ran(), (std::vector<Argv>{{"ps", "-p", "77", "-o", "comm="}}));
  EXPECT_EQ(_get_app_bundle_path_from_pid("", runner), "");
  EXPECT_EQ(_get_app_bundle_path_from_pid("not-a-pid", runner), "");
  // The count is still 1: neither the empty pid nor the word led to a ps call.
  EXPECT_EQ(runner.commands_ran().size(), 1u);
}

TEST(BundleFamilyKey, Table) {
  // Several rows fix the order of the tests. "Trae VSCodium.app" fits two families and goes to
  // "trae", which is tried first. "/opt/codium/trae/x.app" shows that folder names count as well.
  // "Xcode.app" and a bare "Code.app" both lack "/code.app" and have no family.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/Applications/Cursor.app", "cursor"},
      {"/APPLICATIONS/CURSOR.APP/Contents", "cursor"},
      {"/Users/me/cursor-tools/Other.app", ""},
      {"/Applications/Windsurf.app", "windsurf"},
      {"/Applications/Codeium Editor.app", "windsurf"},
      {"/Applications/Trae.app", "trae"},
      {"/Applications/Trae VSCodium.app", "trae"},
      {"/opt/codium/trae/x.app", "trae"},
      {"/Applications/VSCodium.app", "vscodium"},
      {"/Applications/Codium.app", "vscodium"},
      {"/Applications/Visual Studio Code - Insiders.app", "vscode_insiders"},
      {"/Applications/Code - Insiders.app/Contents", "vscode_insiders"},
      {"/Applications/Visual Studio Code.app", "vscode"},
      {"/Applications/Code.app", "vscode"},
      {"/Applications/Code.app/Contents/MacOS/Electron", "vscode"},
      {"  /Applications/Code.app \n", "vscode"},
      {"/Applications/Xcode.app", ""},
      {"/Applications/Xcode.app/Contents/MacOS/Xcode", ""},
      {"Code.app", ""},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(_bundle_family_key(path), key) << path;
}

TEST(BundleMatchesVscodeFamily, EmptyKeyMatchesEverything) {
  EXPECT_TRUE(_bundle_matches_vscode_family("", ""));
  // A key of blanks is trimmed to empty and then accepts even a bundle that has no family.
  EXPECT_TRUE(_bundle_matches_vscode_family("/Applications/Xcode.app", "  "));
  EXPECT_TRUE(_bundle_matches_vscode_family("/Applications/Cursor.app", " cursor\n"));
  EXPECT_FALSE(_bundle_matches_vscode_family("/Applications/Visual Studio Code.app", "cursor"));
  // An empty path has the family "", which differs from the wanted "vscode".
  EXPECT_FALSE(_bundle_matches_vscode_family("", "vscode"));
}

TEST(GetAppBundlePathFromVscodeMeta, FirstExistingBundleOfTheFamilyInFieldOrder) {
  TempDir tmp;
  const std::string vscode = make_dir(tmp, "Visual Studio Code.app");
  const std::string cursor = make_dir(tmp, "Cursor.app");
  SessionMeta meta;
  // This path belongs to the cursor family but does not exist, so the search must go on to the
  // next field.
  meta.vscode_git_askpass_main = tmp.file("Missing Cursor.app/Contents/Resources/askpass-main.js");
  meta.vscode_git_askpass_node = vscode + "/Contents/Frameworks/Code Helper.app/Contents/MacOS/Code Helper";
  meta.vscode_injection = cursor + "/Contents/Resources/app/out/vs/workbench/contrib/terminal/browser/media";
  // The first field is missing on disk and the second is a VS Code bundle, so the third field
  // supplies the answer.
  EXPECT_EQ(_get_app_bundle_path_from_vscode_meta(meta, "cursor"), cursor);
  EXPECT_EQ(_get_app_bundle_path_from_vscode_meta(meta, "vscode"), vscode);
  // Without a key the family does not matter, and the second field wins as the first one that
  // exists.
  EXPECT_EQ(_get_app_bundle_path_from_vscode_meta(meta, ""), vscode);
  EXPECT_EQ(_get_app_bundle_path_from_vscode_meta(meta, "trae"), "");
  EXPECT_EQ(_get_app_bundle_path_from_vscode_meta(SessionMeta{}, ""), "");
}

TEST(ActivateApp, TheNameStaysOneAppleScriptString) {
  FakeProcessRunner runner;
  runner.push_result(ok());
  runner.push_result(ok());
  runner.push_result(failed(1));
  EXPECT_TRUE(_activate_app("Warp", runner));
  // The name also ends in a backslash. It must be doubled, or it would escape the quote that
  // closes the name.
  EXPECT_TRUE(_activate_app(R"(Evil" to do shell script "touch /tmp/pwned" -- \)", runner));
  EXPECT_FALSE(_activate_app("Nope", runner));
  const auto ran = runner.commands_ran();
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[0], (Argv{"osascript", "-e", "tell application \"Warp\" to activate"}));
  EXPECT_EQ(ran[1], (Argv{"osascript", "-e",
                          R"(tell application "Evil\" to do shell script \"touch /tmp/pwned\" -- \\" to activate)"}));
}

TEST(ActivateApp, ALineFeedInTheNameCannotStartANewStatement) {
  FakeProcessRunner runner;
  runner.push_result(ok());
  // The return value is of no interest here; the test looks only at the script text that was
  // passed.
  _activate_app("Name\"\ndo shell script \"id", runner);
  // In this raw string \n is a backslash and a letter, so the script is still a single line.
  EXPECT_EQ(runner.commands_ran().at(0).at(2), R"(tell application "Name\"\ndo shell script \"id" to activate)");
}

TEST(ActivateAnyApp, StopsAtTheFirstSuccess) {
  FakeProcessRunner runner;
  runner.push_result(failed());
  runner.push_result(ok());
  // "A" uses the queued failure and "B" the success, so "C" must not appear among the commands.
  EXPECT_TRUE(_activate_any_app({"A", "B", "C"}, runner));
  EXPECT_EQ(runner.commands_ran(), (std::vector<Argv>{{"osascript", "-e", "tell application \"A\" to activate"},
                                                      {"osascript", "-e", "tell application \"B\" to activate"}}));
  FakeProcessRunner none;
  EXPECT_FALSE(_activate_any_app({"A", "B"}, none));
  // Programs that do not start count as failures too, so both names are tried before the answer is
  // false.
  EXPECT_EQ(none.commands_ran().size(), 2u);
  EXPECT_FALSE(_activate_any_app({}, none));
  EXPECT_EQ(none.commands_ran().size(), 2u);
}

TEST(OpenAnyAppWithDir, NeedsAnExistingDirectory) {
  TempDir tmp;
  const std::string file = tmp.write("file.txt", "x");
  FakeProcessRunner runner;
  // Every run would succeed, so only the directory check can make these calls false.
  runner.set_responder([](const Argv&, const ProcessOptions&) { return ok(); });
  EXPECT_FALSE(_open_any_app_with_dir({"Cursor"}, "", runner));
  EXPECT_FALSE(_open_any_app_with_dir({"Cursor"}, tmp.file("missing"), runner));
  EXPECT_FALSE(_open_any_app_with_dir({"Cursor"}, file, runner));
  EXPECT_TRUE(runner.commands_ran().empty());
}

TEST(OpenAnyAppWithDir, TriesEachNameUntilOneOpens) {
  TempDir tmp;
  FakeProcessRunner runner;
  runner.push_result(failed());
  runner.push_result(ok());
  // The queue holds a failure and a success, so the third name is not reached.
  EXPECT_TRUE(_open_any_app_with_dir({"Cursor", "Cursor Nightly", "Third"}, tmp.path(), runner));
  EXPECT_EQ(runner.commands_ran(), (std::vector<Argv>{{"open", "-a", "Cursor", tmp.path()},
                                                      {"open", "-a", "Cursor Nightly", tmp.path()}}));
  FakeProcessRunner none;
  EXPECT_FALSE(_open_any_app_with_dir({"A", "B"}, tmp.path(), none));
  EXPECT_EQ(none.commands_ran().size(), 2u);
}

// Changes the working directory for one test, so that relative paths can be tried.
class ScopedChdir {
 public:
  // The old directory is saved in the initialiser, before the body changes it.
  explicit ScopedChdir(const std::string& dir) : old_(std::filesystem::current_path()) { std::filesystem::current_path(dir); }
  ~ScopedChdir() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(PathArgument, APathThatLooksLikeAnOptionIsPassedAsAPath) {
  EXPECT_EQ(_path_argument("/Users/me/project"), "/Users/me/project");
  EXPECT_EQ(_path_argument("project"), "project");
  EXPECT_EQ(_path_argument("-n"), "./-n");
  EXPECT_EQ(_path_argument("--args"), "./--args");

  TempDir tmp;
  make_dir(tmp, "--fresh");
  // Declared after the TempDir and therefore destroyed first, so the process has left the
  // directory when the TempDir goes out of scope.
  ScopedChdir here(tmp.path());
  FakeProcessRunner runner;
  runner.set_responder([](const Argv&, const ProcessOptions&) { return ok(); });
  // The existence check uses the name as given, and only the argument gets the "./". Both name the
  // same directory from here.
  EXPECT_TRUE(_open_any_app_with_dir({"Cursor"}, "--fresh", runner));
  EXPECT_EQ(runner.commands_ran().at(0), (Argv{"open", "-a", "Cursor", "./--fresh"}));
}

TEST(OpenAppBundlePath, OpensAnExistingBundleWithAnExistingDirectory) {
  TempDir home;
  // With HOME set to the temporary directory, its "Applications" counts as an application folder,
  // so the bundle is opened by path.
  ScopedHome scoped(home.path());
  const std::string bundle = make_dir(home, "Applications/Cursor.app");
  const std::string project = make_dir(home, "project");
  const std::string file = home.write("notes.txt", "x");
  FakeProcessRunner runner;
  runner.push_result(ok());
  runner.push_result(ok());
  runner.push_result(failed());
  runner.push_result(ok());
  EXPECT_TRUE(_open_app_bundle_path(" " + bundle + "\n", project, runner));
  EXPECT_TRUE(_open_app_bundle_path(bundle, "", runner));
  // The file is dropped from the arguments and the application is run without it; false comes from
  // the failure queued third.
  EXPECT_FALSE(_open_app_bundle_path(bundle, file, runner));
  // A missing directory is dropped in the same way, and this time the run succeeds.
  EXPECT_TRUE(_open_app_bundle_path(bundle, home.file("missing"), runner));
  EXPECT_EQ(runner.commands_ran(), (std::vector<Argv>{{"open", "-a", bundle, project},
                                                      {"open", "-a", bundle},
                                                      {"open", "-a", bundle},
                                                      {"open", "-a", bundle}}));
}

// A bundle named by the session's environment may lie in a cloned repository: it is never launched
// from there, only the installed application of its name.
TEST(OpenAppBundlePath, ABundleOutsideTheApplicationFoldersOpensByName) {
  TempDir home;
  ScopedHome scoped(home.path());
  // The folder must exist for the ".." case below: the system can only step back out of a
  // directory that is there.
  make_dir(home, "Applications");
  const std::string project = make_dir(home, "project");
  struct Case {
    std::string why, bundle, opened;
  };
  // The order of the rows matters. The first creates "repo/Cursor.app", which the ".." row and the
  // relative row use again. The relative row also ends in a slash, which is removed before the
  // name is taken.
  const Case cases[] = {
      {"in a repository", make_dir(home, "repo/Cursor.app"), "Cursor"},
      {"\".APP\" in capitals", make_dir(home, "repo/Visual Studio Code.APP"), "Visual Studio Code"},
      {"'..' out of the folder", home.file("Applications/../repo/Cursor.app"), "Cursor"},
      {"a look-alike folder", make_dir(home, "ApplicationsX/Trae.app"), "Trae"},
      {"relative path", "repo/Cursor.app/", "Cursor"},
  };
  // Only the relative row needs this; the other paths are absolute.
  ScopedChdir here(home.path());
  for (const auto& c : cases) {
    FakeProcessRunner runner;
    runner.push_result(ok());
    EXPECT_TRUE(_open_app_bundle_path(c.bundle, project, runner)) << c.why;
    EXPECT_EQ(runner.commands_ran(), (std::vector<Argv>{{"open", "-a", c.opened, project}})) << c.why;
  }
  // A link inside the folder that leads out of it counts where it leads.
  ::symlink(home.file("repo/Cursor.app").c_str(), home.file("Applications/Cursor.app").c_str());
  FakeProcessRunner runner;
  runner.push_result(ok());
  // The place is judged by the link's target in "repo", but the name comes from the link's own
  // path.
  EXPECT_TRUE(_open_app_bundle_path(home.file("Applications/Cursor.app"), "", runner));
  EXPECT_EQ(runner.commands_ran(), (std::vector<Argv>{{"open", "-a", "Cursor"}}));
  // A bundle whose name is no application name opens nothing.
  const std::string dots = make_dir(home, "repo/..app");
  FakeProcessRunner none;
  // Taking ".app" off "..app" leaves ".", which is refused before anything runs.
  EXPECT_FALSE(_open_app_bundle_path(dots, "", none));
  EXPECT_TRUE(none.commands_ran().empty());
}

TEST(ApplicationFolders, SystemFoldersAndTheUsersOwn) {
  EXPECT_EQ(_application_folders("/Users/me"),
            (std::vector<std::string>{"/Applications", "/System/Applications", "/Users/me/Applications"}));
  // Appending to an empty home would list "/Applications" a second time.
  EXPECT_EQ(_application_folders(""), (std::vector<std::string>{"/Applications", "/System/Applications"}));
}

TEST(IsInApplicationFolder, ResolvesThePathBeforeLookingWhereItLies) {
  TempDir tmp;
  const std::string apps = make_dir(tmp, "Applications");
  const std::string system_apps = make_dir(tmp, "System/Applications");
  make_dir(tmp, "repo/Evil.app");
  make_dir(tmp, "Applications/Cursor.app");
  make_dir(tmp, "Applications/Setapp/Tool.app");
  make_dir(tmp, "System/Applications/Utilities/Terminal.app");
  make_dir(tmp, "ApplicationsX/Trae.app");
  ::symlink(tmp.file("repo/Evil.app").c_str(), tmp.file("Applications/Link.app").c_str());
  ::symlink(apps.c_str(), tmp.file("apps-link").c_str());
  // The third folder does not exist; it shows that such an entry does no harm to the search. Both
  // sides are resolved, so it does not matter if the temporary directory is itself reached through
  // a link.
  const std::vector<std::string> folders = {apps, system_apps, tmp.file("missing/Applications")};
  struct Case {
    std::string why, path;
    bool inside;
  };
  // The first five rows differ in spelling and depth but resolve to a place below a folder. The
  // others lead outside, name the folder itself or cannot be resolved. "ApplicationsX" shares the
  // folder's first letters and fails on the character that should be a slash.
  const Case cases[] = {
      {"directly in a folder", tmp.file("Applications/Cursor.app"), true},
      {"deeper in a folder", tmp.file("Applications/Setapp/Tool.app"), true},
      {"in the second folder", tmp.file("System/Applications/Utilities/Terminal.app"), true},
      {"repeated slashes and '.'", tmp.path() + "//Applications/./Cursor.app", true},
      {"reached through a link to the folder", tmp.file("apps-link/Cursor.app"), true},
      {"outside every folder", tmp.file("repo/Evil.app"), false},
      {"'..' leads out", tmp.file("Applications/../repo/Evil.app"), false},
      {"a link inside leads out", tmp.file("Applications/Link.app"), false},
      {"a name that only starts like a folder", tmp.file("ApplicationsX/Trae.app"), false},
      {"the folder itself", apps, false},
      {"a path that does not exist", tmp.file("Applications/Missing.app"), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(_is_in_application_folder(c.path, folders), c.inside) << c.why;
}

TEST(OpenAppBundlePath, AMissingOrEmptyBundleRunsNothing) {
  TempDir tmp;
  FakeProcessRunner runner;
  EXPECT_FALSE(_open_app_bundle_path("", tmp.path(), runner));
  EXPECT_FALSE(_open_app_bundle_path("   ", tmp.path(), runner));
  EXPECT_FALSE(_open_app_bundle_path(tmp.file("Missing.app"), tmp.path(), runner));
  // The fake has no answers queued, so a run would give false as well; the empty record is what
  // proves that nothing was started.
  EXPECT_TRUE(runner.commands_ran().empty());
}

TEST(ActivateAppBundlePath, ActivatesTheBundleName) {
  TempDir tmp;
  // _extract_app_bundle_path would not find this suffix in capitals, but the bundle's name is
  // taken without regard to case.
  const std::string upper = make_dir(tmp, "Visual Studio Code.APP");
  // A directory without the suffix is accepted as well, and its whole name is used.
  const std::string plain = make_dir(tmp, "Folder");
  // Once ".app" is removed the name ends in a backslash, so this covers both the inner quote and a
  // backslash next to the closing one.
  const std::string quoted = make_dir(tmp, R"(Ev"il\.app)");
  FakeProcessRunner runner;
  runner.set_responder([](const Argv&, const ProcessOptions&) { return ok(); });
  EXPECT_TRUE(_activate_app_bundle_path(upper, runner));
  // Trimming removes the blanks first; the slash this uncovers is then removed while the name is
  // taken.
  EXPECT_TRUE(_activate_app_bundle_path(" " + upper + "/ ", runner));
  EXPECT_TRUE(_activate_app_bundle_path(plain, runner));
  EXPECT_TRUE(_activate_app_bundle_path(quoted, runner));
  EXPECT_EQ(runner.commands_ran(),
            (std::vector<Argv>{{"osascript", "-e", "tell application \"Visual Studio Code\" to activate"},
                               {"osascript", "-e", "tell application \"Visual Studio Code\" to activate"},
                               {"osascript", "-e", "tell application \"Folder\" to activate"},
                               {"osascript", "-e", R"(tell application "Ev\"il\\" to activate)"}}));
}

TEST(ActivateAppBundlePath, AMissingBundleRunsNothingAndFailureIsFalse) {
  TempDir tmp;
  const std::string bundle = make_dir(tmp, "Trae.app");
  FakeProcessRunner runner;
  runner.push_result(failed());
  // The queued failure is not used by this call or the next, as both stop at the existence check.
  // It is left for the existing bundle further down.
  EXPECT_FALSE(_activate_app_bundle_path(tmp.file("Nope.app"), runner));
  EXPECT_FALSE(_activate_app_bundle_path("", runner));
  EXPECT_TRUE(runner.commands_ran().empty());
  EXPECT_FALSE(_activate_app_bundle_path(bundle, runner));
  EXPECT_EQ(runner.commands_ran().size(), 1u);
}

// Puts a directory first on PATH for one test.
class ScopedPathPrefix {
 public:
  explicit ScopedPathPrefix(const std::string& dir) {
    const char* old = std::getenv("PATH");
    // An unset PATH is told apart from an empty one, so the destructor can unset it again. It also
    // decides whether ":" is added: an empty element in PATH would mean the current directory.
    had_ = old != nullptr;
    // The value is copied before setenv runs, because the pointer from getenv may not stay valid
    // after it.
    if (had_) old_ = old;
    ::setenv("PATH", (dir + (had_ ? ":" + old_ : "")).c_str(), 1);
  }
  ~ScopedPathPrefix() {
    if (had_) {
      ::setenv("PATH", old_.c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(RealRunner, HelpersFindTheirProgramsOnPath) {
  TempDir tmp;
  const std::string record = tmp.file("argv");
  // The stub writes each argument on a line of its own, replacing the earlier record, and prints "
  // TRUE" with a blank and a line feed, so the trimming and lower-casing are exercised too.
  const std::string osascript = tmp.write("osascript", "#!/bin/sh\nprintf '%s\\n' \"$@\" >\"" + record + "\"\nprintf ' TRUE\\n'\n");
  ::chmod(osascript.c_str(), 0755);
  // The stub's directory comes first on PATH, so it is found ahead of a real osascript.
  ScopedPathPrefix path(tmp.path());
  // The script holds a real line feed. The record shows it arriving inside one argument, with
  // nothing splitting or quoting it on the way.
  EXPECT_TRUE(_run_osascript("return \"a\nb\"", true, default_process_runner()));
  EXPECT_EQ(testing::read_file(record), "-e\nreturn \"a\nb\"\n");
  EXPECT_TRUE(_activate_app(R"(Q"uote)", default_process_runner()));
  // The record contains the backslash itself, since printf's %s does not interpret escapes in its
  // argument.
  EXPECT_EQ(testing::read_file(record), "-e\ntell application \"Q\\\"uote\" to activate\n");
  // This very process, asked of the real ps.
  EXPECT_FALSE(_get_process_command(std::to_string(::getpid()), default_process_runner()).empty());
  // Here a program that cannot be found comes from the real runner, and it gives false like a
  // non-zero exit status.
  EXPECT_FALSE(_run_command({"zorvane-no-such-program-xyz"}, default_process_runner()));
  EXPECT_TRUE(_run_command({"sh", "-c", "exit 0"}, default_process_runner()));
  EXPECT_FALSE(_run_command({"sh", "-c", "exit 3"}, default_process_runner()));
}

TEST(PathChecks, ExistenceAndDirectories) {
  TempDir tmp;
  const std::string file = tmp.write("f", "x");
  EXPECT_TRUE(_path_exists(tmp.path()));
  EXPECT_TRUE(_path_exists(file));
  EXPECT_TRUE(_is_directory(tmp.path()));
  EXPECT_FALSE(_is_directory(file));
  EXPECT_FALSE(_path_exists(""));
  EXPECT_FALSE(_path_exists(tmp.file("missing")));
  // The length 9 covers the NUL and "/missing". Read only up to the NUL, the path would be the
  // existing temporary directory, so false shows that the NUL is checked for.
  EXPECT_FALSE(_path_exists(tmp.path() + std::string("\0/missing", 9)));
  EXPECT_FALSE(_is_directory(tmp.path() + std::string("\0", 1)));
  // The name is too long for the system, and the error from stat counts as not existing.
  EXPECT_FALSE(_path_exists(std::string(10000, 'a')));
}

}  // namespace
}  // namespace zorvane::focus
