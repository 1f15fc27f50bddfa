// Claude Code's own record of each live interactive session: "<claude dir>/sessions/<pid>.json",
// written when the client starts, rewritten at every change of its state ("idle", "busy",
// "waiting" with what it waits for) and removed when it exits. For a session log this reader finds
// the record of the client that writes that log, so the analyzer can take the client's word for
// its state before it reads the screen.
//
// A record counts only when nothing about it could have been planted or left behind: the folder
// and the file are this user's own (neither is a symbolic link, the file is regular and small),
// the file's name is the pid the record names, that process runs as this user and started when
// the record says ("procStart": a pid reused by another program is refused), and its environment
// names the log: the session wrapper exports ZORVANE_LOG_FILE=<log> to the command it starts.
//
// Thread-safe. The folder is listed and the records read at every call; a process's environment is
// read once per (pid, start) and what it named is kept while the record is in the folder.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/process_table.h"
#include "common/thread_annotations.h"
#include "monitor/stages.h"

namespace zorvane::monitor {

// Largest record read; Claude's are well under 2 KiB.
inline constexpr std::size_t kClaudeSessionRecordMaxBytes = 64u << 10;

// Claude Code's configuration folder: $CLAUDE_CONFIG_DIR when it is set to an absolute path, else
// "$HOME/.claude"; "" when there is no home either.
std::string claude_config_dir();

class ClaudeSessionReader {
 public:
  using DirectoryFn = std::function<std::string()>;

  // `claude_dir` is asked for at every call; `user` is whose records and processes count (the
  // effective user by default). `processes` must outlive the reader.
  ClaudeSessionReader(DirectoryFn claude_dir, const ProcessTable& processes, uid_t user);
  ClaudeSessionReader(DirectoryFn claude_dir, const ProcessTable& processes);

  // The live record of the client whose environment names `log_path`; the most recently updated
  // one when several do. Nothing when there is none; never throws.
  std::optional<ClaudeSessionRecord> live_record(const std::string& log_path) const;

 private:
  // The log the process names in its environment ("" when none), read once per (pid, start).
  std::string logged_to(long long pid, unsigned long long start) const;

  DirectoryFn claude_dir_;
  const ProcessTable& processes_;
  const uid_t user_;
  mutable Mutex mutex_;
  mutable std::map<std::pair<long long, unsigned long long>, std::string> logs_ GUARDED_BY(mutex_);
};

// The analyzer stage over the reader, which it owns.
ClaudeSessionStage make_claude_session_stage(std::shared_ptr<const ClaudeSessionReader> reader);

// A record's text as Claude Code writes it: nothing when it is not a JSON object with an integer
// "pid" and a "procStart" of digits, or when a field of the record has another type than its own.
// `start` gets procStart's value.
std::optional<ClaudeSessionRecord> parse_claude_session_record(std::string_view text, unsigned long long* start);

}  // namespace zorvane::monitor
