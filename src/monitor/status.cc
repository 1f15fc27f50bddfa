/*
 * Turns a status into its word and reads a word back by trying that same mapping, so the two
 * directions agree.
 */
#include "monitor/status.h"

namespace zorvane::monitor {

std::string_view status_name(Status status) {
  switch (status) {
    case Status::kRunning:
      return "RUNNING";
    case Status::kWaiting:
      return "WAITING";
    case Status::kIdle:
      return "IDLE";
    case Status::kDone:
      return "DONE";
  }
  // Only a value outside the enumerators gets here.
  return "RUNNING";
}

std::optional<Status> parse_status(std::string_view word) {
  for (Status status : kAllStatuses) {
    if (status_name(status) == word) return status;
  }
  return std::nullopt;
}

}  // namespace zorvane::monitor
