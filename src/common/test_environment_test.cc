// Every test of this binary runs with a temporary HOME, configuration home and log directory, so
// nothing can reach the user's own files even through the process-wide defaults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

class IsolatedEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "zorvane-home-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    root_ = templ;
    std::filesystem::create_directories(root_ + "/home");
    std::filesystem::create_directories(root_ + "/logs");
    ::setenv("HOME", (root_ + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ + "/home/.config").c_str(), 1);
    ::setenv("QUELBY_DIR", (root_ + "/logs").c_str(), 1);
    ::setenv("ZORVANE_BOOT_LOG", (root_ + "/boot.log").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  std::string root_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new IsolatedEnvironment);

}  // namespace
