/*
 * Runs install and remove on real files in a temporary directory and compares the whole content
 * after each step. The cases cover the round trip, a repeated call, a block that shares the file
 * with the panel's own, a change of wrapper, and a file that is refused.
 */
#include "panel/shell_setup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/test_support.h"
#include "panel/shell_integration.h"

namespace zorvane::panel {
namespace {

using testing::TempDir;

TEST(ShellSetup, InstallKeepsTheFileAndRemoveGivesItBack) {
  // Each non-empty text ends with a line feed, which the exact round trip needs: install adds one
  // to an unfinished last line and remove does not take it back.
  struct Case {
    const char* what;
    std::string before;
  } cases[] = {
      {"no file", ""},
      {"a file ending with a line feed", "# mine\nexport EDITOR=vi\n"},
      {"an empty line at the end", "alias ll='ls -l'\n\n"},
  };
  for (const Case& c : cases) {
    TempDir home;
    const std::string rc = home.file(".bashrc");
    // An empty text means the file is not created, so install has to make it.
    if (!c.before.empty()) std::ofstream(rc) << c.before;
    std::string error;
    // The space and the double quotes force escaping, so reading the wrapper back also tests the
    // unescaping.
    const std::string wrapper = "/opt/zorvane \"x\"/resources/shell/zorvane.sh";
    ASSERT_EQ(install_shell_setup(rc, wrapper, &error), SetupOutcome::kDone) << c.what << error;
    const std::string installed = testing::read_file(rc);
    EXPECT_EQ(installed, c.before + setup_block(wrapper)) << c.what;
    EXPECT_EQ(setup_block_wrapper(installed), wrapper) << c.what;
    EXPECT_EQ(install_shell_setup(rc, wrapper, &error), SetupOutcome::kAlready) << c.what;
    EXPECT_EQ(testing::read_file(rc), installed) << c.what;
    ASSERT_EQ(remove_shell_setup(rc, &error), SetupOutcome::kDone) << c.what << error;
    EXPECT_EQ(testing::read_file(rc), c.before) << c.what;
    EXPECT_EQ(remove_shell_setup(rc, &error), SetupOutcome::kAlready) << c.what;
    EXPECT_FALSE(setup_block_wrapper(testing::read_file(rc))) << c.what;
  }
}

TEST(ShellSetup, TheBlockLivesBesideThePanelsOwnAndMovesToAnotherWrapper) {
  TempDir home;
  const std::string rc = home.file(".zshrc");
  const std::string panel_block = shell_block("/run/user/1/zorvane-1/session.sh");
  // User lines stand on both sides of the panel's block, so a removal that cuts too much on either
  // side shows up.
  std::ofstream(rc) << "# mine\n" << panel_block << "echo after\n";
  std::string error;
  ASSERT_EQ(install_shell_setup(rc, "/old/zorvane.sh", &error), SetupOutcome::kDone);
  // The block for /old is not the one being installed, so it is cut and the new one appended, not
  // added as a second block.
  ASSERT_EQ(install_shell_setup(rc, "/new/zorvane.sh", &error), SetupOutcome::kDone);
  const std::string text = testing::read_file(rc);
  EXPECT_EQ(text, "# mine\n" + panel_block + "echo after\n" + setup_block("/new/zorvane.sh"))
      << "one block, the new one";
  // Taking the panel's block out leaves this one, and the other way round.
  EXPECT_EQ(remove_shell_blocks(text, "/run/user/1/zorvane-1/session.sh"),
            "# mine\necho after\n" + setup_block("/new/zorvane.sh"));
  EXPECT_EQ(remove_setup_block(text), "# mine\n" + panel_block + "echo after\n");
  // The source line quotes the path for the shell: nothing in it expands.
  EXPECT_NE(setup_block("/a b/$(x)/`y`.sh").find("if [ -f \"/a b/\\$(x)/\\`y\\`.sh\" ]; then . "), std::string::npos);
  EXPECT_EQ(setup_block_wrapper(setup_block("/a b/$(x)/`y`.sh")), "/a b/$(x)/`y`.sh");
}

TEST(ShellSetup, AFileThatIsNotTextIsNotWritten) {
  TempDir home;
  const std::string rc = home.file(".bashrc");
  // The explicit length is two bytes plus the seven of " binary". The byte 0xff cannot occur in
  // UTF-8, so install must refuse the file.
  std::ofstream(rc) << std::string("\xff\xfe binary", 9);
  std::string error;
  EXPECT_EQ(install_shell_setup(rc, "/w.sh", &error), SetupOutcome::kFailed);
  EXPECT_NE(error.find("not UTF-8"), std::string::npos) << error;
  EXPECT_EQ(testing::read_file(rc), std::string("\xff\xfe binary", 9));
}

}  // namespace
}  // namespace zorvane::panel
