/*
 * Checks the forwarding page as text and as a file. The text tests search the HTML for the address
 * in its script, refresh and link forms, first with a plain token and then with one full of
 * special characters. The file test follows one ForwardingPage through write, replacement,
 * repeated removal and a failed write, then lets a second one go out of scope.
 */
#include "panel/forwarding_page.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/test_support.h"

namespace zorvane::panel {
namespace {

TEST(ForwardingPage, SendsTheBrowserOnToTheAddress) {
  const std::string url = "http://127.0.0.1:4242/#token=0123abcd";
  const std::string html = forwarding_page_html(url);
  EXPECT_NE(html.find("location.replace(\"http://127.0.0.1:4242/#token=0123abcd\");"), std::string::npos) << html;
  EXPECT_NE(html.find("<meta http-equiv=\"refresh\" content=\"0; url=http://127.0.0.1:4242/#token=0123abcd\">"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<a href=\"http://127.0.0.1:4242/#token=0123abcd\">"), std::string::npos) << html;
}

TEST(ForwardingPage, ATokenOfAnyTextStaysInsideItsStrings) {
  // ZORVANE_PANEL_TOKEN may be anything the user sets.
  const std::string url = "http://127.0.0.1:1/#token=a\"b'c<d></script><script>alert(1)</script>&e\\";
  const std::string html = forwarding_page_html(url);
  // The page's own closing tag is followed by </head>, so this sequence can only come from the
  // token.
  EXPECT_EQ(html.find("</script><script>alert"), std::string::npos) << html;
  // A bare quote followed by this text would mean that the token had ended its string or
  // attribute.
  EXPECT_EQ(html.find("\"b'c<"), std::string::npos) << html;
  // The final backslash must come out doubled, or it would escape the closing quote of the script
  // string.
  EXPECT_NE(
      html.find(
          R"(location.replace("http://127.0.0.1:1/#token=a\"b'c\u003cd>\u003c/script>\u003cscript>alert(1)\u003c/script>&e\\");)"),
      std::string::npos)
      << html;
  EXPECT_NE(html.find("content=\"0; url=http://127.0.0.1:1/#token=a&quot;b&#39;c&lt;d&gt;&lt;/script&gt;"),
            std::string::npos)
      << html;
}

TEST(ForwardingPage, AFileOfTheUsersOwnUntilRemoved) {
  zorvane::testing::TempDir dir;
  ForwardingPage page;
  std::string error;
  const std::optional<std::string> first = page.write(dir.path(), "http://127.0.0.1:1/#token=t", &error);
  ASSERT_TRUE(first.has_value()) << error;
  EXPECT_EQ(first->rfind(dir.path() + "/panel-", 0), 0u) << *first;
  EXPECT_TRUE(first->ends_with(".html")) << *first;
  EXPECT_EQ(first->find("token"), std::string::npos) << "the name tells nothing";
  struct stat st {};
  // lstat does not follow links, so a symbolic link would fail the regular file check.
  ASSERT_EQ(::lstat(first->c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(zorvane::testing::read_file(*first), forwarding_page_html("http://127.0.0.1:1/#token=t"));
  EXPECT_EQ(page.path(), *first);

  const std::optional<std::string> second = page.write(dir.path(), "http://127.0.0.1:2/#token=u");
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(std::filesystem::exists(*first)) << "the page before is removed";
  page.remove();
  page.remove();
  EXPECT_FALSE(std::filesystem::exists(*second));
  EXPECT_EQ(page.path(), "");

  // mkstemps does not create folders, so this fails and the error starts with the folder's name.
  EXPECT_FALSE(page.write(dir.file("missing"), "http://x", &error).has_value());
  EXPECT_NE(error.find(dir.file("missing")), std::string::npos) << error;
  {
    ForwardingPage scoped;
    const auto path = scoped.write(dir.path(), "http://x");
    ASSERT_TRUE(path.has_value());
    // error is reused to carry the path out of the block, where the page's destructor has already
    // run.
    error = *path;
  }
  EXPECT_FALSE(std::filesystem::exists(error)) << "gone with its owner";
}

}  // namespace
}  // namespace zorvane::panel
