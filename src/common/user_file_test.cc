/*
 * Runs edit_user_file on real files inside a TempDir and checks the returned outcome, the error
 * text and what is left on disk. An editor callback receives the current UserFile and answers with
 * a UserFileChange: new content, a removal, an error or nothing. Races are staged without threads:
 * the before_replace hook in UserFileOptions plays the other program, running after the editor has
 * answered and before that answer takes effect. Call counters and lists of seen contents then show
 * whether the editor ran again on the newer content, and directory listings show whether a working
 * file stayed behind.
 */
#include "common/user_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/test_support.h"

namespace zorvane::files {
namespace {

using testing::TempDir;

std::string read(const std::string& path) { return testing::read_file(path); }

// The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits, so a
// regular file's 0100640 compares equal to 0640. A failed stat is recorded as a test failure and
// does not stop the test.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// lstat looks at the link itself, where stat would follow it and report the target. A missing path
// gives false, so a link that was replaced or deleted fails the expectation.
bool is_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Directory iteration has no defined order, so the names are sorted before they are compared. Dot
// files are listed too, which makes a hidden leftover visible.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An editor that appends `text` and counts its calls.
UserFileEditor append(const std::string& text, int* calls = nullptr) {
  // The text is captured by value because the editor outlives the argument, which is often a
  // temporary. The counter is captured as a pointer and must outlive the editor.
  return [text, calls](const UserFile& current) -> UserFileChange {
    if (calls != nullptr) ++*calls;
    return {current.content + text, ""};
  };
}

TEST(UserFile, ReplacesContentKeepingModeAndLeavesNothingBeside) {
  TempDir dir;
  const std::string path = dir.write("rc", "one\n");
  // 0640 differs from the 0644 expected of a new file under umask 022, so a replacement that took
  // the default mode would be noticed.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  std::string error;
  EXPECT_EQ(edit_user_file(path, append("two\n"), &error), UserFileOutcome::kWritten) << error;
  EXPECT_EQ(read(path), "one\ntwo\n");
  EXPECT_EQ(mode_of(path), 0640u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"rc"});
}

TEST(UserFile, CreatesAMissingFileWithTheUsualMode) {
  TempDir dir;
  // The umask belongs to the whole process, so it is pinned here and restored straight after the
  // edit. With 022, a creation mode of 0666 comes out as 0644 whatever the environment had set.
  const mode_t old_mask = ::umask(022);
  std::string error;
  EXPECT_EQ(edit_user_file(dir.file("new"), append("hello"), &error), UserFileOutcome::kWritten) << error;
  ::umask(old_mask);
  EXPECT_EQ(read(dir.file("new")), "hello");
  EXPECT_EQ(mode_of(dir.file("new")), 0644u);
}

TEST(UserFile, FollowsLinksAndKeepsThemLinks) {
  TempDir dir;
  ASSERT_TRUE(std::filesystem::create_directories(dir.file("dotfiles/shell")));
  const std::string real = dir.write("dotfiles/shell/bashrc", "alias ll='ls -l'\n");
  // A relative link to a link: the chain ends at the file in the "repository".
  ASSERT_EQ(::symlink("dotfiles/shell/bashrc", dir.file("middle").c_str()), 0);
  // This link is absolute while "middle" is relative, so one chain covers both kinds. A relative
  // target counts from the folder of the link that holds it, not from the working directory.
  ASSERT_EQ(::symlink(dir.file("middle").c_str(), dir.file(".bashrc").c_str()), 0);
  std::string error;
  ASSERT_EQ(edit_user_file(dir.file(".bashrc"), append("export A=1\n"), &error), UserFileOutcome::kWritten) << error;
  EXPECT_TRUE(is_link(dir.file(".bashrc")));
  EXPECT_TRUE(is_link(dir.file("middle")));
  EXPECT_EQ(read(real), "alias ll='ls -l'\nexport A=1\n");
  EXPECT_EQ(names_in(dir.file("dotfiles/shell")), std::vector<std::string>{"bashrc"});

  // A link whose file is not there yet: the file is made where the link points.
  ASSERT_EQ(::symlink("dotfiles/zshrc", dir.file(".zshrc").c_str()), 0);
  ASSERT_EQ(edit_user_file(dir.file(".zshrc"), append("x\n"), &error), UserFileOutcome::kWritten) << error;
  EXPECT_TRUE(is_link(dir.file(".zshrc")));
  EXPECT_EQ(read(dir.file("dotfiles/zshrc")), "x\n");

  // A loop of links is a failure, not a hang.
  ASSERT_EQ(::symlink("loop-b", dir.file("loop-a").c_str()), 0);
  ASSERT_EQ(::symlink("loop-a", dir.file("loop-b").c_str()), 0);
  EXPECT_EQ(edit_user_file(dir.file("loop-a"), append("x"), &error), UserFileOutcome::kFailed);
  EXPECT_NE(error.find("loop-a: "), std::string::npos) << error;
}

TEST(UserFile, SameContentOrNoContentWritesNothing) {
  TempDir dir;
  const std::string path = dir.write("rc", "same\n");
  testing::set_mtime(path, 1'600'000'000);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const UserFileEditor same = [](const UserFile& f) -> UserFileChange { return {f.content, ""}; };
  // No content together with no error means there is nothing to do. For a missing path this must
  // not create an empty file.
  const UserFileEditor none = [](const UserFile&) -> UserFileChange { return {}; };
  EXPECT_EQ(edit_user_file(path, same), UserFileOutcome::kUnchanged);
  EXPECT_EQ(edit_user_file(path, none), UserFileOutcome::kUnchanged);
  EXPECT_EQ(edit_user_file(dir.file("missing"), none), UserFileOutcome::kUnchanged);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // An unchanged inode rules out a replacement by rename, and the old modification time rules out
  // a rewrite in place with the same bytes.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, 1'600'000'000);
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST(UserFile, RefusesWhatCannotBeReadAndTouchesNothing) {
  TempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("a directory")));
  // Opening a fifo for reading normally blocks until a writer appears, and none ever does here, so
  // an edit that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo(dir.file("a fifo").c_str(), 0600), 0);
  const std::string big = dir.write("big", std::string(2000, 'x'));
  UserFileOptions small;
  small.max_bytes = 1000;
  struct Case {
    std::string name;
    std::string reason;
  };
  for (const Case& c : std::vector<Case>{{"a directory", "not a regular file"},
                                         {"a fifo", "not a regular file"},
                                         {"big", "larger than 1000 bytes"},
                                         {"no folder/file", "cannot create a file beside it"}}) {
    int calls = 0;
    std::string error;
    EXPECT_EQ(edit_user_file(dir.file(c.name), append("x", &calls), &error, small), UserFileOutcome::kFailed) << c.name;
    // rfind with position 0 can match only at the start, so this checks that the message begins
    // with the path the caller gave.
    EXPECT_EQ(error.rfind(dir.file(c.name) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  EXPECT_EQ(read(big), std::string(2000, 'x'));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a directory", "a fifo", "big"}));
}

TEST(UserFile, EditorFailureWritesNothing) {
  TempDir dir;
  const std::string path = dir.write("settings.json", "{oops");
  std::string error;
  const UserFileEditor refuse = [](const UserFile&) -> UserFileChange { return {std::nullopt, "not valid JSON"}; };
  EXPECT_EQ(edit_user_file(path, refuse, &error), UserFileOutcome::kFailed);
  // The editor's own message comes through as it is, without the path prefix that the other
  // failures carry.
  EXPECT_EQ(error, "not valid JSON");
  EXPECT_EQ(read(path), "{oops");
}

TEST(UserFile, AReadOnlyFileIsNotReplaced) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  TempDir dir;
  const std::string path = dir.write("rc", "keep\n");
  // A file's mode does not prevent a rename over it; the folder's permissions decide that, and
  // this folder is writable. The refusal therefore has to come from checking the file itself.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  std::string error;
  EXPECT_EQ(edit_user_file(path, append("x"), &error), UserFileOutcome::kFailed);
  EXPECT_EQ(read(path), "keep\n");
}

TEST(UserFile, KeepsAnotherOwnersFileTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  TempDir dir;
  const std::string path = dir.write("rc", "theirs\n");
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  // A new file made by root would belong to root, and with mode 0600 its owner would then be
  // locked out. Owner and group have to be carried over along with the mode.
  ASSERT_EQ(edit_user_file(path, append("more\n")), UserFileOutcome::kWritten);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read(path), "theirs\nmore\n");
}

TEST(UserFile, AnotherWritersChangeBetweenReadAndReplaceIsKept) {
  TempDir dir;
  const std::string path = dir.write("settings.json", "A\n");
  int calls = 0;
  int writes = 0;
  UserFileOptions options;
  options.before_replace = [&] {
    // The other program replaces the file once, while the first new content waits on disk.
    if (writes++ == 0) {
      std::ofstream(path + ".other") << "A\nB\n";
      std::filesystem::rename(path + ".other", path);
    }
  };
  std::string error;
  EXPECT_EQ(edit_user_file(path, append("C\n", &calls), &error, options), UserFileOutcome::kWritten) << error;
  // The first call turns "A" into "A, C", which is dropped once the file has become "A, B"; the
  // second call starts from "A, B" and adds C.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(read(path), "A\nB\nC\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(UserFile, AnInPlaceWriteOfTheSameSizeCountsAsAChange) {
  TempDir dir;
  const std::string path = dir.write("rc", "aaaa");
  // The old time matters: inode and size stay the same through the hook's write, so the file's
  // timestamps are what gives the change away without comparing content.
  testing::set_mtime(path, 1'600'000'000);
  int calls = 0;
  UserFileOptions options;
  options.before_replace = [&, done = false]() mutable {
    if (done) return;
    done = true;
    // Opening for both input and output keeps the file from being truncated, so the four bytes are
    // overwritten where they are.
    std::ofstream(path, std::ios::in | std::ios::out | std::ios::binary) << "bbbb";  // same inode, same size
  };
  ASSERT_EQ(edit_user_file(path, append("+", &calls), nullptr, options), UserFileOutcome::kWritten);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(read(path), "bbbb+");
}

TEST(UserFile, AWriterThatNeverStopsIsAFailureNotALoss) {
  TempDir dir;
  const std::string path = dir.write("settings.json", "0");
  int n = 0;
  UserFileOptions options;
  options.tries = 3;
  // The hook replaces the file on each attempt with 1, 2 and then 3, so no attempt finds the file
  // it read. The final "3" shows that three attempts ran and that the other program's last version
  // survived.
  options.before_replace = [&] {
    std::ofstream(path + ".other") << ++n;
    std::filesystem::rename(path + ".other", path);
  };
  std::string error;
  EXPECT_EQ(edit_user_file(path, append("mine"), &error, options), UserFileOutcome::kFailed);
  EXPECT_EQ(error, path + ": changed by another program while it was being edited, 3 times in a row");
  EXPECT_EQ(read(path), "3");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(UserFile, AFileCreatedMeanwhileIsNotOverwritten) {
  TempDir dir;
  const std::string path = dir.file("settings.json");
  UserFileOptions options;
  options.before_replace = [&, done = false]() mutable {
    if (!done) std::ofstream(path) << "{\"theirs\": 1}";
    done = true;
  };
  std::vector<std::string> seen;
  const UserFileEditor edit = [&](const UserFile& f) -> UserFileChange {
    // Content alone cannot tell a missing file from an empty one, so the flag is recorded as a
    // marker.
    seen.push_back(f.exists ? f.content : "<missing>");
    return {f.content + "|mine", ""};
  };
  ASSERT_EQ(edit_user_file(path, edit, nullptr, options), UserFileOutcome::kWritten);
  EXPECT_EQ(seen, (std::vector<std::string>{"<missing>", "{\"theirs\": 1}"}));
  EXPECT_EQ(read(path), "{\"theirs\": 1}|mine");
}

TEST(UserFile, NewContentOverTheLimitIsNotWritten) {
  // What is written must be readable by the next edit: a file that an edit took past the limit
  // could never be edited back.
  TempDir dir;
  const std::string path = dir.write("settings.json", std::string(990, 'x'));
  UserFileOptions small;
  small.max_bytes = 1000;
  struct Case {
    std::string added;
    UserFileOutcome outcome;
    std::string content;
  };
  // The cases share one file and depend on their order: 990 + 10 gives exactly 1000 bytes, which
  // is allowed, and one more byte gives 1001, which is refused and leaves the first result in
  // place.
  for (const Case& c : std::vector<Case>{{std::string(10, 'y'), UserFileOutcome::kWritten, std::string(990, 'x') + std::string(10, 'y')},
                                         {"z", UserFileOutcome::kFailed, std::string(990, 'x') + std::string(10, 'y')}}) {
    std::string error;
    EXPECT_EQ(edit_user_file(path, append(c.added), &error, small), c.outcome) << error;
    EXPECT_EQ(read(path), c.content);
    if (c.outcome == UserFileOutcome::kFailed) {
      EXPECT_EQ(error, path + ": the new content would be larger than 1000 bytes");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
  std::string error;
  EXPECT_EQ(edit_user_file(dir.file("missing"), append(std::string(1001, 'n')), &error, small), UserFileOutcome::kFailed);
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(UserFile, RemovingTakesTheFileAwayButNotALinkToIt) {
  TempDir dir;
  const UserFileEditor remove = [](const UserFile&) -> UserFileChange {
    UserFileChange change;
    change.remove = true;
    return change;
  };
  const std::string plain = dir.write("plain", "x");
  EXPECT_EQ(edit_user_file(plain, remove), UserFileOutcome::kRemoved);
  EXPECT_FALSE(std::filesystem::exists(plain));
  // Removing what is already gone counts as unchanged rather than as a failure.
  EXPECT_EQ(edit_user_file(plain, remove), UserFileOutcome::kUnchanged);

  ASSERT_TRUE(std::filesystem::create_directory(dir.file("dotfiles")));
  const std::string target = dir.write("dotfiles/rc", "y");
  ASSERT_EQ(::symlink("dotfiles/rc", dir.file("rc").c_str()), 0);
  EXPECT_EQ(edit_user_file(dir.file("rc"), remove), UserFileOutcome::kRemoved);
  EXPECT_FALSE(std::filesystem::exists(target));
  // The link now dangles, so it has to be checked with lstat; exists would follow it and report
  // false.
  EXPECT_TRUE(is_link(dir.file("rc")));
}

TEST(UserFile, AFileChangedBeforeItsRemovalIsEditedAgain) {
  TempDir dir;
  const std::string path = dir.write("rc", "ours");
  UserFileOptions options;
  options.before_replace = [&, done = false]() mutable {
    if (!done) std::ofstream(path, std::ios::app) << " and theirs";
    done = true;
  };
  std::vector<std::string> seen;
  const UserFileEditor edit = [&](const UserFile& f) -> UserFileChange {
    seen.push_back(f.content);
    UserFileChange change;
    if (f.content == "ours") {
      // This removal is decided on "ours" alone. The hook appends to the file before it is carried
      // out, so the answer must be discarded and the editor asked again.
      change.remove = true;
    } else {
      // Skips the five characters of "ours " so that "ours and theirs" becomes "and theirs".
      change.content = f.content.substr(5);
    }
    return change;
  };
  ASSERT_EQ(edit_user_file(path, edit, nullptr, options), UserFileOutcome::kWritten);
  EXPECT_EQ(seen, (std::vector<std::string>{"ours", "ours and theirs"}));
  EXPECT_EQ(read(path), "and theirs");
}

}  // namespace
}  // namespace zorvane::files
