/*
 * Pins the exact text of both output forms and what the parser and the number reader accept or
 * refuse. The expected strings include key order, spacing and number format, so a change in any of
 * these shows as a failure.
 */
#include "common/json.h"

#include <gtest/gtest.h>

namespace zorvane {
namespace {

TEST(Json, PrettyFormKeepsKeyOrderAndNonAscii) {
  Json j = Json::object();
  // "z" goes in before "a", so a map that sorted its keys would fail; 2.0 must keep its fraction.
  j["z"] = "✅ 构建成功";
  j["a"] = Json::array({1, 2.0});
  j["m"] = Json::object();
  EXPECT_EQ(json_pretty(j), "{\n  \"z\": \"✅ 构建成功\",\n  \"a\": [\n    1,\n    2.0\n  ],\n  \"m\": {}\n}");
}

TEST(Json, LineFormUsesSpacedSeparators) {
  Json j = Json::object();
  j["tool"] = "claude";
  j["list"] = Json::array({1, "等待", nullptr, true});
  j["nested"] = Json{{"k", 0.5}};
  EXPECT_EQ(json_line(j), R"({"tool": "claude", "list": [1, "等待", null, true], "nested": {"k": 0.5}})");
  // A scalar at the top level takes the same path; escaping the line feed keeps the output on one
  // line.
  EXPECT_EQ(json_line(Json("quote\" and \\ and \n")), R"("quote\" and \\ and \n")");
}

TEST(Json, InvalidUtf8IsReplacedNotThrown) {
  // The byte 0xff cannot occur in valid UTF-8.
  const Json j = std::string("bad\xff");
  EXPECT_NO_THROW(json_line(j));
  EXPECT_NO_THROW(json_pretty(j));
}

TEST(Json, ParseRefusesGarbageAndDeepNesting) {
  EXPECT_FALSE(json_parse("{"));
  EXPECT_FALSE(json_parse("{} trailing"));
  // The 513th bracket passes the default depth of 512, so the scan refuses this before the parser
  // recurses.
  EXPECT_FALSE(json_parse(std::string(100000, '[') + std::string(100000, ']')));
  EXPECT_FALSE(json_parse("\"\xff\""));
  ASSERT_TRUE(json_parse(R"({"b": 1, "a": "[[[["})"));
  EXPECT_EQ(json_parse(R"({"b": 1, "a": 2})")->begin().key(), "b");
  // The number is too large for a double; either outcome is accepted, as long as nothing is
  // thrown.
  EXPECT_TRUE(json_parse("[1e999999]") == std::nullopt || json_parse("[1e999999]")->is_array());
}

TEST(Json, ToNumberAcceptsNumbersAndNumericTexts) {
  struct Case {
    Json value;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {Json(20), 20.0},   {Json(2.5), 2.5},         {Json(" 12 "), 12.0}, {Json("abc"), std::nullopt},
      {Json(""), std::nullopt}, {Json(nullptr), std::nullopt}, {Json::array(), std::nullopt}, {Json(true), 1.0},
      {Json("1e3"), 1000.0},    {Json("0x10"), std::nullopt},  {Json("inf"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_to_number(c.value), c.expected) << c.value.dump();
}

}  // namespace
}  // namespace zorvane
