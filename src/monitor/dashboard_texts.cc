/*
 * Holds the dashboard's wording as two constant tables, one per UI language, and hands out a
 * reference to one of them.
 */
#include "monitor/dashboard_texts.h"

namespace zorvane::monitor {

const DashboardTexts& dashboard_texts(std::string_view lang) {
  // Both tables are built on the first call, whichever language is asked for, and last until
  // program exit, so callers may keep the reference. Initializers must follow the field order of
  // the struct, and a field left out compiles as an empty string.
  static const DashboardTexts zh_cn{
      .title = "🛡️  CLI 任务监控看板",
      .col_tool = "工具",
      .col_status = "状态",
      .col_duration = "耗时",
      .col_output = "最新输出",
      .no_tasks = "暂无活跃任务... 在其他终端运行被监控的命令即可",
      .mode = "模式: ",
      .quit_hint = " | 按 Ctrl+C 退出 | ",
      .waiting = "🟡 待确认",
      .idle = "🔵 等待输入",
      .running = "🟢 运行中",
      .completed = "⚪ 已完成",
      .closed = "⚪ 已关闭",
      .failed = "🔴 异常退出",
      .ended = "⚪ 已结束",
      .started = "🛡️  监控已启动 | 模式: ",
      .exited = "✅ 监控已退出。",
      .no_log_dir = "⚠️  无法创建日志目录 ",
  };
  // The state words are the panel's badges in English.
  static const DashboardTexts en_us{
      .title = "🛡️  CLI Task Dashboard",
      .col_tool = "Tool",
      .col_status = "Status",
      .col_duration = "Duration",
      .col_output = "Latest output",
      .no_tasks = "No active tasks... run a monitored command in another terminal",
      .mode = "Mode: ",
      .quit_hint = " | Ctrl+C to quit | ",
      .waiting = "🟡 Needs Action",
      .idle = "🔵 Awaiting Input",
      .running = "🟢 Running",
      .completed = "⚪ Completed",
      .closed = "⚪ Closed",
      .failed = "🔴 Failed",
      .ended = "⚪ Ended",
      .started = "🛡️  Monitoring started | Mode: ",
      .exited = "✅ Monitoring stopped.",
      .no_log_dir = "⚠️  Cannot create the log directory ",
  };
  // The match is exact and case-sensitive: "en-US" gives English, while "en", "en-us" and an empty
  // code all give Chinese.
  return lang == "en-US" ? en_us : zh_cn;
}

}  // namespace zorvane::monitor
