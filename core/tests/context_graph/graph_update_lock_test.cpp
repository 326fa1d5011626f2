#include "zuv/context_graph/graph_update_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace zuv::context_graph {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string pid_line(pid_t pid) { return std::to_string(pid) + "\n"; }

template <class T>
ZuvError error_of(const Result<T>& result) {
  return result ? ZuvError::state("<no error: the call succeeded>") : result.error();
}

// A forked process that takes the lock through the real acquire, reports 'L' on a pipe once it
// holds it, keeps it for `hold`, reports 'R' just before it lets go, and exits. Killed (and
// reaped) on destruction if it still runs.
class LockHolder {
 public:
  LockHolder(const fs::path& graph_path, std::chrono::milliseconds hold) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      auto lock = GraphUpdateLock::acquire(graph_path);
      if (!lock) ::_exit(2);
      if (::write(fds[1], "L", 1) != 1) ::_exit(3);
      std::this_thread::sleep_for(hold);
      if (::write(fds[1], "R", 1) != 1) ::_exit(3);
      { auto released = std::move(*lock); }
      ::_exit(0);
    }
    ::close(fds[1]);
    read_fd_ = fds[0];
  }
  ~LockHolder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (read_fd_ >= 0) ::close(read_fd_);
  }

  pid_t pid() const { return pid_; }

  // Waits for the next report; '\0' when the pipe closed first.
  char next_report() const {
    char c = 0;
    return ::read(read_fd_, &c, 1) == 1 ? c : '\0';
  }
  // A report already written, without waiting; '\0' when there is none.
  char report_so_far() const {
    pollfd p{read_fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) return '\0';
    return next_report();
  }

 private:
  pid_t pid_ = -1;
  int read_fd_ = -1;
};

class GraphUpdateLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "zuv-graph-lock-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    graph_ = dir_ / "account-x" / "context-graph.state";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path lock_file() const { return dir_ / "account-x" / "context-graph.state.lock"; }

  fs::path dir_;
  fs::path graph_;
};

TEST(GraphUpdateLockPathsTest, SiblingsAppendToTheWholeFileName) {
  const fs::path graph = fs::path("accounts") / "account-x" / "context-graph.state";
  EXPECT_EQ(automatic_learning_path(graph), fs::path("accounts/account-x/context-graph.state.auto-learning"));
  EXPECT_EQ(automatic_learning_path("graph"), fs::path("graph.auto-learning"));
  // Nothing is replaced and no separator is added, even after a trailing one.
  EXPECT_EQ(automatic_learning_path("dir/"), fs::path("dir/.auto-learning"));
}

TEST_F(GraphUpdateLockTest, CreatesTheDirectoryChainAndWritesItsPidWhichOutlivesTheLock) {
  ASSERT_FALSE(fs::exists(graph_.parent_path()));
  {
    auto lock = GraphUpdateLock::acquire(graph_);
    ASSERT_TRUE(lock.has_value()) << lock.error();
    EXPECT_TRUE(fs::is_directory(graph_.parent_path()));
    EXPECT_EQ(read_file(lock_file()), pid_line(::getpid()));
    EXPECT_FALSE(fs::exists(graph_)) << "taking the lock touches only the lock file";
    EXPECT_FALSE(fs::exists(automatic_learning_path(graph_)));
  }
  EXPECT_EQ(read_file(lock_file()), pid_line(::getpid())) << "release leaves the file and its pid";
  // Released: it can be taken again at once.
  EXPECT_TRUE(GraphUpdateLock::acquire(graph_).has_value());
}

TEST_F(GraphUpdateLockTest, AFileLeftByAnEndedProcessIsTakenOverAndItsContentReplaced) {
  fs::create_directories(lock_file().parent_path());
  std::ofstream(lock_file()) << "4194303\nleft over by a writer that crashed\n";
  auto lock = GraphUpdateLock::acquire(graph_);
  ASSERT_TRUE(lock.has_value()) << lock.error();
  EXPECT_EQ(read_file(lock_file()), pid_line(::getpid()));
}

TEST_F(GraphUpdateLockTest, WaitsForAnotherProcessThatLetsGoWithinTheTimeOut) {
  LockHolder holder(graph_, 1s);
  ASSERT_EQ(holder.next_report(), 'L');
  ASSERT_EQ(read_file(lock_file()), pid_line(holder.pid()));

  auto lock = GraphUpdateLock::acquire(graph_);
  ASSERT_TRUE(lock.has_value()) << lock.error();
  // Granted only after the holder was about to let go, and now it names this process.
  EXPECT_EQ(holder.report_so_far(), 'R');
  EXPECT_EQ(read_file(lock_file()), pid_line(::getpid()));
}

TEST_F(GraphUpdateLockTest, GivesUpAfterTwoSecondsWhileAnotherProcessHoldsIt) {
  LockHolder holder(graph_, 5s);
  ASSERT_EQ(holder.next_report(), 'L');

  const auto started = std::chrono::steady_clock::now();
  const auto lock = GraphUpdateLock::acquire(graph_);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(error_of(lock), ZuvError::state("timed out waiting for Context Graph update lock"));
  EXPECT_GE(waited, 2s) << "it must keep retrying for the whole time-out";
  EXPECT_EQ(holder.report_so_far(), '\0') << "the holder still had it";
  EXPECT_EQ(read_file(lock_file()), pid_line(holder.pid())) << "a failed acquire leaves the holder's pid";
}

TEST_F(GraphUpdateLockTest, TwoThreadsOfOneProcessExcludeEachOther) {
  auto first = GraphUpdateLock::acquire(graph_);
  ASSERT_TRUE(first.has_value()) << first.error();

  std::atomic<bool> released{false};
  std::atomic<bool> second_saw_release{false};
  std::atomic<bool> second_granted{false};
  std::thread second([&] {
    auto lock = GraphUpdateLock::acquire(graph_);
    second_saw_release = released.load();
    second_granted = lock.has_value();
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(second_granted.load()) << "the second thread got in while the first held the lock";
  released = true;
  { auto drop = std::move(*first); }
  second.join();
  EXPECT_TRUE(second_granted.load());
  EXPECT_TRUE(second_saw_release.load());
}

TEST_F(GraphUpdateLockTest, IsNotReentrant) {
  auto held = GraphUpdateLock::acquire(graph_);
  ASSERT_TRUE(held.has_value()) << held.error();
  EXPECT_EQ(error_of(GraphUpdateLock::acquire(graph_)),
            ZuvError::state("timed out waiting for Context Graph update lock"));
  EXPECT_TRUE(fs::exists(lock_file())) << "a failed acquire never removes the lock file";
  EXPECT_EQ(read_file(lock_file()), pid_line(::getpid()));
}

TEST_F(GraphUpdateLockTest, DirectoryAndOpenFailuresAreIoErrors) {
  // A regular file where the account directory should be.
  fs::create_directories(dir_);
  std::ofstream(dir_ / "account-x") << "not a directory";
  const auto under_file = GraphUpdateLock::acquire(graph_);
  ASSERT_FALSE(under_file.has_value());
  EXPECT_EQ(under_file.error().kind, ZuvError::Kind::Io);

  // A directory where the lock file should be.
  fs::create_directories(dir_ / "other" / "context-graph.state.lock");
  const auto on_directory = GraphUpdateLock::acquire(dir_ / "other" / "context-graph.state");
  ASSERT_FALSE(on_directory.has_value());
  EXPECT_EQ(on_directory.error().kind, ZuvError::Kind::Io);
}

}  // namespace
}  // namespace zuv::context_graph
