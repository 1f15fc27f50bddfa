// A session's state, and the analyzer's fixed messages.
//
// Inside the program a state is a `Status`; the words "RUNNING", "WAITING", "IDLE" and "DONE" are
// only where records are written and read: JSON output, signal files, configuration, dedupe keys.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <string_view>

namespace zorvane::monitor {

enum class Status {
  kRunning,  // the client works
  kWaiting,  // the client asks a question and blocks until it is answered
  kIdle,     // the client waits for the next prompt
  kDone,     // the session ended
};

inline constexpr std::array<Status, 4> kAllStatuses = {Status::kRunning, Status::kWaiting, Status::kIdle,
                                                       Status::kDone};

// "RUNNING", "WAITING", "IDLE" or "DONE".
std::string_view status_name(Status status);
// The status a word names, exactly as status_name writes it; nothing for any other text.
std::optional<Status> parse_status(std::string_view word);

// The name, for logs and test failures.
inline std::ostream& operator<<(std::ostream& out, Status status) { return out << status_name(status); }

// The analyzer's fixed messages: what a card says when the screen gives nothing better. The panel
// translates exactly these texts, so every stage uses them from here.
inline constexpr const char* kMsgInitialising = "初始化...";
inline constexpr const char* kMsgRunning = "运行中...";
inline constexpr const char* kMsgTaskDone = "任务完成";
inline constexpr const char* kMsgAwaitingInput = "等待输入";
inline constexpr const char* kMsgReplyFinished = "AI 已完成回复";
inline constexpr const char* kMsgAwaitingConfirmation = "等待确认输入";

}  // namespace zorvane::monitor
