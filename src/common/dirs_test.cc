#include "common/dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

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

}  // namespace
}  // namespace zorvane::files
