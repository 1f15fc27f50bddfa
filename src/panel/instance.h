// One panel application per home directory, and its folder.
//
// The application keeps what only its user may read or change while it runs in a run folder of
// its own: the wrapper copy that new shells source and the instance lock. The folder is chosen per
// home directory, so that a second home of the same user (a test's, say) has its own.
//
// The instance lock is a file in the run folder, held with flock(2) by the running application
// for its whole life (the kernel lets go of it when the process ends, however it ends). It holds
// the panel page's address, token included: mode 0600, in the 0700 run folder. A second start
// finds the lock taken, reads the address and leaves: it neither puts the shell block and the
// hooks in a second time nor takes the first one's out at its exit.
//
// Thread-safety: an InstanceLock may be released from any thread while another publishes; the
// other calls belong to the thread that acquired it.
#pragma once

#include <mutex>
#include <string>

namespace zorvane::panel {

inline constexpr const char* kInstanceLockName = "panel.lock";
inline constexpr const char* kWrapperCopyName = "session.sh";

// "$XDG_RUNTIME_DIR/zorvane-<key>" when XDG_RUNTIME_DIR names a folder of this user's that others
// cannot write to; else "<home>/.zorvane/run". The key is 16 hexadecimal digits computed from the
// home directory (its real path when it has one), so that each home has its own folder. Nothing
// is created here (files::make_private_dir does that).
std::string user_run_dir();

class InstanceLock {
 public:
  enum class State {
    kHeld,    // this process is the application of the folder
    kTaken,   // another process is; running_url() is its address ("" while it has not published one)
    kFailed,  // the lock could not be used; error() says why
  };

  // Tries to take the lock in `run_dir` (which must exist), without waiting. A lock file left by
  // an application that ended without letting go of it is taken over and emptied.
  static InstanceLock acquire(const std::string& run_dir);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();  // releases

  State state() const { return state_; }
  const std::string& running_url() const { return running_url_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

  // Held only: makes `url` the address a second start reads. False when it cannot be written.
  bool publish(const std::string& url);
  // Held only: deletes the lock file and lets go of the lock; later calls do nothing.
  void release();

 private:
  InstanceLock(State state, std::string path) : state_(state), path_(std::move(path)) {}

  State state_;
  std::string path_;
  std::string running_url_;
  std::string error_;
  std::mutex mutex_;
  int fd_ = -1;  // guarded by mutex_
};

}  // namespace zorvane::panel
