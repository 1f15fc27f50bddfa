/*
 * Checks the text helpers on spelled-out bytes, so that each expected split, cut, decoding or
 * number can be worked out by hand. The tests share no state and can run in any order. Several
 * literals are broken in two after a hex escape, because C++ lets such an escape run on over the
 * hex digits that follow it.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace zorvane::text {
namespace {

TEST(Text, SplitLinesKeepsEveryKindOfLineEnd) {
  // The lone CR ends a line by itself, while CR LF stays together as one line end, so there are
  // three lines and not four.
  const std::vector<std::string> expected = {"a\r", "b\r\n", "c"};
  EXPECT_EQ(split_lines("a\rb\r\nc"), expected);

  struct Case {
    std::string boundary;
  };
  for (const std::string boundary :
       {"\n", "\r\n", "\r", "\x0b", "\x0c", "\x1c", "\x1d", "\x1e", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"}) {
    const auto lines = split_lines("one" + boundary + "two");
    // ASSERT stops the test when the count is wrong, so the indexing below cannot read past the
    // end of the vector.
    ASSERT_EQ(lines.size(), 2u) << "boundary bytes " << boundary.size();
    EXPECT_EQ(lines[0], "one" + boundary);
    EXPECT_EQ(lines[1], "two");
  }
  // Tab, U+001F and a plain U+00C2 letter are not boundaries.
  EXPECT_EQ(split_lines("a\tb\x1f" "c\xc3\x82").size(), 1u);
  EXPECT_TRUE(split_lines("").empty());
  EXPECT_EQ(split_lines("x\n").size(), 1u);
}

TEST(Text, SplitLinesSimpleKnowsOnlyLfCrLfAndCr) {
  const std::vector<std::string> expected = {"a", "b", "c\x0b" "d", "e"};
  EXPECT_EQ(split_lines_simple("a\r\nb\nc\x0b" "d\re"), expected);
}

TEST(Text, CharCountsAndCutsCountCodePoints) {
  EXPECT_EQ(char_count("等待输入"), 4u);
  EXPECT_EQ(cut_chars("等待输入", 2), "等待");
  EXPECT_EQ(cut_chars("ab", 5), "ab");
  EXPECT_EQ(cut_chars("✅ 构建成功", 1), "✅");
  // "é" takes two bytes and "€" three, so byte offset 5 is where "x" starts and two code points
  // lie before it.
  EXPECT_EQ(char_offset("é€x", 5), 2u);
}

TEST(Text, FoldWhiteSpaceMakesOneBlankOfEachRun) {
  // Between b and c stand U+3000 and U+00A0, five bytes that form one run and give one blank;
  // U+001C near the end counts as white space and is trimmed.
  EXPECT_EQ(fold_white_space("  a \t\n b\xe3\x80\x80\xc2\xa0" "c\x1c "), "a b c");
  EXPECT_EQ(fold_white_space(" \r\n "), "");
  EXPECT_EQ(fold_white_space("x\x07y"), "x\x07y");  // controls that are not white space stay
}

TEST(Text, TrimRemovesUnicodeWhiteSpace) {
  EXPECT_EQ(trim("\t \xe3\x80\x80hello world\xc2\xa0\r\n"), "hello world");
  EXPECT_EQ(trim("\x1c\x1f x \x1e"), "x");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim("\xe2\x80\x8bzero-width\xe2\x80\x8b"), "\xe2\x80\x8bzero-width\xe2\x80\x8b");  // U+200B is not white space
}

TEST(Text, RemoveControlsKeepsEverythingElse) {
  // The length 10 carries the NUL into the string, since a plain literal would end at it.
  EXPECT_EQ(remove_controls(std::string("a\tb\x7f" "c\x01\x1f" "d\0e", 10)), "abcde");
  EXPECT_EQ(remove_controls("等\n待"), "等待");
}

TEST(Text, WithoutTerminalControlsLeavesNothingATerminalActsOn) {
  struct Case {
    std::string why, in, out;
  };
  const Case cases[] = {
      {"plain text and wide characters stay", "claude ✅ 中文", "claude ✅ 中文"},
      {"OSC title ended by BEL", "a\x1b]0;title\x07z", "a]0;titlez"},
      {"DCS ended by ST", "a\x1bPq#0;1\x1b\\z", "aPq#0;1\\z"},
      {"CSI", "a\x1b[2J\x1b[31mz", "a[2J[31mz"},
      {"C1 CSI as UTF-8 (U+009B)", "a\xc2\x9b" "2Jz", "a2Jz"},
      {"C1 OSC and ST as UTF-8", "a\xc2\x9d" "0;t\xc2\x9cz", "a0;tz"},
      {"CSI as a raw byte, not UTF-8", "a\x9b" "2Jz", "a2Jz"},
      {"BEL, line breaks, tab, DEL", "a\x07\r\n\tb\x7f", "ab"},
      {"NUL", std::string("a\0b", 3), "ab"},
      {"U+00A0 is no control", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_terminal_controls(c.in), c.out) << c.why;
}

TEST(Text, StrictUtf8RejectsOverlongSurrogatesAndTruncation) {
  EXPECT_TRUE(is_valid_utf8("plain ✅ 中文"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong "/"
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xe4\xb8"));          // cut
}

TEST(Text, LossyDecodingDropsOnlyWhatCannotBeDecoded) {
  // The cut sequence E4 B8 loses both its bytes, yet the c right after it is kept and the complete
  // E4 B8 AD decodes.
  EXPECT_EQ(decode_lossy("a\xff" "b\xe4\xb8" "c\xe4\xb8\xad"), "abc中");
}

TEST(Text, DecodingSkipsACharacterCutByTheReadPosition) {
  const std::string whole = "中x\xff";  // the invalid byte at the end must not matter
  // The read began one and two bytes into the three-byte character: strict decoding from offset
  // 0 fails, from 2 or 1 succeeds.
  EXPECT_EQ(decode_skipping_cut_start(std::string("\xb8\xad") + "ab"), "ab");
  EXPECT_EQ(decode_skipping_cut_start(std::string("\xad") + "ab"), "ab");
  // Nothing decodes strictly: everything undecodable is dropped.
  EXPECT_EQ(decode_skipping_cut_start(whole), "中x");
  EXPECT_EQ(decode_skipping_cut_start(""), "");
}

}  // namespace
}  // namespace zorvane::text

namespace zorvane::text {
namespace {

TEST(Text, ParseIntegerIsLenientAboutSpaceSignAndUnderscores) {
  EXPECT_EQ(parse_integer(" 42 "), 42);
  EXPECT_EQ(parse_integer("-7"), -7);
  EXPECT_EQ(parse_integer("+1_000"), 1000);
  EXPECT_EQ(parse_integer("007"), 7);
  // The row of nines has twenty digits, one more than the largest long long; the other entries
  // break the syntax.
  for (const char* bad : {"", "-", "1_", "_1", "1__0", "0x10", "1.5", "99999999999999999999", "4 2"})
    EXPECT_EQ(parse_integer(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace zorvane::text
