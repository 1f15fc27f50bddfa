#include "common/unicode_lower.h"

#include <gtest/gtest.h>

namespace zorvane::text {
namespace {

TEST(UnicodeLower, LowersEveryScriptAndKeepsTheRest) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"Visual Studio Code - Insiders", "visual studio code - insiders"},
      {"ÀÉÎÕÜ Ÿ", "àéîõü ÿ"},
      {"ΣΑΒΓ", "σαβγ"},
      {"КУРСОР", "курсор"},
      {"\u212A", "k"},           // KELVIN SIGN lowers to an ASCII letter
      {"\u0130", "i\u0307"},     // the one two-character lower case
      {"ＣＵＲＳＯＲ", "ｃｕｒｓｏｒ"},  // full-width letters
      {"中文 Android Studio", "中文 android studio"},
      {"", ""},
      {std::string("a\xFF" "B", 3), std::string("a\xFF" "b", 3)},  // an invalid byte stays
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_unicode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zorvane::text
