/*
 * Answers questions about a process through sysctl. The record of a process comes back as a fixed
 * structure, while its environment has to be dug out of one block that also holds its path and
 * arguments. Both queries check the ID before they narrow it to int, and any failed call gives an
 * empty answer.
 */
#include <sys/sysctl.h>
#include <sys/types.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/process_probe.h"
#include "common/process_table.h"

namespace zorvane {
namespace {

bool valid_pid(long long pid) { return pid >= 1 && pid <= max_process_id(); }

}  // namespace

std::optional<ProcessInfo> SystemProcessTable::info(long long pid) const {
  if (!valid_pid(pid)) return std::nullopt;
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
  struct kinfo_proc proc;
  std::memset(&proc, 0, sizeof proc);
  size_t size = sizeof proc;
  // For an ID that no process has, sysctl can succeed and write nothing, so a size of 0 has to be
  // checked as well.
  if (::sysctl(mib, 4, &proc, &size, nullptr, 0) != 0 || size == 0) return std::nullopt;
  ProcessInfo info;
  info.ppid = proc.kp_eproc.e_ppid;
  // Seconds and microseconds join into one count: 5 s and 20 us give 5000020.
  info.start_ticks = static_cast<unsigned long long>(proc.kp_proc.p_starttime.tv_sec) * 1000000ull +
                     static_cast<unsigned long long>(proc.kp_proc.p_starttime.tv_usec);
  info.uid = proc.kp_eproc.e_pcred.p_ruid;
  return info;
}

std::optional<std::string> SystemProcessTable::environment_value(long long pid, std::string_view name) const {
  if (!valid_pid(pid)) return std::nullopt;
  int max_args_mib[2] = {CTL_KERN, KERN_ARGMAX};
  int max_args = 0;
  size_t size = sizeof max_args;
  // The kernel's cap on argument space sets the buffer size, so the block can be fetched in one
  // call.
  if (::sysctl(max_args_mib, 2, &max_args, &size, nullptr, 0) != 0 || max_args <= 0) return std::nullopt;
  std::vector<char> buffer(static_cast<std::size_t>(max_args));
  int mib[3] = {CTL_KERN, KERN_PROCARGS2, static_cast<int>(pid)};
  size = buffer.size();
  if (::sysctl(mib, 3, buffer.data(), &size, nullptr, 0) != 0 || size < sizeof(int)) return std::nullopt;
  // The block: argc, the executable's path, NUL padding, argc arguments, then the environment.
  int argc = 0;
  std::memcpy(&argc, buffer.data(), sizeof argc);
  std::string_view rest(buffer.data() + sizeof argc, size - sizeof argc);
  auto skip_string = [&rest] {
    const std::size_t end = rest.find('\0');
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  };
  auto skip_nuls = [&rest] {
    while (!rest.empty() && rest.front() == '\0') rest.remove_prefix(1);
  };
  skip_string();
  skip_nuls();
  // Exactly one NUL is dropped after each argument, because an empty argument is nothing but its
  // NUL. With argc 2 and "x\0\0A=1", the loop takes "x" and the empty argument and stops at "A=1";
  // skipping all NULs would take "A=1" for an argument.
  for (int i = 0; i < argc && !rest.empty(); ++i) {
    skip_string();
    if (!rest.empty()) rest.remove_prefix(1);
  }
  // The environment ends at the first empty entry.
  const std::size_t end = rest.find(std::string_view("\0\0", 2));
  // The cut leaves the last entry without its NUL, which the search accepts. When no double NUL is
  // found, end is npos and the whole rest is searched.
  return environment_block_value(rest.substr(0, end), name);
}

}  // namespace zorvane
