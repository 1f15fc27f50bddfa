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
  EXPECT_TRUE(make_dirs(root.path() + "//x//y"));
  EXPECT_TRUE(std::filesystem::is_directory(root.file("x/y")));
}

TEST(MakeDirs, FailsWhenAFileIsInTheWay) {
  testing::TempDir root;
  const std::string file = root.write("f", "x");
  std::string error;
  EXPECT_FALSE(make_dirs(file, 0700, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(make_dirs(file + "/sub", 0700, &error));
  EXPECT_FALSE(make_dirs(""));
}

TEST(UserPrivateDir, TheRuntimeFolderWhenItIsTheUsersOwnElseOneInHome) {
  struct Case {
    const char* why;
    std::function<std::optional<std::string>(const testing::TempDir& root)> runtime;  // XDG_RUNTIME_DIR
    bool in_runtime;
  };
  const auto private_folder = [](const testing::TempDir& root) -> std::optional<std::string> {
    std::filesystem::create_directory(root.file("run"));
    ::chmod(root.file("run").c_str(), 0700);
    return root.file("run");
  };
  const std::vector<Case> cases = {
      {"the runtime folder", private_folder, true},
      {"no runtime folder", [](const testing::TempDir&) { return std::nullopt; }, false},
      {"an empty value", [](const testing::TempDir&) { return std::string(); }, false},
      {"a relative path", [](const testing::TempDir&) { return std::string("run"); }, false},
      {"a folder that is not there", [](const testing::TempDir& root) { return root.file("missing"); }, false},
      {"a folder others can enter",
       [](const testing::TempDir& root) {
         std::filesystem::create_directory(root.file("open"));
         ::chmod(root.file("open").c_str(), 0755);
         return root.file("open");
       },
       false},
      {"a link to a private folder",
       [&](const testing::TempDir& root) {
         private_folder(root);
         std::filesystem::create_directory_symlink(root.file("run"), root.file("link"));
         return root.file("link");
       },
       false},
      {"a file",
       [](const testing::TempDir& root) { return root.write("file", "x"); },
       false},
  };
  for (const Case& c : cases) {
    testing::TempDir root;
    testing::TempDir home;
    testing::ScopedHome scoped_home(home.path());
    const std::optional<std::string> runtime = c.runtime(root);
    testing::ScopedEnv env("XDG_RUNTIME_DIR", runtime);
    std::string error;
    const std::optional<std::string> dir = user_private_dir(&error);
    ASSERT_TRUE(dir.has_value()) << c.why << ": " << error;
    EXPECT_EQ(*dir, c.in_runtime ? *runtime + "/zorvane" : home.path() + "/.zorvane/run") << c.why;
    struct stat st {};
    ASSERT_EQ(::lstat(dir->c_str(), &st), 0) << c.why;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.why;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.why;
    EXPECT_EQ(st.st_uid, ::geteuid()) << c.why;
  }
}

TEST(UserPrivateDir, AFolderOfTheUsersOwnIsClosedToOthersOneOfAnotherUserIsRefused) {
  testing::TempDir home;
  testing::ScopedHome scoped_home(home.path());
  testing::ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
  const std::string run = home.file(".zorvane/run");
  std::filesystem::create_directories(run);
  ::chmod(run.c_str(), 0777);
  ASSERT_EQ(user_private_dir(), run);
  struct stat st {};
  ASSERT_EQ(::stat(run.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::filesystem::remove(run);
  std::filesystem::create_directory_symlink(home.path(), run);
  std::string error;
  EXPECT_EQ(user_private_dir(&error), std::nullopt);
  EXPECT_EQ(error, run + " is a symbolic link");

  if (::geteuid() != 0) {
    GTEST_SKIP() << "a folder of another user needs root to make";
  }
  std::filesystem::remove(run);
  std::filesystem::create_directory(run);
  ASSERT_EQ(::chown(run.c_str(), 65534, 65534), 0);
  EXPECT_EQ(user_private_dir(&error), std::nullopt);
  EXPECT_EQ(error, run + " belongs to another user");
}

}  // namespace
}  // namespace zorvane::files
