/*
 * Checks what callers of Regex depend on: Unicode-aware classes, code point escapes, byte offsets,
 * and failure reported as a value. Most tests compile a private Regex on the spot, while those
 * that call Regex::get check that one compiled object is shared between calls and threads.
 */
#include "common/regex.h"

#include <gtest/gtest.h>

#include <thread>

namespace zorvane {
namespace {

TEST(Regex, UnicodeClassesAndCaseFolding) {
  // The leading U+3000 is an ideographic space, so \s has to cover more than ASCII.
  EXPECT_TRUE(Regex(R"(^\s*等待\s*$)").search("\u3000等待 "));
  EXPECT_TRUE(Regex(R"(\bconfirm\b)", Regex::kCaseless).search("Please CONFIRM now"));
  EXPECT_FALSE(Regex(R"(\bconfirm\b)").search("Please CONFIRM now"));
  EXPECT_TRUE(Regex(R"(^\d+$)").search("١٢٣"));  // Arabic-Indic digits are digits
}

TEST(Regex, BackslashUAndBracedHexBothNameCodePoints) {
  EXPECT_TRUE(Regex(R"(\u2580)").search("x▀y"));
  EXPECT_TRUE(Regex(R"(\x{2580})").search("x▀y"));
  EXPECT_FALSE(Regex(R"(\u2580)").search("u2580"));
}

TEST(Regex, InvalidPatternIsAValueThatNeverMatches) {
  const Regex bad("([unclosed");
  EXPECT_FALSE(bad.valid());
  EXPECT_FALSE(bad.error().empty());
  EXPECT_FALSE(bad.search("([unclosed"));
  EXPECT_FALSE(bad.full_match(""));
  EXPECT_TRUE(bad.match_ends("anything").empty());
  EXPECT_EQ(bad.last_match_end("x"), -1);
}

TEST(Regex, InvalidUtf8SubjectNeverMatches) {
  // The letter matches before the bad byte is reached, yet the whole subject is refused.
  EXPECT_FALSE(Regex("a").search("a\xff"));
}

TEST(Regex, DollarMatchesBeforeAFinalLineFeedOnlyAndDotStopsAtLineFeed) {
  const Regex re(R"(gemini >\s*$)");
  EXPECT_TRUE(re.search("x\ngemini > \n"));
  EXPECT_FALSE(Regex("^b$").search("a\nb\n"));
  EXPECT_FALSE(Regex("a.b").search("a\nb"));
  EXPECT_TRUE(Regex("a.b").search("a\rb"));
}

TEST(Regex, FindGivesGroupsAndFullMatchAnchorsBothEnds) {
  const auto m = Regex(R"((\w+)=(\d+)?)").find("key=");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m->groups[0], "key");
  // The optional group is skipped, which gives nullopt and not an empty string.
  EXPECT_FALSE(m->groups[1].has_value());
  EXPECT_TRUE(Regex(R"([a-z_]+(?:\.[a-z0-9_]+)+)").full_match("item.started"));
  EXPECT_FALSE(Regex(R"([a-z_]+(?:\.[a-z0-9_]+)+)").full_match("item.started now"));
}

TEST(Regex, MatchEndsAreNonOverlappingAndSurviveEmptyMatches) {
  EXPECT_EQ(Regex("ab").match_ends("abab xab"), (std::vector<std::size_t>{2, 4, 8}));
  // An empty match at 0, then "xx" ending at 3, then an empty match at 3.
  EXPECT_EQ(Regex("x*").match_ends("axx"), (std::vector<std::size_t>{0, 3, 3}));
  // After an empty match the scan moves by a whole character, three bytes here, never into its
  // middle.
  EXPECT_EQ(Regex("x*").match_ends("中"), (std::vector<std::size_t>{0, 3}));
  EXPECT_EQ(Regex("ab").last_match_end("zzz"), -1);
}

TEST(Regex, GetCompilesOncePerPatternAndFlags) {
  const Regex& a = Regex::get("Thinking", Regex::kCaseless);
  const Regex& b = Regex::get("Thinking", Regex::kCaseless);
  const Regex& c = Regex::get("Thinking");
  EXPECT_EQ(&a, &b);
  EXPECT_NE(&a, &c);
  EXPECT_TRUE(a.search("thinking..."));
  EXPECT_FALSE(c.search("thinking..."));
}

TEST(Regex, SharedPatternsWorkFromManyThreads) {
  const Regex& re = Regex::get(R"((\d+) tokens)");
  std::vector<std::thread> threads;
  std::atomic<int> hits{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i)
        if (re.find("used " + std::to_string(i) + " tokens")) ++hits;
    });
  }
  for (auto& t : threads) t.join();
  // Every subject holds a match, so 4 threads times 2000 rounds gives 8000.
  EXPECT_EQ(hits.load(), 8000);
}

}  // namespace
}  // namespace zorvane

namespace zorvane {
namespace {

TEST(Regex, EscapedBackslashBeforeUStaysLiteral) {
  // The first backslash escapes the second, so the rest is plain text.
  EXPECT_TRUE(Regex(R"(\\u2580)").search(R"(a\u2580)"));
  EXPECT_TRUE(Regex(R"([\u2580-\u2588]+)").search("▄"));
  EXPECT_TRUE(Regex(R"(\U0001F600)").search("😀"));
}

}  // namespace
}  // namespace zorvane
