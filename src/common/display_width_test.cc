/*
 * Checks column counting, padding and cutting with tables of UTF-8 samples in which bytes, code
 * points and columns differ, each row carrying the reason shown when it fails.
 */
#include "common/display_width.h"

#include <gtest/gtest.h>

namespace zorvane::text {
namespace {

TEST(DisplayWidth, CountsColumnsAsTerminalsLayThemOut) {
  struct Case {
    std::string text;
    std::size_t width;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"claude", 6, "ASCII: one column each"},
      {"工具", 4, "CJK ideographs are wide"},
      {"🟢 运行中", 9, "an emoji shown as a picture is wide"},
      {"⚪", 2, "U+26AA is wide too"},
      {"🛡️", 1, "a text-default emoji stays one column; the variation selector takes none"},
      {"e\xcc\x81", 1, "a combining accent takes no column"},
      {"👩\u200d💻", 4, "the joiner takes none; each picture its two"},
      {"—", 1, "the em dash is ambiguous, narrow outside East Asian locales"},
      {"ｗ", 2, "fullwidth Latin"},
      {"\033[1m\033[36m║\033[0m", 1, "escape sequences take no column"},
      {"a\tb\x7f", 2, "control characters take none"},
      {"\xff", 1, "an invalid byte shows as one replacement character"},
      {"", 0, "nothing"},
  };
  // The row with the green circle adds up as 2 for the picture, 1 for the blank and 3 times 2 for
  // the ideographs, 9 in all.
  for (const Case& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.why;
}

TEST(DisplayWidth, PadsToColumnsNotCodePoints) {
  // Two ideographs fill four columns, so two blanks reach six.
  EXPECT_EQ(pad_to_width("状态", 6), "状态  ");
  // The colour sequences count for nothing: the visible text takes 9 columns, and one blank
  // follows the reset.
  EXPECT_EQ(pad_to_width("\033[32m🟢 运行中\033[0m", 10), "\033[32m🟢 运行中\033[0m ");
  EXPECT_EQ(pad_to_width("toolong", 3), "toolong");
}

TEST(DisplayWidth, CutsWithoutSplittingACharacter) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string cut;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"abcdef", 4, "abcd", "narrow text"},
      {"工具状态", 5, "工具", "a wide character that would straddle the edge is left out"},
      {"e\xcc\x81tude", 1, "e\xcc\x81", "the accent stays with its letter"},
      {"工具", 10, "工具", "text that fits is whole"},
      {"工", 0, "", "no room"},
  };
  // Cutting four ideographs to 5 columns keeps two, because a third would need 6; the result may
  // thus be narrower than asked.
  for (const Case& c : cases) EXPECT_EQ(cut_to_width(c.text, c.width), c.cut) << c.why;
}

}  // namespace
}  // namespace zorvane::text
