// What Claude Code hands the notification hook on standard input: read as an event, decided,
// and turned into the record the hook would append.
#include <cstdint>
#include <string_view>

#include "monitor/claude_hooks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorvane::monitor;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const zorvane::Json payload = notification_payload(input);
  const NotificationDecision decision = decide_notification(payload);
  const HookEnv env{"/nonexistent", "session", "/nonexistent/session.log"};
  make_notify_record(1'700'000'000.5, decision, env).dump();
  return 0;
}
