/*
 * Parses texts into ExactJson and compares what pretty writes with the expected text, byte for
 * byte. Numbers that a 64-bit integer or a double would alter must survive a plain round trip and
 * an edit that moves them. Other cases check that swapping numbers for strings neither makes
 * invalid JSON acceptable nor disturbs the document's own strings.
 */
#include "common/exact_json.h"

#include <gtest/gtest.h>

namespace zorvane {
namespace {

TEST(ExactJson, NumbersComeBackAsTheyWereWritten) {
  struct Case {
    const char* why;
    std::string number;
  };
  const std::vector<Case> cases = {
      {"beyond 64 bits", "12345678901234567890123"},
      {"beyond 64 bits, negative", "-98765432109876543210987654321"},
      {"just past the unsigned range", "18446744073709551616"},
      {"out of a double's range", "1e400"},
      {"below a double's range", "1e-400"},
      {"a trailing zero", "1.50"},
      {"more digits than a double holds", "0.1000000000000000055511151231257827"},
      {"negative zero", "-0"},
      {"an upper-case exponent with a sign", "-1.5E+10"},
      {"a plain integer", "42"},
  };
  for (const Case& c : cases) {
    // Laid out just as json_pretty indents, so that the output can be compared with the input
    // itself.
    const std::string text = "{\n  \"a\": " + c.number + ",\n  \"b\": [\n    " + c.number + ",\n    \"x\"\n  ]\n}";
    std::optional<ExactJson> doc = ExactJson::parse(text);
    ASSERT_TRUE(doc.has_value()) << c.why;
    EXPECT_EQ(doc->pretty(doc->value()), text) << c.why;
    // An edit that moves and copies values carries the numbers with them.
    Json edited = Json::object();
    edited["moved"] = doc->value()["b"];
    edited["added"] = "text";
    EXPECT_EQ(doc->pretty(edited),
              "{\n  \"moved\": [\n    " + c.number + ",\n    \"x\"\n  ],\n  \"added\": \"text\"\n}")
        << c.why;
  }
}

TEST(ExactJson, InvalidNumbersAndTextsStayInvalid) {
  for (const std::string text : {"[01]", "[1.]", "[.5]", "[+1]", "[-]", "[1e]", "[1 2]", "{1: 2}", "{\"a\": 1,}",
                                 "[0x10]", "[1-2]", "", "[\"unterminated]", "[1] x"}) {
    EXPECT_FALSE(ExactJson::parse(text).has_value()) << text;
  }
}

TEST(ExactJson, StringsAndKeysAreTheDocumentsOwn) {
  // Digits and signs inside strings and keys are not numbers; a text that looks like a stand-in is
  // the file's own string.
  const std::string text =
      "{\n  \"-1\": \"12345678901234567890123 \\\" 1e400\",\n  \"zorvane-number-0000000000000000-0\": "
      "\"zorvane-number-0000000000000000-0\",\n  \"n\": 7,\n  \"escaped\": \"\\\\\",\n  \"t\": [\n    true,\n    null,\n"
      "    -2\n  ]\n}";
  std::optional<ExactJson> doc = ExactJson::parse(text);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->value()["-1"], "12345678901234567890123 \" 1e400");
  EXPECT_EQ(doc->pretty(doc->value()), text);
}

TEST(ExactJson, DeepNestingIsRefused) {
  // 600 levels exceed the default limit of 512, while 100 stay within it.
  EXPECT_FALSE(ExactJson::parse(std::string(600, '[') + std::string(600, ']')).has_value());
  EXPECT_TRUE(ExactJson::parse(std::string(100, '[') + "1" + std::string(100, ']')).has_value());
}

}  // namespace
}  // namespace zorvane
