#include "zuv/app/learning/personal_learning.hpp"
#include "zuv/app/services/cleanup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zuv::app {
namespace {

using namespace std::chrono_literals;

TEST(LearningTicketTest, ActiveOnlyWhileTheFlagIsSetAndBeforeEitherDeadline) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 10s;
  struct Case {
    const char* name;
    bool flag;
    std::optional<std::uint64_t> wall_deadline;
    std::optional<std::chrono::steady_clock::time_point> monotonic_deadline;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"no deadlines", true, std::nullopt, std::nullopt, true},
      {"flag cleared", false, std::nullopt, std::nullopt, false},
      {"wall deadline ahead", true, 1'001, std::nullopt, true},
      {"wall deadline reached", true, 1'000, std::nullopt, false},
      {"wall deadline passed", true, 999, std::nullopt, false},
      {"monotonic deadline ahead", true, std::nullopt, t0 + 1ms, true},
      {"monotonic deadline reached", true, std::nullopt, t0, false},
      {"one of two deadlines passed", true, 5'000, t0 - 1ms, false},
  };
  for (const auto& c : cases) {
    const LearningTicket ticket(std::make_shared<std::atomic<bool>>(c.flag), "acct", c.wall_deadline,
                                c.monotonic_deadline);
    EXPECT_EQ(ticket.is_active_at(1'000, t0), c.expected) << c.name;
  }
}

TEST(LearningTicketTest, CommitRunsOnlyForTheTicketsAccountWhileCurrent) {
  LearningScope scope;
  const LearningTicket ticket = scope.ticket_if_enabled("acct-1", true);
  int runs = 0;
  EXPECT_TRUE(ticket.commit_if_current("acct-1", [&] { ++runs; }));
  EXPECT_FALSE(ticket.commit_if_current("acct-2", [&] { ++runs; }));
  EXPECT_FALSE(ticket.commit_if_current(std::nullopt, [&] { ++runs; }));
  EXPECT_EQ(runs, 1);

  // Ending the generation ends every ticket and copy taken before, not the ones taken after.
  const LearningTicket copy = ticket;
  scope.invalidate();
  EXPECT_FALSE(ticket.is_active());
  EXPECT_FALSE(copy.commit_if_current("acct-1", [&] { ++runs; }));
  EXPECT_TRUE(scope.ticket_if_enabled("acct-1", true).is_active());
  EXPECT_EQ(runs, 1);
}

TEST(LearningTicketTest, DisabledTicketIsNeverActive) {
  LearningScope scope;
  const LearningTicket ticket = scope.ticket_if_enabled("acct", false);
  EXPECT_FALSE(ticket.is_active());
  int runs = 0;
  EXPECT_FALSE(ticket.commit_if_current("acct", [&] { ++runs; }));
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(LearningTicket::disabled().is_active());
}

TEST(CleanupLeaseTest, OnlyTheNewestLeaseOfAnUnrevokedEpochIsActive) {
  cloud_cleanup_flow::Epoch epoch;
  const auto first = epoch.issue();
  EXPECT_TRUE(first.active());
  const auto second = epoch.issue();
  EXPECT_FALSE(first.active());
  EXPECT_TRUE(second.active());

  int inserted = 0;
  EXPECT_FALSE(first.commit([&] { ++inserted; }));
  EXPECT_TRUE(second.commit([&] { ++inserted; }));
  epoch.revoke();
  EXPECT_FALSE(second.active());
  EXPECT_FALSE(second.commit([&] { ++inserted; }));
  EXPECT_EQ(inserted, 1);
  EXPECT_FALSE(cloud_cleanup_flow::Lease().active());
}

}  // namespace
}  // namespace zuv::app
