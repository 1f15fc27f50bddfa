/*
 * Checks the quoted form as a table of inputs and exact outputs, and the printable test at the
 * edges of its ranges.
 */
#include "common/quoted.h"

#include <gtest/gtest.h>

namespace zorvane::text {
namespace {

TEST(QuotedForm, ChoosesTheQuoteAndEscapesWhatIsNotPlainlyPrintable) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Some literals are split because \x takes every hex digit after it: "\x1bdel" would swallow the
  // d and e. The length 12 keeps the NUL: 3 + 1 + 3 + 1 + 3 + 1.
  const Case cases[] = {
      {"", "''"},
      {"Zorvane", "'Zorvane'"},
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"it's \"x\"", "'it\\'s \"x\"'"},
      {"a\\b", "'a\\\\b'"},
      {"tab\there", "'tab\\there'"},
      {"l1\nl2\r", "'l1\\nl2\\r'"},
      {std::string("nul\0esc\x1b" "del\x7f", 12), "'nul\\x00esc\\x1bdel\\x7f'"},
      {"待确认 · Terminal", "'待确认 · Terminal'"},
      {"\xc2\xa0nbsp", "'\\xa0nbsp'"},           // no-break space is a separator
      {"soft\xc2\xad", "'soft\\xad'"},            // soft hyphen is a format character
      {"zw\xe2\x80\x8bsp", "'zw\\u200bsp'"},      // zero-width space
      {"ls\xe2\x80\xa8", "'ls\\u2028'"},          // line separator
      {"\xf3\xa0\x80\x81", "'\\U000e0001'"},      // language tag
      {"😀✅", "'😀✅'"},
      {"bad\xff" "byte", "'bad\\xffbyte'"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_form(c.input), c.expected) << c.expected;
}

TEST(QuotedForm, PrintableTableEdges) {
  EXPECT_TRUE(is_printable(U' '));
  EXPECT_TRUE(is_printable(U'~'));
  EXPECT_FALSE(is_printable(0x7F));
  // 0x9F is the last of the C1 controls; 0xA0, the no-break space, is covered above, so 0xA1 is
  // the next printable one.
  EXPECT_FALSE(is_printable(0x9F));
  EXPECT_TRUE(is_printable(0xA1));
  EXPECT_FALSE(is_printable(0x3000));  // ideographic space
  EXPECT_FALSE(is_printable(0xE000));  // private use
  // The last code point is a noncharacter and will never be assigned.
  EXPECT_FALSE(is_printable(0x10FFFF));
  EXPECT_TRUE(is_printable(0x4E2D));
}

}  // namespace
}  // namespace zorvane::text
