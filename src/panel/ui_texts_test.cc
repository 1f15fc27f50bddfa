/*
 * Pins the wording and order of the text table, then the rules by which a lookup fills
 * placeholders and picks a language. The first test walks the table and an expected list side by
 * side; the others pass literal arguments straight to the lookup. No test sets up state, so they
 * can run in any order.
 */
#include "panel/ui_texts.h"

#include <gtest/gtest.h>

#include <set>

#include "panel/settings.h"

namespace zorvane::panel {
namespace {

TEST(UiTexts, BothLanguagesCarryTheSixteenKeys) {
  const struct {
    const char* key;
    const char* zh;
    const char* en;
  } expected[] = {
      {"badge.running", "运行中", "Running"},
      {"badge.waiting", "待确认", "Needs Action"},
      {"badge.idle", "等待输入", "Awaiting Input"},
      {"badge.done", "已完成", "Completed"},
      {"badge.closed", "已关闭", "Closed"},
      {"badge.error", "异常退出", "Failed"},
      {"badge.ended", "已结束", "Ended"},
      {"subtitle.done.closed", "终端已关闭", "Terminal closed"},
      {"subtitle.done.exit_code", "退出码 {code}", "Exit code {code}"},
      {"subtitle.done.ended", "任务已结束", "Task ended"},
      {"subtitle.waiting.fallback", "等待确认输入", "Awaiting confirmation"},
      {"subtitle.idle.ai_done", "AI 已完成回复", "AI response finished"},
      {"subtitle.idle.wait_next", "等待下一步输入", "Waiting for next input"},
      {"subtitle.running.fallback", "运行中...", "Running..."},
      {"notify.body.open_detail", "点击通知打开面板查看详情", "Click notification to open panel details"},
      {"notify.body.open_panel", "点击状态栏打开面板查看详情", "Click the menu bar icon to open the panel"},
  };
  // Must stop the test on a mismatch: the loop below indexes the expected list by the table's
  // size, so a longer table would read past its end.
  ASSERT_EQ(I18N.size(), std::size(expected));
  std::set<std::string_view> keys;
  for (std::size_t i = 0; i < I18N.size(); ++i) {
    keys.insert(I18N[i].key);
    EXPECT_EQ(I18N[i].key, expected[i].key);
    EXPECT_EQ(_t(expected[i].key, "zh-CN"), expected[i].zh);
    EXPECT_EQ(_t(expected[i].key, "en-US"), expected[i].en);
  }
  // The set drops repeats, so a key entered twice in both the table and the list would still show
  // up here as fewer than 16.
  EXPECT_EQ(keys.size(), 16u);
}

TEST(UiTexts, PlaceholdersAreFilledOnlyWithNamedValues) {
  EXPECT_EQ(_t("subtitle.done.exit_code", "en-US", {{"code", 2}}), "Exit code 2");
  EXPECT_EQ(_t("subtitle.done.exit_code", "zh-CN", {{"code", 2}}), "退出码 2");
  EXPECT_EQ(_t("subtitle.done.exit_code", "en-US"), "Exit code {code}");
  EXPECT_EQ(_t("subtitle.done.exit_code", "en-US", {{"other", 1}}), "Exit code {code}");  // missing name
  // Surplus values such as "extra" are ignored, and a negative number keeps its sign.
  EXPECT_EQ(_t("subtitle.done.exit_code", "en-US", {{"code", -1}, {"extra", "x"}}), "Exit code -1");
  EXPECT_EQ(_t("subtitle.done.exit_code", "en-US", {{"code", "text"}}), "Exit code text");
  EXPECT_EQ(_t("badge.done", "en-US", {{"code", 1}}), "Completed");  // no placeholder: values ignored
}

TEST(UiTexts, BracesOfUnknownKeysFollowTheFormatRules) {
  EXPECT_EQ(_t("no.such.key", "en-US"), "no.such.key");
  EXPECT_EQ(_t("no.such.key", "zh-CN"), "no.such.key");
  // An unknown key becomes its own text and is still formatted, which lets the test feed in any
  // braces: the doubled pair shrinks to "{literal}" and {code} becomes 3.
  EXPECT_EQ(_t("{{literal}} {code}", "en-US", {{"code", 3}}), "{literal} 3");
  EXPECT_EQ(_t("broken {code", "en-US", {{"code", 3}}), "broken {code");
  // One stray brace leaves the whole text as it was, including the valid {code} after it.
  EXPECT_EQ(_t("broken } {code}", "en-US", {{"code", 3}}), "broken } {code}");
  EXPECT_EQ(_t("empty {} {code}", "en-US", {{"code", 3}}), "empty {} {code}");
}

TEST(UiTexts, UnsupportedOrMissingLanguageSelectsTheDefault) {
  // The language is always handed in: what the user chose lives in the settings store of the
  // process that shows the text, never in a store of the whole process.
  EXPECT_EQ(_t("badge.done", "fr-FR"), "已完成");
  // Blanks alone count as no language.
  EXPECT_EQ(_t("badge.done", "   "), "已完成");
  EXPECT_EQ(_t("badge.done"), "已完成");
  EXPECT_EQ(_t("badge.done", ""), "已完成");
  // A short code in capitals still selects English.
  EXPECT_EQ(_t("badge.done", "EN"), "Completed");
}

}  // namespace
}  // namespace zorvane::panel
