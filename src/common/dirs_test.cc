/*
 * Runs the directory functions against real temporary folders and checks both the file system and
 * the reported reasons. The cases cover creation with odd slashes, the exact list of folders made,
 * removal driven by that list, and the refusals. Several tests build on the state left by their
 * earlier steps, so the order of statements inside a test matters.
 */
#include "common/dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/test_support.h"

namespace zorvane::files {
namespace {

TEST(MakeDirs, CreatesMissingParentsPrivately) {
  testing::TempDir root;
  const std::string path = root.file("a/b c/d");
  std::string error;
  ASSERT_TRUE(make_dirs(path, 0700, &error)) << error;
  EXPECT_TRUE(std::filesystem::is_directory(path));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(make_dirs(path + "/")) << "an existing directory is fine";
  // Doubled slashes produce prefixes that end in a slash, which must be skipped rather than fail
  // the call.
  EXPECT_TRUE(make_dirs(root.path() + "//x//y"));
  EXPECT_TRUE(std::filesystem::is_directory(root.file("x/y")));
}

TEST(MakeDirs, FailsWhenAFileIsInTheWay) {
  testing::TempDir root;
  const std::string file = root.write("f", "x");
  std::string error;
  EXPECT_FALSE(make_dirs(file, 0700, &error));
  EXPECT_FALSE(error.empty());
  // mkdir on the file itself gives EEXIST, so the failure has to come from the step below it.
  EXPECT_FALSE(make_dirs(file + "/sub", 0700, &error));
  EXPECT_FALSE(make_dirs(""));
}

TEST(MakePrivateDir, CreatesWhatIsMissingAndSaysWhat) {
  testing::TempDir root;
  std::vector<std::string> created;
  std::string error;
  ASSERT_TRUE(make_private_dir(root.file("a/b/c"), &created, &error)) << error;
  // The order is part of the check: removal walks this list backwards and needs parents first.
  EXPECT_EQ(created, (std::vector<std::string>{root.file("a"), root.file("a/b"), root.file("a/b/c")}));
  for (const std::string& dir : created) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  std::vector<std::string> again;
  // The trailing slash is stripped before the lookup, so the folder is found and nothing is
  // recorded as new.
  ASSERT_TRUE(make_private_dir(root.file("a/b/c") + "/", &again, &error)) << error;
  EXPECT_TRUE(again.empty());

  // Only empty folders go, the deepest first.
  root.write("a/b/keep", "x");
  // Here a/b/c goes, but a/b still holds "keep", and a still holds a/b, so both of those stay.
  remove_empty_dirs(created);
  EXPECT_FALSE(std::filesystem::exists(root.file("a/b/c")));
  EXPECT_TRUE(std::filesystem::exists(root.file("a/b/keep")));
  std::filesystem::remove(root.file("a/b/keep"));
  // The same list works a second time: a/b/c is already gone and its failure is ignored, then a/b
  // and a follow.
  remove_empty_dirs(created);
  EXPECT_FALSE(std::filesystem::exists(root.file("a")));
}

TEST(MakePrivateDir, TightensAnOwnFolderAndRefusesWhatIsNotOne) {
  testing::TempDir root;
  ASSERT_TRUE(std::filesystem::create_directory(root.file("open")));
  // Set with chmod because the mode of a newly created folder depends on the umask.
  ASSERT_EQ(::chmod(root.file("open").c_str(), 0777), 0);
  std::vector<std::string> created;
  std::string error;
  ASSERT_TRUE(make_private_dir(root.file("open"), &created, &error)) << error;
  EXPECT_TRUE(created.empty());
  struct stat st {};
  ASSERT_EQ(::stat(root.file("open").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_TRUE(std::filesystem::create_directory(root.file("real")));
  ASSERT_EQ(::symlink(root.file("real").c_str(), root.file("link").c_str()), 0);
  root.write("file", "x");
  struct Case {
    std::string path;
    std::string reason;
  };
  std::vector<Case> cases = {{root.file("link"), "a symbolic link, not a folder"},
                             {root.file("file"), "Not a directory"},
                             {root.file("file/sub"), "Not a directory"},
                             {"relative/dir", "not an absolute path"}};
  // Giving a folder to another owner normally takes root, so this case is added only then.
  if (::geteuid() == 0) {
    ASSERT_TRUE(std::filesystem::create_directory(root.file("theirs")));
    ASSERT_EQ(::chown(root.file("theirs").c_str(), 65534, 65534), 0);
    cases.push_back({root.file("theirs"), "owned by another user"});
  }
  for (const Case& c : cases) {
    EXPECT_FALSE(make_private_dir(c.path, nullptr, &error)) << c.path;
    // Searches for the reason inside the message, because the message starts with the path.
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
  }
}

}  // namespace
}  // namespace zorvane::files
