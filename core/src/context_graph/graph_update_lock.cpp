#include "zuv/context_graph/graph_update_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "zuv/store/storage.hpp"

namespace zuv::context_graph {
namespace {

using namespace std::chrono_literals;

constexpr auto kRetryInterval = 20ms;
constexpr auto kTimeout = 2s;

// Closes `fd` and hands back `error`; closing also drops a lock the descriptor held.
ZuvError close_with(int fd, ZuvError error) {
  ::close(fd);
  return error;
}

Result<void> write_pid(int fd) {
  if (::ftruncate(fd, 0) != 0) return fail(ZuvError::from_errno(errno));
  const std::string text = std::to_string(::getpid()) + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ZuvError::from_errno(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(ZuvError::from_errno(errno));
  return {};
}

}  // namespace

std::filesystem::path automatic_learning_path(const std::filesystem::path& graph_path) {
  return sibling_with_suffix(graph_path, kAutomaticLearningSuffix);
}

Result<GraphUpdateLock> GraphUpdateLock::acquire(const std::filesystem::path& graph_path) {
  const std::filesystem::path lock_path = sibling_with_suffix(graph_path, kLockSuffix);
  if (const std::filesystem::path parent = lock_path.parent_path(); !parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return fail(ZuvError::from_os(error));
  }

  int fd = -1;
  do {
    fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(ZuvError::from_errno(errno));

  const auto started = std::chrono::steady_clock::now();
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) return fail(close_with(fd, ZuvError::from_errno(err)));
    // Whole seconds, so the last attempt is the first one made after the two seconds ran out.
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    if (waited >= kTimeout) return fail(close_with(fd, ZuvError::state(std::string(kGraphLockTimedOut))));
    std::this_thread::sleep_for(kRetryInterval);
  }

  if (auto written = write_pid(fd); !written) return fail(close_with(fd, std::move(written.error())));
  return GraphUpdateLock(fd);
}

GraphUpdateLock::GraphUpdateLock(GraphUpdateLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

GraphUpdateLock& GraphUpdateLock::operator=(GraphUpdateLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

GraphUpdateLock::~GraphUpdateLock() { release(); }

void GraphUpdateLock::release() noexcept {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace zuv::context_graph
