// Transcripts recorded from the current Claude Code, Codex, Gemini CLI, opencode, Qwen Code and
// GitHub Copilot CLI through the session wrapper (tests/fixtures/real, with their client versions in
// its README), read as the analyzer reads a log that was written a few seconds ago and has not changed since.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/test_support.h"
#include "config/config_loader.h"
#include "monitor/analyzer.h"

namespace zorvane::monitor {
namespace {

struct Expectation {
  const char* fixture;
  Status status;
  const char* message;  // nullptr: any message
  const char* detail = nullptr;  // WAITING: what the dialog asks about; nullptr: not checked
};

// What a user looking at each screen would say. Known misreads are listed in the fixtures' README
// and are not claimed here.
const Expectation kExpectations[] = {
    {"claude_permission_bash", Status::kWaiting, "Do you want to proceed?"},
    {"claude_permission_bash_redraw", Status::kWaiting, "Do you want to proceed?"},
    {"claude_permission_write", Status::kWaiting, "Do you want to create todo.md?"},
    {"claude_login_method", Status::kWaiting, "Select login method:"},
    {"claude_api_key", Status::kWaiting, "Do you want to use this API key?"},
    {"claude_trust_folder", Status::kWaiting, "Quick safety check: Is this a project you created or one you"},
    {"claude_trust_folder_redraw", Status::kWaiting, "Quick safety check: Is this a project you created or one you"},
    {"claude_auto_mode_offer", Status::kWaiting, "Make auto mode your default permission mode?"},
    {"claude_idle", Status::kIdle, "等待输入"},
    {"claude_idle_manual_mode", Status::kIdle, "等待输入"},
    {"claude_idle_not_logged_in", Status::kIdle, "等待输入"},
    {"claude_interrupted", Status::kIdle, "等待输入"},
    {"claude_rejected_write", Status::kIdle, "等待输入"},
    {"claude_typing_prompt", Status::kIdle, "等待输入"},
    {"claude_running_retry_1s", Status::kRunning, nullptr},
    {"claude_running_retry_5s", Status::kRunning, nullptr},
    {"claude_running_after_approval", Status::kRunning, nullptr},
    {"claude_complete_session", Status::kDone, "任务完成"},
    {"claude_first_run_offline", Status::kDone, "任务完成"},
    {"codex_signin_menu", Status::kWaiting, "Choose how you want to use Codex."},
    {"codex_signin_menu_redraw", Status::kWaiting, "Choose how you want to use Codex."},
    {"codex_signin_other_way", Status::kWaiting, nullptr},
    {"codex_trust_folder", Status::kWaiting, "Trust this folder? Codex can read, edit, and run files here,"},
    {"codex_trust_folder_late", Status::kWaiting, "Trust this folder? Codex can read, edit, and run files here,"},
    {"codex_approval_command", Status::kWaiting, "Would you like to run the following command?"},
    {"codex_approval_command_redraw", Status::kWaiting, "Would you like to run the following command?"},
    {"codex_idle", Status::kIdle, "等待输入"},
    {"codex_idle_logo", Status::kIdle, "等待输入"},
    {"codex_idle_after_trust", Status::kIdle, "等待输入"},
    {"codex_answer_done", Status::kIdle, "等待输入"},
    {"codex_interrupted", Status::kIdle, "等待输入"},
    {"codex_approval_declined", Status::kIdle, "等待输入"},
    {"codex_async_question_idle", Status::kIdle, "等待输入"},
    {"codex_startup_blank", Status::kRunning, nullptr},
    {"codex_working", Status::kRunning, nullptr},
    {"codex_running_after_approval", Status::kRunning, nullptr},
    {"codex_complete_session", Status::kDone, "任务完成"},
    {"gemini_trust_folder", Status::kWaiting, "Do you trust the files in this folder?"},
    {"gemini_trust_folder_redraw", Status::kWaiting, "Do you trust the files in this folder?"},
    {"gemini_auth_method", Status::kWaiting, "How would you like to authenticate for this project?"},
    {"gemini_auth_method_key_detected", Status::kWaiting, "How would you like to authenticate for this project?"},
    {"gemini_confirm_shell", Status::kWaiting, "Allow execution of [Shell]?"},
    {"gemini_confirm_shell_redraw", Status::kWaiting, "Allow execution of [Shell]?"},
    {"gemini_running_1s", Status::kRunning, nullptr},
    {"gemini_running_5s", Status::kRunning, nullptr},
    {"gemini_second_run_running_2s", Status::kRunning, nullptr},
    {"gemini_running_after_approval", Status::kRunning, nullptr},
    {"gemini_midredraw_auth_partial", Status::kWaiting, "How would you like to authenticate for this project?"},
    {"gemini_complete_session", Status::kDone, "任务完成"},
    // The clients announce these in their titles or with OSC 7501.
    {"claude_not_logged_in_error", Status::kIdle, "等待输入"},
    {"claude_answer_done", Status::kIdle, "等待输入"},
    {"claude_ctrl_c_once", Status::kIdle, "等待输入"},
    {"codex_submitted_before_status", Status::kRunning, nullptr},
    {"codex_running_reconnecting", Status::kRunning, "◦ Reconnecting... 4/5 (3s • esc to interrupt)"},
    {"gemini_idle", Status::kIdle, "等待输入"},
    {"gemini_idle_second_run", Status::kIdle, "等待输入"},
    {"gemini_request_cancelled", Status::kIdle, "等待输入"},
    {"gemini_slash_quit_typed", Status::kIdle, "等待输入"},
    {"gemini_answer_done", Status::kIdle, "等待输入"},
    {"gemini_confirm_declined", Status::kIdle, "等待输入"},
    // Text fields that wait for input.
    {"codex_api_key_entry", Status::kWaiting, "Paste or type your API key below."},
    {"codex_api_key_prefilled", Status::kWaiting, "Paste or type your API key below."},
    {"gemini_api_key_entry", Status::kWaiting, "Enter Gemini API Key"},
    {"gemini_waiting_for_auth_startup", Status::kRunning,
     "⠋ Waiting for authentication... (Press Esc or Ctrl+C to canc"},
    // Narrow and wide terminals, zsh, edit approvals with a diff, wrapped commands, long answers.
    {"claude_80x24_zsh_trust_folder", Status::kWaiting, "Quick safety check: Is this a project you created or one you"},
    {"claude_80x24_zsh_idle", Status::kIdle, "等待输入"},
    {"claude_80x24_zsh_permission_edit", Status::kWaiting, "Do you want to make this edit to calc.py?"},
    {"claude_80x24_zsh_edit_done", Status::kIdle, "等待输入"},
    {"claude_80x24_zsh_permission_long_command", Status::kWaiting, "Do you want to proceed?"},
    {"claude_80x24_zsh_streaming_answer", Status::kRunning, "✽ Sprouting… (2s · ↓ 114 tokens)"},
    {"claude_80x24_zsh_streaming_answer_later", Status::kRunning, nullptr},
    {"claude_80x24_zsh_long_answer_done", Status::kIdle, "等待输入"},
    {"claude_80x24_zsh_complete_session", Status::kDone, "任务完成"},
    {"codex_200x60_trust_folder", Status::kWaiting, "Trust this folder? Codex can read, edit, and run files here,"},
    {"codex_200x60_idle", Status::kIdle, "等待输入"},
    {"codex_200x60_long_answer_done", Status::kIdle, "等待输入"},
    {"codex_200x60_streaming_answer", Status::kRunning, "◦ Working (8s • esc to interrupt)"},
    {"codex_200x60_approval_long_command", Status::kWaiting, "Would you like to run the following command?"},
    {"gemini_80x24_trust_folder", Status::kWaiting, "Do you trust the files in this folder?"},
    {"gemini_80x24_idle", Status::kIdle, "等待输入"},
    {"gemini_80x24_confirm_edit", Status::kWaiting, "Apply this change?"},
    {"gemini_80x24_edit_done", Status::kIdle, "等待输入"},
    {"gemini_80x24_confirm_long_command", Status::kWaiting, "Allow execution of [Shell]?"},
    {"gemini_80x24_streaming_answer", Status::kRunning, nullptr},
    {"gemini_80x24_long_answer_done", Status::kIdle, "等待输入"},
    // Recorded by zorvane record while the pane went from 80x24 to 200x50 and 100x30: the size
    // records in the transcript resize the replayed screen where they stand.
    {"claude_resize_80x24_idle", Status::kIdle, "等待输入"},
    {"claude_resize_80x24_permission_bash", Status::kWaiting, "Do you want to proceed?"},
    {"claude_resize_200x50_permission_bash", Status::kWaiting, "Do you want to proceed?"},
    {"claude_resize_100x30_permission_bash", Status::kWaiting, "Do you want to proceed?"},
    {"claude_resize_100x30_answer_done", Status::kIdle, "等待输入"},
    {"claude_resize_complete_session", Status::kDone, "任务完成"},
    {"codex_resize_80x24_trust_folder", Status::kWaiting,
     "Trust this folder? Codex can read, edit, and run files here,"},
    {"codex_resize_80x24_idle", Status::kIdle, "等待输入"},
    {"codex_resize_80x24_approval_command", Status::kWaiting, "Would you like to run the following command?"},
    {"codex_resize_200x50_approval_command", Status::kWaiting, "Would you like to run the following command?"},
    {"codex_resize_100x30_approval_command", Status::kWaiting, "Would you like to run the following command?"},
    {"codex_resize_100x30_answer_done", Status::kIdle, "等待输入"},
    {"codex_resize_complete_session", Status::kDone, "任务完成"},
    {"gemini_resize_80x24_idle", Status::kIdle, "等待输入"},
    {"gemini_resize_80x24_confirm_shell", Status::kWaiting, "Allow execution of [Shell]?"},
    {"gemini_resize_200x50_confirm_shell", Status::kWaiting, "Allow execution of [Shell]?"},
    {"gemini_resize_100x30_confirm_shell", Status::kWaiting, "Allow execution of [Shell]?"},
    {"gemini_resize_100x30_answer_done", Status::kIdle, "等待输入"},
    {"gemini_resize_complete_session", Status::kDone, "任务完成"},
    // The current versions (Claude Code 2.1.348, Codex 0.177.3, Gemini CLI 0.61.0) at several
    // sizes: menus and pickers wait with their heading, retries run with their line, a client out
    // of quota or credit says so, an edit names its file at every size.
    {"claude348_80x24_idle", Status::kIdle, "等待输入"},
    {"claude348_200x50_idle", Status::kIdle, "等待输入"},
    {"claude348_80x24_streaming", Status::kRunning, nullptr},
    {"claude348_120x40_streaming", Status::kRunning, nullptr},
    {"claude348_200x50_streaming", Status::kRunning, nullptr},
    {"claude348_80x24_thinking", Status::kRunning, "✻ Choreographing…"},
    {"claude348_80x24_thinking_later", Status::kRunning, "✻ Choreographing… (16s)"},
    {"claude348_80x24_compacting", Status::kRunning, "✢ Compacting conversation… (6s · ↓ 85 tokens)"},
    {"claude348_80x24_overload_retry", Status::kRunning, "✻ API error · retrying in 1s · attempt 1/10"},
    {"claude348_80x24_overload_answer", Status::kIdle, "等待输入"},
    {"claude348_80x24_overload_gave_up", Status::kIdle, "等待输入"},
    {"claude348_80x24_always_fail_retrying", Status::kRunning,
     "✻ 500 Internal server error · retrying in 10s · attempt 6/10"},
    {"claude348_80x24_always_fail_gave_up", Status::kIdle, "等待输入"},
    {"claude348_80x24_quota", Status::kIdle, "Credit balance too low · Add funds:"},
    {"claude348_80x24_accept_edits_working", Status::kRunning, nullptr},
    {"claude348_80x24_permission_edit", Status::kWaiting, "Do you want to make this edit to calc.py?", "Edit: calc.py"},
    {"claude348_120x40_permission_edit", Status::kWaiting, "Do you want to make this edit to calc.py?",
     "Edit: calc.py"},
    {"claude348_200x50_permission_edit", Status::kWaiting, "Do you want to make this edit to calc.py?",
     "Edit: calc.py"},
    {"claude348_120x40_ask_question", Status::kWaiting, "Which test framework should calc.py use?"},
    {"claude348_120x40_model_menu", Status::kWaiting, "Select model"},
    {"claude348_200x50_resume_picker", Status::kWaiting, "Resume session"},
    {"codex177_120x40_permissions_menu", Status::kWaiting, "Update Model Permissions"},
    {"codex177_120x40_model_menu", Status::kWaiting, "Select Model and Effort"},
    {"codex177_80x24_approval_patch", Status::kWaiting, "Would you like to make the following edits?", "Edit: calc.py"},
    {"codex177_120x40_approval_patch", Status::kWaiting, "Would you like to make the following edits?",
     "Edit: calc.py"},
    {"codex177_200x50_approval_patch", Status::kWaiting, "Would you like to make the following edits?",
     "Edit: calc.py"},
    {"codex177_120x40_overload_retry", Status::kRunning, "• Reconnecting... 1/5 (3s • esc to interrupt)"},
    {"codex177_120x40_overload_answer", Status::kIdle, "等待输入"},
    {"codex177_120x40_always_fail_gave_up", Status::kIdle, "等待输入"},
    {"codex177_120x40_quota", Status::kIdle, "Quota exceeded. Check your plan and billing details."},
    {"gemini061_80x24_confirm_edit", Status::kWaiting, "Apply this change?", "Edit: calc.py"},
    {"gemini061_80x24_confirm_edit_three_options", Status::kWaiting, "Apply this change?", "Edit: calc.py"},
    {"gemini061_100x30_confirm_edit", Status::kWaiting, "Apply this change?", "Edit: calc.py"},
    {"gemini061_120x40_confirm_edit", Status::kWaiting, "Apply this change?", "Edit: calc.py"},
    {"gemini061_160x45_confirm_edit", Status::kWaiting, "Apply this change?", "Edit: calc.py"},
    {"gemini061_200x50_confirm_edit", Status::kWaiting, "Apply this change?", "Edit: calc.py"},
    {"gemini061_120x40_auth_dialog", Status::kWaiting, "How would you like to authenticate for this project?"},
    {"gemini061_120x40_settings_dialog", Status::kWaiting, "Settings"},
    {"gemini061_120x40_quota_dialog", Status::kWaiting, "Usage limit reached for all Pro models."},
    {"gemini061_120x40_quota_stopped", Status::kIdle, "等待输入"},
    {"gemini061_120x40_overload_retrying", Status::kRunning, "⠙ Thinking... (esc to cancel, 2s)"},
    {"gemini061_120x40_overload_answer", Status::kIdle, "等待输入"},
    {"gemini061_120x40_always_fail_retrying", Status::kRunning, nullptr},
    // opencode, Qwen Code and GitHub Copilot CLI: their footers and dialog lines, Qwen's titles.
    {"opencode119_120x40_always_fail_gave_up", Status::kIdle, "等待输入"},
    {"opencode119_120x40_always_fail_retrying", Status::kRunning,
     "⬝⬝⬝⬝⬝⬝⬝⬝ The server had an error while processing your reque"},
    {"opencode119_120x40_commands_menu", Status::kWaiting, "Commands"},
    {"opencode119_120x40_confirm_bash", Status::kWaiting, "Permission required", "Shell: touch notes.txt && ls -la"},
    {"opencode119_120x40_confirm_edit", Status::kWaiting, "Permission required", "Edit: calc.py"},
    {"opencode119_120x40_idle", Status::kIdle, "等待输入"},
    {"opencode119_120x40_idle_start", Status::kIdle, "等待输入"},
    {"opencode119_120x40_model_menu", Status::kWaiting, "Select model"},
    {"opencode119_120x40_question", Status::kWaiting, "Which test framework should calc.py use?"},
    {"opencode119_120x40_streaming", Status::kRunning, "⬝⬝⬝⬝⬝■■■  esc interrupt"},
    {"opencode119_120x40_thinking", Status::kRunning, "⬝⬝⬝⬝⬝⬝⬝⬝  esc interrupt"},
    {"opencode119_200x50_complete_session", Status::kDone, "任务完成"},
    {"opencode119_200x50_confirm_edit", Status::kWaiting, "Permission required", "Edit: calc.py"},
    {"opencode119_80x24_confirm_bash", Status::kWaiting, "Permission required", "Shell: touch notes.txt && ls -la"},
    {"opencode119_80x24_quota_gave_up", Status::kIdle, "等待输入"},
    {"opencode119_80x24_rejected", Status::kIdle, "等待输入"},
    {"qwen024_120x40_answer_idle", Status::kIdle, "等待输入"},
    {"qwen024_120x40_approval_mode_menu", Status::kWaiting, "Approval Mode",
     "Ask permissions - Require approval for file edits or shell commands"},
    {"qwen024_120x40_bad_request_gave_up", Status::kIdle, "等待输入"},
    {"qwen024_120x40_folder_trust", Status::kWaiting, "Do you trust this folder?", "Trust folder (proj3)"},
    {"qwen024_120x40_idle", Status::kIdle, "等待输入"},
    {"qwen024_120x40_model_menu", Status::kWaiting, "Select Model", "[openai] standin-chat (Runtime)"},
    {"qwen024_120x40_permission_edit", Status::kWaiting, "Apply this change?", "Edit: calc.py"},
    {"qwen024_120x40_permission_shell", Status::kWaiting, "Allow execution of: 'touch'?",
     "Shell: touch notes.txt && ls -la"},
    {"qwen024_120x40_streaming", Status::kRunning, "⠙ Aligning the stars for optimal response... (5s · ↓ 85 toke"},
    {"qwen024_120x40_thinking", Status::kRunning, "⠇ I've got a good feeling about this... (5s · esc to cancel)"},
    {"qwen024_200x50_permission_edit", Status::kWaiting, "Apply this change?", "Edit: calc.py"},
    {"qwen024_80x24_always_fail_retrying", Status::kRunning, "⠸ Channeling the Force... (5s · esc to cancel)"},
    {"qwen024_80x24_complete_session", Status::kDone, "任务完成"},
    {"qwen024_80x24_permission_shell", Status::kWaiting, "Allow execution of: 'touch'?",
     "Shell: touch notes.txt && ls -la"},
    {"copilot100_120x40_always_fail_gave_up", Status::kIdle, "等待输入"},
    {"copilot100_120x40_always_fail_retrying", Status::kRunning, "◎ Working esc esc edit prompt"},
    {"copilot100_120x40_answer_idle", Status::kIdle, "等待输入"},
    {"copilot100_120x40_folder_trust", Status::kWaiting, "Do you trust the files in this folder?"},
    {"copilot100_120x40_idle", Status::kIdle, "等待输入"},
    {"copilot100_120x40_model_menu", Status::kWaiting, "Search models…"},
    {"copilot100_120x40_permission_edit", Status::kWaiting, "Do you want to edit /var/tmp/rec/cpB/proj3/calc.py?",
     "Edit: calc.py"},
    {"copilot100_120x40_permission_shell", Status::kWaiting, "Do you want to run this command?",
     "Shell: touch notes.txt && ls -la"},
    {"copilot100_120x40_quota_gave_up", Status::kIdle, "等待输入"},
    {"copilot100_120x40_quota_retrying", Status::kRunning, "○ Working esc esc edit prompt"},
    {"copilot100_120x40_streaming", Status::kRunning, "◉ Working · 192 B esc esc interrupt"},
    {"copilot100_120x40_thinking", Status::kRunning, "◉ Working esc esc edit prompt"},
    {"copilot100_200x50_permission_edit", Status::kWaiting, "Do you want to edit /var/tmp/rec/cpD/proj3/calc.py?",
     "Edit: calc.py"},
    {"copilot100_80x24_complete_session", Status::kDone, "任务完成"},
    {"copilot100_80x24_permission_shell", Status::kWaiting, "Do you want to run this command?",
     "Shell: touch notes.txt && ls -la"},
};

TEST(RealSessions, ScreensReadAsAUserSeesThem) {
  for (const auto& e : kExpectations) {
    testing::TempDir dir;
    const std::string source = std::string(ZORVANE_FIXTURES_DIR) + "/real/" + e.fixture + ".log";
    const std::string path = dir.file(std::string(e.fixture) + ".log");
    std::filesystem::copy_file(source, path);
    FakeClock clock(1'750'000'000.0);
    testing::set_mtime(path, clock.now());
    Analyzer analyzer(AnalyzerSettings::from_json(default_config()), clock);
    analyzer.analyze_log(path);
    // Unchanged output for a few seconds is how a finished Claude reply is recognised.
    clock.advance(3.5);
    const StatusResult r = analyzer.analyze_log(path);
    EXPECT_EQ(r.status, e.status) << e.fixture << ": " << r.message;
    if (e.message) {
      EXPECT_EQ(r.message, e.message) << e.fixture;
    }
  }
}

// The moment a user looks: one analysis of a log written just now, nothing remembered from before.
TEST(RealSessions, ReadRightAtTheMomentOfCopying) {
  for (const auto& e : kExpectations) {
    testing::TempDir dir;
    const std::string path = dir.file(std::string(e.fixture) + ".log");
    std::filesystem::copy_file(std::string(ZORVANE_FIXTURES_DIR) + "/real/" + e.fixture + ".log", path);
    FakeClock clock(1'750'000'000.0);
    testing::set_mtime(path, clock.now());
    Analyzer analyzer(AnalyzerSettings::from_json(default_config()), clock);
    const StatusResult r = analyzer.analyze_log(path);
    EXPECT_EQ(r.status, e.status) << e.fixture << ": " << r.message;
    if (e.message) {
      EXPECT_EQ(r.message, e.message) << e.fixture;
    }
    if (e.detail) {
      EXPECT_EQ(r.detail, e.detail) << e.fixture;
    }
  }
}

// A client that keeps one idle-looking title from start to end ("✳ Claude Code", as some Claude Code
// versions do): the recordings of work, with every working title turned into that one, still read
// as work; those at rest still read as they did.
TEST(RealSessions, AFixedIdleTitleDoesNotHideTheWork) {
  const std::pair<const char*, Status> fixtures[] = {
      {"claude348_80x24_streaming", Status::kRunning},
      {"claude348_120x40_streaming", Status::kRunning},
      {"claude348_200x50_streaming", Status::kRunning},
      {"claude348_80x24_thinking", Status::kRunning},
      {"claude348_80x24_thinking_later", Status::kRunning},
      {"claude348_80x24_compacting", Status::kRunning},
      {"claude348_80x24_overload_retry", Status::kRunning},
      {"claude348_80x24_always_fail_retrying", Status::kRunning},
      {"claude348_80x24_accept_edits_working", Status::kRunning},
      {"claude348_80x24_idle", Status::kIdle},
      {"claude348_80x24_permission_edit", Status::kWaiting},
      {"claude348_80x24_overload_answer", Status::kIdle},
  };
  for (const auto& [fixture, status] : fixtures) {
    std::string log = testing::read_file(std::string(ZORVANE_FIXTURES_DIR) + "/real/" + fixture + ".log");
    std::size_t replaced = 0;
    for (const char* working :
         {"\x1b]0;\xe2\x97\x90 ", "\x1b]0;\xe2\x97\x91 ", "\x1b]0;\xe2\x97\x92 ", "\x1b]0;\xe2\x97\x93 "}) {
      for (std::size_t at = 0; (at = log.find(working, at)) != std::string::npos; ++replaced)
        log.replace(at, std::string_view(working).size(), "\x1b]0;\xe2\x9c\xb3 ");
    }
    if (status == Status::kRunning) {
      EXPECT_GT(replaced, 0u) << fixture << " shows no working title to replace";
    }
    testing::TempDir dir;
    const std::string path = dir.write(std::string(fixture) + ".log", log);
    FakeClock clock(1'750'000'000.0);
    testing::set_mtime(path, clock.now());
    Analyzer analyzer(AnalyzerSettings::from_json(default_config()), clock);
    EXPECT_EQ(analyzer.analyze_log(path).status, status) << fixture;
  }
}

// Maven and Gradle sessions, analysed as old as they were when copied: the programs that builds
// run ask questions the wrapper has no pattern for, Gradle's rich console redraws its progress under
// them, and a long test prints nothing for a minute.
TEST(RealSessions, BuildsReadAsAUserSeesThem) {
  struct Build {
    const char* fixture;
    double age;            // seconds the log had been unchanged when it was copied
    const char* then;      // a later copy analysed 3.5 s after the first, or nullptr
    Status status;
    const char* message;   // nullptr: any message
  };
  const Build builds[] = {
      {"maven_master_password_prompt", 6, nullptr, Status::kWaiting, "Master password:"},
      {"maven_master_password_prompt", 0.5, nullptr, Status::kRunning, nullptr},  // just printed: not yet
      {"maven_master_password_complete_session", 1, nullptr, Status::kDone, "任务完成"},
      {"maven_quiet_test_running", 1, nullptr, Status::kRunning, nullptr},
      // Surefire prints nothing while the test class runs: still running after a quiet minute.
      {"maven_quiet_test_running", 65, nullptr, Status::kRunning, "[INFO] Running demo.SlowTest"},
      {"maven_quiet_test_complete_session", 1, nullptr, Status::kDone, "任务完成"},
      {"gradle_plain_overwrite_question", 10, nullptr, Status::kWaiting, "…Overwrite it? (y/n)"},
      {"gradle_plain_master_password", 3.5, nullptr, Status::kWaiting, "Master password:"},
      {"gradle_plain_complete_session", 1, nullptr, Status::kDone, "任务完成"},
      // The progress area is redrawn every second; the question above it stays.
      {"gradle_run_question_rich_console", 0, "gradle_run_question_rich_console_later", Status::kWaiting,
       "Which station should be shown? Enter its code:"},
      {"gradle_run_question_rich_console", 0, nullptr, Status::kRunning, nullptr},
      {"gradle_run_complete_session", 1, nullptr, Status::kDone, "任务完成"},
      // A continuous build between cycles: built, and waiting for the next change of a file.
      {"gradle_continuous_waiting_for_changes", 0, nullptr, Status::kIdle, "✅ 构建成功"},
      {"gradle_continuous_waiting_for_changes", 120, nullptr, Status::kIdle, "✅ 构建成功"},
      {"gradle_continuous_second_cycle", 1, nullptr, Status::kIdle, "✅ 构建成功"},
      {"gradle_continuous_complete_session", 1, nullptr, Status::kDone, "任务完成"},
  };
  for (const auto& b : builds) {
    testing::TempDir dir;
    const std::string path = dir.file(std::string(b.fixture) + ".log");
    std::filesystem::copy_file(std::string(ZORVANE_FIXTURES_DIR) + "/real/" + b.fixture + ".log", path);
    FakeClock clock(1'750'000'000.0);
    testing::set_mtime(path, clock.now() - b.age);
    Analyzer analyzer(AnalyzerSettings::from_json(default_config()), clock);
    StatusResult r = analyzer.analyze_log(path);
    if (b.then) {
      clock.advance(3.5);
      std::filesystem::copy_file(std::string(ZORVANE_FIXTURES_DIR) + "/real/" + b.then + ".log", path,
                                 std::filesystem::copy_options::overwrite_existing);
      testing::set_mtime(path, clock.now());
      r = analyzer.analyze_log(path);
    }
    EXPECT_EQ(r.status, b.status) << b.fixture << " after " << b.age << " s: " << r.message;
    if (b.message) {
      EXPECT_EQ(r.message, b.message) << b.fixture;
    }
  }
}

// An unchanged log reuses what was read from it; only the rungs that depend on the time, the signal
// files and the histories run again. The results are those of full analyses, step by step, for
// every recorded log through appends, quiet times, a replacement and a deletion.
TEST(RealSessions, ReusingUnchangedLogsGivesTheResultsOfFullAnalyses) {
  std::vector<std::string> fixtures;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(ZORVANE_FIXTURES_DIR) + "/real"))
    if (entry.path().extension() == ".log") fixtures.push_back(entry.path().stem().string());
  std::sort(fixtures.begin(), fixtures.end());
  ASSERT_GT(fixtures.size(), 100u);
  const std::string fixture_dir = std::string(ZORVANE_FIXTURES_DIR) + "/real/";
  for (std::size_t n = 0; n < fixtures.size(); ++n) {
    const std::string& fixture = fixtures[n];
    const std::string whole = testing::read_file(fixture_dir + fixture + ".log");
    const std::string other = testing::read_file(fixture_dir + fixtures[(n + 7) % fixtures.size()] + ".log");
    testing::TempDir reused_dir;
    testing::TempDir full_dir;
    const std::string name = fixture + ".log";
    const std::string reused_path = reused_dir.file(name);
    const std::string full_path = full_dir.file(name);
    FakeClock clock(1'750'000'000.0);
    AnalyzerSettings reuse = AnalyzerSettings::from_json(default_config());
    AnalyzerSettings full = reuse;
    full.reuse_unchanged_logs = false;
    Analyzer reusing(reuse, clock);
    Analyzer analysing(full, clock);
    // Each step changes both files alike (or not at all), then both are analysed.
    const auto write = [&](const std::string& content, double mtime) {
      for (const std::string& path : {reused_path, full_path}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        testing::set_mtime(path, mtime);
      }
    };
    const auto compare = [&](const char* step) {
      const StatusResult a = reusing.analyze_log(reused_path);
      const StatusResult b = analysing.analyze_log(full_path);
      EXPECT_EQ(a, b) << fixture << " at " << step << ": " << a.status << " " << a.message << " / " << b.status << " "
                      << b.message;
    };
    // Half of the log first, then all of it, as a poll sees a session that is still writing.
    write(whole.substr(0, whole.size() / 2), clock.now());
    compare("half written");
    clock.advance(1);
    compare("half, unchanged 1 s");
    write(whole.substr(0, whole.size() * 3 / 4), clock.now());
    compare("three quarters written");
    write(whole, clock.now());
    compare("whole");
    for (const double step : {0.5, 1.0, 2.0, 4.0, 10.0, 50.0}) {
      clock.advance(step);
      compare("whole, quiet");
    }
    write(whole + "\r\nx", clock.now());
    compare("one more line");
    clock.advance(3.5);
    compare("one more line, quiet");
    write(other, clock.now() - 5);  // another log under the same name
    compare("replaced");
    clock.advance(0.5);
    compare("replaced, unchanged");
    for (const std::string& path : {reused_path, full_path}) std::filesystem::remove(path);
    compare("deleted");
    write(whole, clock.now());
    compare("written again");
  }
}

// Gemini keeps its numbered "Tips for getting started" list on screen while it is idle and while
// it works. Nothing points into that list, so it is not a menu: these screens are never WAITING,
// and once the output has stopped after a burst (how a finished reply looks) they read IDLE.
TEST(RealSessions, GeminiTipsListIsNotAPrompt) {
  // Gemini's idle screen lists numbered tips; its title says "◇  Ready": idle at once, the moment
  // the last frame is written, not a question and not work.
  for (const char* fixture : {"gemini_idle", "gemini_idle_second_run", "gemini_answer_done", "gemini_request_cancelled",
                              "gemini_slash_quit_typed", "gemini_confirm_declined"}) {
    testing::TempDir dir;
    const std::string whole = testing::read_file(std::string(ZORVANE_FIXTURES_DIR) + "/real/" + fixture + ".log");
    const std::string name = std::string(fixture) + ".log";
    // The log a second before, when the last frame had not been written yet.
    const std::string path = dir.write(name, whole.substr(0, whole.size() - 2048));
    FakeClock clock(1'750'000'000.0);
    testing::set_mtime(path, clock.now());
    Analyzer analyzer(AnalyzerSettings::from_json(default_config()), clock);
    analyzer.track_file_rate(path);
    clock.advance(1);
    dir.write(name, whole);
    testing::set_mtime(path, clock.now());
    const StatusResult drawn = analyzer.analyze_log(path);
    EXPECT_EQ(drawn.status, Status::kIdle) << fixture << ": " << drawn.message;
    EXPECT_EQ(drawn.message, "等待输入") << fixture;
    clock.advance(5.5);
    EXPECT_EQ(analyzer.analyze_log(path).status, Status::kIdle) << fixture;
  }
}

TEST(RealSessions, TheSameScreensReadAsTailLinesMisreadFullScreenPrograms) {
  // Why the screen reader exists: Codex draws without line feeds, so its tail has no whole line.
  testing::TempDir dir;
  const std::string path = dir.file("codex_idle.log");
  std::filesystem::copy_file(std::string(ZORVANE_FIXTURES_DIR) + "/real/codex_idle.log", path);
  FakeClock clock(1'750'000'000.0);
  testing::set_mtime(path, clock.now());
  Json off = default_config();
  off["core"]["screen_reader"] = false;
  EXPECT_EQ(Analyzer(AnalyzerSettings::from_json(off), clock).analyze_log(path).message, "初始化...");
}

}  // namespace
}  // namespace zorvane::monitor
