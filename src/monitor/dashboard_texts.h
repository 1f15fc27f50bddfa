// Every text the terminal dashboard shows, in the two UI languages: zh-CN (the default) and
// en-US. The dashboard command picks the language from the panel's settings or from --lang.
#pragma once

#include <string>
#include <string_view>

namespace zorvane::monitor {

struct DashboardTexts {
  std::string title;  // the heading on the box's first row
  std::string col_tool, col_status, col_duration, col_output;
  std::string no_tasks;   // the one row of an empty table
  std::string mode;       // footer: before the mode name
  std::string quit_hint;  // footer: between the mode name and the log directory
  // The state labels, emoji first; `failed` is followed by the exit code in brackets.
  std::string waiting, idle, running, completed, closed, failed, ended;
  std::string started;  // the start line: before the mode name
  std::string exited;   // the goodbye line
  std::string no_log_dir;  // before the directory that could not be created
};

// The texts of `lang` ("en-US", or any other code for zh-CN).
const DashboardTexts& dashboard_texts(std::string_view lang);

}  // namespace zorvane::monitor
