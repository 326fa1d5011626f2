// The graph update lock: one writer at a time for an account's context graph file and the
// automatic-learning state beside it, across threads and processes.
//
// Every writer takes the lock on the graph's path before loading either file and keeps it until
// both are saved, so two load-change-save sequences never interleave and no change is lost.
// The lock is an exclusive flock(2) on the sibling file "<graph>.lock". flock belongs to the
// open file description, and every acquire opens the file afresh, so two threads of one process
// exclude each other as two processes do (fcntl record locks would not: they are per process).
//
// The lock is not re-entrant: a holder that acquires again for the same path is refused and
// times out. Lock order: the application state lock first, then this one; a holder of this lock
// never takes the state lock.
#pragma once

#include <filesystem>

#include "zuv/base/error.hpp"

namespace zuv::context_graph {

inline constexpr std::string_view kGraphLockTimedOut = "timed out waiting for Context Graph update lock";
inline constexpr std::string_view kLockSuffix = ".lock";
inline constexpr std::string_view kAutomaticLearningSuffix = ".auto-learning";

// The graph file's path with ".auto-learning" appended to its file name. Never fails.
std::filesystem::path automatic_learning_path(const std::filesystem::path& graph_path);

class GraphUpdateLock {
 public:
  // Takes the lock for the graph file at `graph_path` (not the lock file's path):
  //  - creates the lock file's directory chain (0777 before the umask) and opens or creates the
  //    lock file (0666 before the umask, close-on-exec, never truncated on open);
  //  - asks for the exclusive lock without blocking, at once and then every 20 ms; once two
  //    whole seconds have passed, the next refusal fails with State kGraphLockTimedOut, so a
  //    caller waits at most about 2 s and 20 ms;
  //  - once granted, replaces the file's content by this process's id in decimal and "\n" and
  //    flushes it to the device.
  // Every other failure (directory, open, lock request, truncate, write, flush) is Io with the
  // system's text, and closes the file. The lock file is never removed.
  static Result<GraphUpdateLock> acquire(const std::filesystem::path& graph_path);

  GraphUpdateLock(GraphUpdateLock&& other) noexcept;
  GraphUpdateLock& operator=(GraphUpdateLock&& other) noexcept;
  GraphUpdateLock(const GraphUpdateLock&) = delete;
  GraphUpdateLock& operator=(const GraphUpdateLock&) = delete;
  // Releases the lock (a failure is ignored) and closes the file; the pid text stays.
  ~GraphUpdateLock();

 private:
  explicit GraphUpdateLock(int fd) : fd_(fd) {}
  void release() noexcept;

  int fd_ = -1;
};

}  // namespace zuv::context_graph
