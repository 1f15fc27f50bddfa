/*
 * Checks how the session wrapper is put into a user's shell start-up file and taken out again,
 * with a HOME, a SHELL and a copy path that belong to the test. A typical test writes a start-up
 * file, injects, compares the file, the wrapper copy and the printed messages, then cleans up and
 * compares again. The start-up file is looked up from the environment at each call, so the
 * environment overrides must outlive the calls. Clean-up acts once per object, which is why
 * repeated cycles build new ones. The last tests start real bash and zsh to see what the injected
 * block does there.
 */
#include "panel/shell_integration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/process_runner.h"
#include "common/test_support.h"
#include "common/user_file.h"

namespace zorvane::panel {
namespace {

using testing::TempDir;

// The wrapper that ships with the source tree, so that the tests with real shells run the actual
// script.
const std::string kResources = std::string(ZORVANE_SOURCE_DIR) + "/resources";

// SHELL for the life of the object (unset for nothing).
struct ScopedShell : testing::ScopedEnv {
  explicit ScopedShell(const std::optional<std::string>& shell) : testing::ScopedEnv("SHELL", shell) {}
};

// A HOME, a SHELL, a resource folder and a wrapper copy path of the test's own.
struct Fixture {
  TempDir home;
  TempDir tmp;
  // The order of the members matters. The folder must exist before HOME points to it, and `out`
  // must be built before `integration`, which keeps a reference to it. Destruction runs the other
  // way, so HOME is restored before its folder goes.
  testing::ScopedHome scoped_home{home.path()};
  ScopedShell shell;
  std::ostringstream out;
  ShellIntegration integration;

  explicit Fixture(const std::string& shell_path = "/bin/bash", const std::string& resources = kResources)
      : shell(shell_path), integration(resources, out, tmp.file("zorvane_session.sh")) {}

  // Right only for a SHELL that selects bash, as the default does; the tests with zsh build their
  // own path.
  std::string rc() const { return home.file(".bashrc"); }
  // Empties the stream as it reads it, so each call returns only what was printed since the one
  // before.
  std::string printed() {
    std::string text = out.str();
    out.str("");
    return text;
  }
  std::string block() const { return shell_block(integration.wrapper_copy()); }
};

std::string read(const std::string& path) { return testing::read_file(path); }

TEST(ShellIntegration, StartUpFileFollowsTheShell) {
  TempDir home;
  testing::ScopedHome scoped(home.path());
  struct Case {
    std::optional<std::string> shell;
    std::string file;
  };
  // "zsh" is looked for before "bash" and anywhere in the path, so a bash inside a folder named
  // after zsh still selects .zshrc. An unset, an empty and an unknown SHELL share the same
  // fallback.
  for (const Case& c : std::vector<Case>{{"/bin/zsh", ".zshrc"},
                                         {"/usr/local/bin/bash", ".bashrc"},
                                         {"/opt/zsh-in-bash/bash", ".zshrc"},  // "zsh" anywhere wins
                                         {std::nullopt, ".zshrc"},
                                         {"", ".zshrc"},
                                         {"/usr/bin/fish", ".zshrc"}}) {
    ScopedShell shell(c.shell);
    EXPECT_EQ(_get_rc_file(), home.file(c.file)) << c.shell.value_or("(unset)");
  }
}

TEST(ShellIntegration, BlockIsTheFiveLines) {
  // The text is spelled out instead of being built from the constants: the markers and the comment
  // line are what later runs look for in users' files, so changing one should fail here.
  EXPECT_EQ(shell_block("/tmp/zorvane_session.sh"),
            "\n"
            "# >>> zorvane-session >>>\n"
            "# Zorvane 临时注入 (应用退出或重启后自动失效)\n"
            "if [[ -f \"/tmp/zorvane_session.sh\" && -O \"/tmp/zorvane_session.sh\" ]]; then source "
            "\"/tmp/zorvane_session.sh\"; fi\n"
            "# <<< zorvane-session <<<\n");
}

TEST(ShellIntegration, InjectsIntoAMissingFileAndWritesTheCopy) {
  Fixture f;
  ASSERT_TRUE(f.integration.inject_shell_wrapper());
  EXPECT_EQ(read(f.rc()), f.block());
  EXPECT_EQ(f.printed(), "[Zorvane] ✅ 已注入到 " + f.rc() + "\n");
  // The copy equals the shipped script because no commands were set and no executable named
  // zorvane sits beside the resources; either would add a line at the top.
  EXPECT_EQ(read(f.integration.wrapper_copy()), read(kResources + "/shell/zorvane.sh"));
  struct stat st {};
  // lstat, so that a link at the path would show up as one instead of as its target.
  ASSERT_EQ(::lstat(f.integration.wrapper_copy().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The temporary file starts with the private mode that mkostemp gives; 0644 comes from the
  // explicit fchmod, which the umask does not affect.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

// The copy is sourced from the run folder, away from the binary: it is told where the binary
// that records sessions is, when there is one beside the resources.
TEST(ShellIntegration, TheCopyNamesTheRecorderBesideTheResources) {
  TempDir app;
  std::filesystem::create_directories(app.file("resources/shell"));
  const std::string wrapper = "# wrapper\n";
  app.write("resources/shell/zorvane.sh", wrapper);
  Fixture without("/bin/bash", app.file("resources"));
  ASSERT_TRUE(without.integration.inject_shell_wrapper());
  EXPECT_EQ(read(without.integration.wrapper_copy()), wrapper) << "no binary: nothing added";

  // The line is added only when the file can be executed, so the mode set next is part of the
  // set-up.
  app.write("zorvane", "#!/bin/sh\n");
  ::chmod(app.file("zorvane").c_str(), 0755);
  // The trailing slash is deliberate. It has to be stripped before the parent is taken:
  // "X/resources/" becomes "X/resources", its parent is "X", and the binary is "X/zorvane".
  // Unstripped, the parent would be "X/resources" and the binary would not be found.
  Fixture with("/bin/bash", app.file("resources") + "/");
  ASSERT_TRUE(with.integration.inject_shell_wrapper());
  EXPECT_EQ(read(with.integration.wrapper_copy()),
            "_zorvane_app=\"" + app.file("zorvane") + "\"  # the recorder\n" + wrapper);
}

TEST(ShellIntegration, SecondInjectionAddsNoBlockButRefreshesTheCopy) {
  Fixture f;
  std::ofstream(f.rc()) << "export PATH=$HOME/bin:$PATH\n";
  ASSERT_TRUE(f.integration.inject_shell_wrapper());
  const std::string once = read(f.rc());
  // Drops the message of the first injection, so that the empty output below speaks for the second
  // one.
  f.printed();
  // Shows that the copy is written on each injection, even when the start-up file needs no change.
  // Removing the block and appending it again gives the same text, which counts as unchanged and
  // prints nothing.
  std::ofstream(f.integration.wrapper_copy()) << "stale";
  ASSERT_TRUE(f.integration.inject_shell_wrapper());
  EXPECT_EQ(read(f.rc()), once);
  EXPECT_EQ(f.printed(), "");
  EXPECT_EQ(read(f.integration.wrapper_copy()), read(kResources + "/shell/zorvane.sh"));
}

// The start-up files a start and a stop must give back byte for byte (nothing: no file).
struct StartingFile {
  const char* why;
  std::optional<std::string> text;
};
// The rows differ in how the text ends, because the block brings its own line feed. "alias l=ls\n"
// becomes a text ending in two line feeds, and one is dropped at once. "alias l=ls" grows from 10
// to 11 bytes; that size is remembered, and as nothing follows the block, the line feed is dropped
// at the end. "a\r" is the trap: the added line feed makes it look like a CRLF ending, and only
// the line feed may go.
const std::vector<StartingFile> kStartingFiles = {
    {"no file", std::nullopt},
    {"an empty file", ""},
    {"one empty line", "\n"},
    {"a line feed at the end", "alias l=ls\n"},
    {"no line feed at the end", "alias l=ls"},
    {"empty lines at the end", "alias l=ls\n\n\n"},
    {"CRLF line ends", "a\r\nb\r\n"},
    {"CRLF, none at the end", "a\r\nb"},
    {"a carriage return at the end", "a\r"},
    {"UTF-8 text", "# 注释 ✓\nexport LANG=zh_CN.UTF-8\n"},
};

TEST(ShellIntegration, AStartAndAStopLeaveTheFileByteForByte) {
  for (const StartingFile& c : kStartingFiles) {
    Fixture f;
    // A row without text creates no file, which is not the same as the row with an empty one: the
    // first must be deleted again by the clean-up, the second must stay as an empty file.
    if (c.text) std::ofstream(f.rc(), std::ios::binary) << *c.text;
    ASSERT_TRUE(f.integration.inject_shell_wrapper()) << c.why;
    EXPECT_EQ(read(f.rc()), c.text.value_or("") + f.block()) << c.why;
    f.integration.cleanup_shell_wrapper();
    EXPECT_EQ(std::filesystem::exists(f.rc()), c.text.has_value()) << c.why;
    if (c.text) {
      EXPECT_EQ(read(f.rc()), *c.text) << c.why;
    }
    EXPECT_FALSE(std::filesystem::exists(f.integration.wrapper_copy())) << c.why;
  }
}

TEST(ShellIntegration, RepeatedStartsAndStopsDoNotGrowTheFile) {
  for (const StartingFile& c : kStartingFiles) {
    // Without a starting file there is no text to compare with after the cycles.
    if (!c.text) continue;
    TempDir home;
    TempDir tmp;
    testing::ScopedHome scoped_home(home.path());
    ScopedShell shell("/bin/bash");
    std::ofstream(home.file(".bashrc"), std::ios::binary) << *c.text;
    for (int cycle = 0; cycle < 20; ++cycle) {
      std::ostringstream out;
      // A new object for each cycle, as in a new run of the application, since a second clean-up
      // on the same object does nothing. A single line feed left behind per cycle would add up to
      // 20.
      ShellIntegration integration(kResources, out, tmp.file("zorvane_session.sh"));
      ASSERT_TRUE(integration.inject_shell_wrapper()) << c.why;
      integration.cleanup_shell_wrapper();
    }
    EXPECT_EQ(read(home.file(".bashrc")), *c.text) << c.why;
  }
}

TEST(ShellIntegration, ACreatedFileThatGotMoreStays) {
  Fixture f;
  ASSERT_TRUE(f.integration.inject_shell_wrapper());
  // An installer appends its line while the application runs.
  testing::append_file(f.rc(), "export X=1\n");
  f.integration.cleanup_shell_wrapper();
  // The file was created by the injection, but what is left after removing the block is not empty,
  // so it is written back instead of being deleted. The block's line feed was the only text before
  // it and goes as well.
  EXPECT_EQ(read(f.rc()), "export X=1\n");
}

TEST(ShellIntegration, AnOlderVersionsBlockIsReplacedAndRemoved) {
  Fixture f;
  // Blocks are found by their markers, not by the path they source, so one that names the older
  // copy path is taken out as well.
  const std::string old_block = shell_block(kLegacyWrapperCopyPath);
  // The older version left an empty line at each stop; its block is still there after a crash.
  std::ofstream(f.rc(), std::ios::binary) << "alias l=ls\n\n" << old_block;
  ASSERT_TRUE(f.integration.inject_shell_wrapper());
  // Before the markers the text ends in three line feeds, two of the file's own and one of the
  // block. Only the block's is dropped, so the empty line already in the file stays, here and
  // after the clean-up.
  EXPECT_EQ(read(f.rc()), "alias l=ls\n\n" + f.block());
  EXPECT_EQ(read(f.rc()).find(kLegacyWrapperCopyPath), std::string::npos);
  f.integration.cleanup_shell_wrapper();
  EXPECT_EQ(read(f.rc()), "alias l=ls\n\n");
}

TEST(ShellIntegration, AStartUpFileThatWouldPassTheLimitIsLeftAlone) {
  Fixture f;
  // This is 9 bytes below the limit (10 fewer, plus the line feed): the file can still be read,
  // but the block is longer than 9 bytes, so the new content is refused.
  const std::string before = std::string(files::UserFileOptions{}.max_bytes - 10, '#') + "\n";
  std::ofstream(f.rc(), std::ios::binary) << before;
  EXPECT_FALSE(f.integration.inject_shell_wrapper());
  EXPECT_EQ(f.printed(), "[Zorvane] 注入失败: " + f.rc() + ": the new content would be larger than 16777216 bytes\n");
  f.integration.cleanup_shell_wrapper();
  // Compared inside EXPECT_TRUE, so that a failure does not print two texts of about 16 MiB.
  EXPECT_TRUE(read(f.rc()) == before) << "the start-up file changed";
}

TEST(ShellIntegration, CleanUpRunsOnceAndWritesOnlyWhenItRemovesSomething) {
  Fixture f;
  std::ofstream(f.rc()) << "export A=1\n";
  // Sets an old modification time; any rewrite, even with the same bytes, would replace it and
  // show in the check below.
  testing::set_mtime(f.rc(), 1'600'000'000);
  f.integration.cleanup_shell_wrapper();
  // The message depends on the edit not having failed, so it also appears when there was no block
  // to take out.
  EXPECT_EQ(f.printed(), "[Zorvane] ✅ 已从 " + f.rc() + " 清理注入内容\n");
  EXPECT_EQ(read(f.rc()), "export A=1\n");
  struct stat st {};
  ASSERT_EQ(::stat(f.rc().c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);

  // Only the first call acts: a block put in afterwards stays.
  std::ofstream(f.rc(), std::ios::app) << f.block();
  f.integration.cleanup_shell_wrapper();
  EXPECT_EQ(f.printed(), "");
  EXPECT_EQ(read(f.rc()), "export A=1\n" + f.block());
}

TEST(ShellIntegration, CleanUpWithoutAFilePrintsNothingAndStillDeletesTheCopy) {
  Fixture f;
  // No injection has run: the copy is deleted because it is at the path and belongs to this user,
  // not because this object wrote it.
  std::ofstream(f.integration.wrapper_copy()) << "copy";
  f.integration.cleanup_shell_wrapper();
  EXPECT_EQ(f.printed(), "");
  EXPECT_FALSE(std::filesystem::exists(f.rc()));
  EXPECT_FALSE(std::filesystem::exists(f.integration.wrapper_copy()));
}

// Spells the source line out independently of the code under test, with its line feed. It does no
// escaping, so it fits only paths that need none inside double quotes.
std::string source_of(const std::string& copy) {
  return "if [[ -f \"" + copy + "\" && -O \"" + copy + "\" ]]; then source \"" + copy + "\"; fi\n";
}

TEST(ShellIntegration, RemovesBlocksAndKeepsTheUsersLines) {
  // Differs from the older fixed path, so that both source lines accepted after an unfinished
  // start marker are covered.
  const std::string copy = "/run/user/1000/zorvane-0123456789abcdef/session.sh";
  const std::string block = shell_block(copy);
  const std::string source = source_of(copy);
  struct Case {
    const char* name;
    std::string text;
    std::string kept;
  };
  // With "a" + block + "b\n", the kept text is "a\n" when the block is skipped and its size, 2, is
  // remembered. "b\n" then makes it 4, so the line feed stays; without it the two lines would join
  // as "ab". Markers count anywhere in a line, so an unmatched start marker inside a user's echo
  // takes that whole line. A second start marker inside a block has no meaning of its own, as the
  // block runs to the next end marker.
  const std::vector<Case> cases = {
      {"two blocks, each with its line feed", "a\n" + block + "b\n" + block, "a\nb\n"},
      {"a block appended to a last line without its line feed", "a" + block, "a"},
      {"the user's line after a block: the line feed that ended the last line stays", "a" + block + "b\n", "a\nb\n"},
      {"the user's line after a block appended to a line feed", "a\n" + block + "b\n", "a\nb\n"},
      {"an older version's block", "a\n" + shell_block(kLegacyWrapperCopyPath), "a\n"},
      {"an older version's start marker without its end",
       "a\n# >>> zorvane-session >>>\n# Zorvane 临时注入 (应用退出或重启后自动失效)\n" +
           source_of(kLegacyWrapperCopyPath) + "alias x=y\n",
       "a\nalias x=y\n"},
      {"an end marker outside a block", "a\n# <<< zorvane-session <<< stray\nb\n", "a\nb\n"},
      {"start marker, no end: the user's lines stay",
       "a\n# >>> zorvane-session >>>\n# Zorvane 临时注入 (应用退出或重启后自动失效)\n" + source + "alias x=y\nexport Z=1\n",
       "a\nalias x=y\nexport Z=1\n"},
      {"start marker in a line of the user's, no end", "echo '# >>> zorvane-session >>>'\nalias x=y\n", "alias x=y\n"},
      {"markers indented and with text around", "a\n  # >>> zorvane-session >>> old\nx\n  # <<< zorvane-session <<<  \nb",
       "a\nb"},
      {"a second start inside a block", "a\n# >>> zorvane-session >>>\n# >>> zorvane-session >>>\nx\n# <<< zorvane-session <<<\nb\n",
       "a\nb\n"},
      {"nothing to remove", "a\nb", "a\nb"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(remove_shell_blocks(c.text, copy), c.kept) << c.name;
}

TEST(ShellIntegration, FollowsALinkedStartUpFile) {
  Fixture f;
  ASSERT_TRUE(std::filesystem::create_directories(f.home.file("dotfiles")));
  const std::string real = f.home.write("dotfiles/bashrc", "alias g=git\n");
  // A mode unlike the usual default, so that the last check can tell whether replacing the file
  // kept it.
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  // The target is relative, so it must be resolved against the folder of the link, not the current
  // directory.
  ASSERT_EQ(::symlink("dotfiles/bashrc", f.rc().c_str()), 0);
  ASSERT_TRUE(f.integration.inject_shell_wrapper());
  struct stat st {};
  ASSERT_EQ(::lstat(f.rc().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // The block has to land in the file behind the link, while the lstat above shows that the link
  // itself was not replaced.
  EXPECT_EQ(read(real), "alias g=git\n" + f.block());
  f.integration.cleanup_shell_wrapper();
  ASSERT_EQ(::lstat(f.rc().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read(real), "alias g=git\n");
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(ShellIntegration, AStartUpFileThatCannotBeReadIsNeverWritten) {
  // `make` puts the unreadable thing at the path it is given; `reason` must appear in the message
  // that the injection prints.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"not UTF-8", [](const std::string& p) { std::ofstream(p) << "# caf\xe9\nalias l=ls\n"; }, "not UTF-8 text"},
      {"a directory", [](const std::string& p) { std::filesystem::create_directory(p); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.make(f.rc());
    // A directory has no text to compare, so the check of the content applies to the regular file
    // only. The byte 0xE9 in that file starts a longer UTF-8 sequence, and the line feed after it
    // makes the text invalid.
    const std::string before = std::filesystem::is_regular_file(f.rc()) ? read(f.rc()) : "";
    EXPECT_FALSE(f.integration.inject_shell_wrapper()) << c.name;
    const std::string printed = f.printed();
    // rfind with position 0 tests for a prefix: it can match only at the start.
    EXPECT_EQ(printed.rfind("[Zorvane] 注入失败: " + f.rc() + ": ", 0), 0u) << printed;
    EXPECT_NE(printed.find(c.reason), std::string::npos) << printed;
    f.integration.cleanup_shell_wrapper();
    if (std::filesystem::is_regular_file(f.rc())) {
      EXPECT_EQ(read(f.rc()), before) << c.name;
    }
  }
}

TEST(ShellIntegration, AMissingWrapperLeavesTheStartUpFileAlone) {
  TempDir empty_resources;
  Fixture f("/bin/bash", empty_resources.path());
  std::ofstream(f.rc()) << "alias l=ls\n";
  // The copy is written before the start-up file is touched, so a missing wrapper ends the
  // injection early and no block is left that sources nothing.
  EXPECT_FALSE(f.integration.inject_shell_wrapper());
  const std::string printed = f.printed();
  EXPECT_EQ(printed.rfind("[Zorvane] 写入临时 wrapper 失败: " + empty_resources.file("shell/zorvane.sh") + ": ", 0), 0u)
      << printed;
  EXPECT_EQ(read(f.rc()), "alias l=ls\n");
}

TEST(ShellIntegration, AnotherUsersNameAtTheCopysPathIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  for (const bool as_link : {false, true}) {
    Fixture f;
    const std::string copy = f.integration.wrapper_copy();
    const std::string target = f.tmp.write("their-target", "theirs\n");
    if (as_link) {
      ASSERT_EQ(::symlink(target.c_str(), copy.c_str()), 0);
      // lchown changes the owner of the link itself, while its target still belongs to the user
      // running the test. A check that followed the link would see the caller's own file and go
      // on, so the owner must come from lstat.
      ASSERT_EQ(::lchown(copy.c_str(), 65534, 65534), 0);
    } else {
      std::ofstream(copy) << "theirs\n";
      ASSERT_EQ(::chown(copy.c_str(), 65534, 65534), 0);
    }
    EXPECT_FALSE(f.integration.inject_shell_wrapper());
    EXPECT_EQ(f.printed(), "[Zorvane] 写入临时 wrapper 失败: " + copy + ": owned by another user\n");
    // The refusal comes before the edit, so no start-up file has been created.
    EXPECT_FALSE(std::filesystem::exists(f.rc()));
    struct stat st {};
    ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(S_ISLNK(st.st_mode), as_link);
    EXPECT_EQ(read(target), "theirs\n");
    // The clean-up does not delete it either.
    f.integration.cleanup_shell_wrapper();
    // The clean-up compares the owner too before deleting, so the name survives it.
    EXPECT_EQ(::lstat(copy.c_str(), &st), 0);
  }
}

TEST(ShellIntegration, OwnLinkAtTheCopysPathIsReplacedNotFollowed) {
  Fixture f;
  // The rename puts a new regular file in place of the link. Opening the path for writing would
  // have followed the link and overwritten this file.
  const std::string target = f.tmp.write("precious", "keep me\n");
  ASSERT_EQ(::symlink(target.c_str(), f.integration.wrapper_copy().c_str()), 0);
  ASSERT_TRUE(f.integration.inject_shell_wrapper());
  struct stat st {};
  ASSERT_EQ(::lstat(f.integration.wrapper_copy().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read(target), "keep me\n");
}

// ---- with the real shells ---------------------------------------------------------------------

// What `type`/`whence` says about claude in an interactive shell started on this HOME.
std::string claude_in_interactive_shell(const std::string& shell, const std::string& home) {
  // Both probes print something when claude is unknown, so an empty result means that the shell
  // itself went wrong. zsh may report "none" twice, which does no harm as only the last line is
  // kept.
  const std::string probe = shell == "zsh" ? "whence -w claude || echo 'claude: none'" : "type -t claude || echo none";
  // `env -i` starts from an empty environment, so that nothing the test runner has exported, such
  // as a function named claude, can decide the answer.
  const ProcessResult r = default_process_runner().run(
      {"env", "-i", "HOME=" + home, "PATH=/usr/local/bin:/usr/bin:/bin", "TERM=dumb", "SHELL=/bin/" + shell,
       "QUELBY_DIR=" + home + "/logs", shell, "-i", "-c", probe},
      ProcessOptions{30.0, ""});
  EXPECT_TRUE(r.started && !r.timed_out) << r.err;
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // Start-up files may print text of their own before the probe's answer, so everything up to the
  // last line feed is cut.
  const std::size_t last = out.rfind('\n');
  return last == std::string::npos ? out : out.substr(last + 1);
}

TEST(ShellIntegration, RealInteractiveShellsSourceTheWrapperOnlyWhileInjected) {
  struct Case {
    std::string shell;
    std::string rc;
    std::string defined;
    std::string undefined;
  };
  // The answers before and after the injection assume that there is no claude program on the PATH
  // given to the shell; one would be reported instead of "none".
  for (const Case& c : std::vector<Case>{{"bash", ".bashrc", "function", "none"},
                                         {"zsh", ".zshrc", "claude: function", "claude: none"}}) {
    if (find_executable(c.shell).empty()) {
      // A missing shell fails the test instead of skipping it, and the loop goes on so that the
      // other shell is still checked.
      ADD_FAILURE() << c.shell << " is not installed (scripts/install-deps installs it)";
      continue;
    }
    Fixture f("/bin/" + c.shell);
    const std::string rc = f.home.file(c.rc);
    const std::string before = "# the user's own\nexport EDITOR=vi\n";
    std::ofstream(rc, std::ios::binary) << before;
    // The baseline: without it, a function that came from somewhere else would pass for the
    // wrapper's.
    EXPECT_EQ(claude_in_interactive_shell(c.shell, f.home.path()), c.undefined) << c.shell;

    ASSERT_TRUE(f.integration.inject_shell_wrapper());
    // Each call starts a new shell, which reads the start-up file as it is at that moment.
    EXPECT_EQ(claude_in_interactive_shell(c.shell, f.home.path()), c.defined) << c.shell;

    f.integration.cleanup_shell_wrapper();
    EXPECT_EQ(claude_in_interactive_shell(c.shell, f.home.path()), c.undefined) << c.shell;
    EXPECT_EQ(read(rc), before) << c.shell;
  }
}

TEST(ShellIntegration, RealShellsSkipACopyThatIsGone) {
  Fixture f("/bin/bash");
  ASSERT_TRUE(f.integration.inject_shell_wrapper());
  // Leaves the block in place without its copy, the state in which the file test in the source
  // line has to hold.
  std::filesystem::remove(f.integration.wrapper_copy());
  const ProcessResult r = default_process_runner().run(
      {"env", "-i", "HOME=" + f.home.path(), "PATH=/usr/bin:/bin", "TERM=dumb", "bash", "-i", "-c",
       "echo \"status=$?\"; type -t claude || echo none"},
      ProcessOptions{30.0, ""});
  // `$?` is read first, so it shows the status the start-up file ended with. An `if` whose
  // condition fails ends with 0; a bare test followed by && would have left 1 for the user's first
  // prompt.
  EXPECT_NE(r.out.find("status=0\nnone"), std::string::npos) << r.out << r.err;
}

}  // namespace
}  // namespace zorvane::panel

namespace zorvane::panel {
namespace {

// The copy wraps the commands of the configuration's tool rules: a tool added there alone is
// recorded, a name that is not a plain command never reaches the shell, and the list replaces the
// wrapper's own.
TEST(ShellIntegration, TheCopyWrapsTheConfiguredCommands) {
  for (const std::string shell : {"bash", "zsh"}) {
    if (find_executable(shell).empty()) {
      ADD_FAILURE() << shell << " is not installed (scripts/install-deps installs it)";
      continue;
    }
    Fixture f("/bin/" + shell);
    // Two names are expected to pass. The others are a shell builtin, two texts with characters
    // special to the shell, and a name with a capital letter; they must be dropped, because the
    // names are written into the copy without quotes.
    f.integration.set_wrapped_commands({"claude", "my-agent", "cd", "x;rm", "$(id)", "Upper"});
    ASSERT_TRUE(f.integration.inject_shell_wrapper());
    const std::string copy = read(f.integration.wrapper_copy());
    // The list is the very first line, as no recorder line goes before it when there is no
    // executable beside the resources.
    EXPECT_TRUE(copy.starts_with("_zorvane_tools=(claude my-agent)  # the configuration's tool rules\n"))
        << copy.substr(0, 200);
    // Either form prints one line per command, which makes the order of the answers part of the
    // check.
    const std::string kind = shell == "zsh" ? "whence -w $c" : "type -t $c || echo none";
    const ProcessResult r = default_process_runner().run(
        {"env", "-i", "HOME=" + f.home.path(), "PATH=/usr/local/bin:/usr/bin:/bin", "TERM=dumb", "SHELL=/bin/" + shell,
         shell, "-i", "-c", "for c in claude my-agent codex cd; do " + kind + "; done"},
        ProcessOptions{30.0, ""});
    ASSERT_TRUE(r.started && !r.timed_out) << r.err;
    // codex is in the probe but not in the configured list, so "none" shows that the wrapper's own
    // list was not added to it; cd must still be the builtin.
    const std::string expected = shell == "zsh" ? "claude: function\nmy-agent: function\ncodex: none\ncd: builtin\n"
                                                : "function\nfunction\nnone\nbuiltin\n";
    // Searched for instead of compared whole, since an interactive shell may print other text
    // around the answers.
    EXPECT_NE(r.out.find(expected), std::string::npos) << shell << ":\n" << r.out << r.err;
  }
}

}  // namespace
}  // namespace zorvane::panel
