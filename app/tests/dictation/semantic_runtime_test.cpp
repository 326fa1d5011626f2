#include "zuv/app/dictation/semantic_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "zuv/app/dictation/dictation_control.hpp"

namespace zuv::app {
namespace {

using namespace std::chrono_literals;
using semantic_repair::CancelCheck;
using semantic_repair::LocalRepairPlanner;
using semantic_repair::RepairDecision;

constexpr std::string_view kMeet = "meet on Monday, no, Tuesday";

// The proposal that withdraws "Monday" for "Tuesday" in kMeet.
std::string meet_proposal() {
  return "{\"source_sha256\":\"" + semantic_repair::source_digest(kMeet) +
         "\",\"repairs\":[{\"withdrawn\":[8,14],\"cue\":[16,18],\"retained\":[20,27]}]}";
}

// A planner whose behaviour is a script; it records how often it was asked and what its cancel
// check said when it looked.
class ScriptedPlanner final : public LocalRepairPlanner {
 public:
  std::function<std::optional<std::string>(const CancelCheck&)> behaviour;
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> destroyed = std::make_shared<std::atomic<bool>>(false);

  ~ScriptedPlanner() override { destroyed->store(true); }

  std::optional<std::string> propose(std::string_view, std::string_view, const CancelCheck& cancelled) override {
    ++*calls;
    return behaviour ? behaviour(cancelled) : std::nullopt;
  }
};

class SemanticRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { control_ = *host_.begin(); }

  // Installs a planner with `behaviour` into the slot and answers it (the slot owns it).
  ScriptedPlanner& install(std::function<std::optional<std::string>(const CancelCheck&)> behaviour) {
    auto planner = std::make_unique<ScriptedPlanner>();
    planner->behaviour = std::move(behaviour);
    ScriptedPlanner& ref = *planner;
    *slot_->lock() = std::move(planner);
    return ref;
  }

  std::optional<RepairDecision> repair(std::string_view text = kMeet) {
    return runtime_.repair(text, "en", *control_, host_, ticket_);
  }

  std::shared_ptr<PlannerSlot> slot_ = std::make_shared<PlannerSlot>();
  std::chrono::steady_clock::time_point now_{};
  SemanticRuntime runtime_{slot_, [this] { return now_; }};
  DictationHost host_;
  std::shared_ptr<DictationControl> control_;
  std::shared_ptr<std::atomic<bool>> scope_ = std::make_shared<std::atomic<bool>>(true);
  LearningTicket ticket_{scope_, "account"};
};

TEST_F(SemanticRuntimeTest, AnAcceptedProposalIsTheDecision) {
  ScriptedPlanner& planner = install([](const CancelCheck& cancelled) -> std::optional<std::string> {
    if (cancelled()) return std::nullopt;
    return meet_proposal();
  });
  EXPECT_TRUE(runtime_.capability());
  const auto decision = repair();
  ASSERT_TRUE(decision.has_value());
  EXPECT_TRUE(decision->repaired);
  EXPECT_EQ(decision->text, "meet on Tuesday");
  EXPECT_EQ(*planner.calls, 1);
  // The planner stays for the next dictation.
  EXPECT_TRUE(runtime_.capability());
}

TEST_F(SemanticRuntimeTest, TheProgramsOwnRuntimeHasNoPlanner) {
  const SemanticRuntime shipped;
  EXPECT_FALSE(shipped.capability());
  EXPECT_FALSE(shipped.repair(kMeet, "en", *control_, host_, ticket_).has_value());
  EXPECT_FALSE(host_.semantic->capability());
  EXPECT_FALSE(runtime_.capability()) << "an empty slot";
  EXPECT_FALSE(repair().has_value());
}

TEST_F(SemanticRuntimeTest, ADictationThatMayNoLongerChangeItsTextNeverReachesThePlanner) {
  ScriptedPlanner& planner = install([](const CancelCheck&) { return std::optional<std::string>(meet_proposal()); });
  const struct {
    const char* name;
    std::function<void()> make_it_so;
  } cases[] = {
      {"cancelled", [&] { control_->cancel(); }},
      {"superseded by a newer dictation",
       [&] {
         host_.finish(control_);
         ASSERT_TRUE(host_.begin().has_value());
       }},
      {"no dictation registered", [&] { host_.finish(control_); }},
      {"scope ticket cleared", [&] { scope_->store(false); }},
      {"scope ticket past its monotonic deadline",
       [&] { ticket_ = LearningTicket(scope_, "account", std::nullopt, std::chrono::steady_clock::now() - 1ms); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.finish(host_.current_control());
    control_ = *host_.begin();
    scope_->store(true);
    ticket_ = LearningTicket(scope_, "account");
    c.make_it_so();
    EXPECT_FALSE(repair().has_value());
    EXPECT_EQ(*planner.calls, 0);
    EXPECT_TRUE(runtime_.capability()) << "the planner stays installed";
  }
}

TEST_F(SemanticRuntimeTest, TheBudgetIsOnePointFiveSecondsAroundThePlannerCall) {
  for (const auto& [takes, kept] : {std::pair{1500ms + 0ns, true}, std::pair{1500ms + 1ns, false}}) {
    SCOPED_TRACE(takes.count());
    install([this, takes = takes](const CancelCheck&) {
      now_ += takes;
      return std::optional<std::string>(meet_proposal());
    });
    const auto decision = repair();
    ASSERT_TRUE(decision.has_value()) << "a late answer is no repair, not a fault";
    EXPECT_EQ(decision->repaired, kept);
    EXPECT_TRUE(runtime_.capability()) << "a slow planner is kept";
  }
}

TEST_F(SemanticRuntimeTest, ThePlannersCancelCheckFollowsTheDictation) {
  // The planner looks, the user cancels while it works, and it looks again; its answer, valid
  // as it is, is dropped.
  bool before = true;
  bool after = false;
  install([&](const CancelCheck& cancelled) {
    before = cancelled();
    control_->cancel();
    after = cancelled();
    return std::optional<std::string>(meet_proposal());
  });
  const auto decision = repair();
  EXPECT_FALSE(before);
  EXPECT_TRUE(after);
  EXPECT_TRUE(!decision || !decision->repaired);

  // The same for a dictation whose learning ticket lapses meanwhile.
  control_ = [&] {
    host_.finish(control_);
    return *host_.begin();
  }();
  install([&](const CancelCheck& cancelled) {
    before = cancelled();
    scope_->store(false);
    after = cancelled();
    return std::optional<std::string>(meet_proposal());
  });
  const auto lapsed = repair();
  EXPECT_FALSE(before);
  EXPECT_TRUE(after);
  EXPECT_TRUE(!lapsed || !lapsed->repaired);
}

TEST_F(SemanticRuntimeTest, APlannerThatThrowsIsRemovedForGood) {
  ScriptedPlanner& planner = install([](const CancelCheck&) -> std::optional<std::string> {
    throw std::runtime_error("planner fault");
  });
  const auto destroyed = planner.destroyed;
  const auto calls = planner.calls;
  EXPECT_FALSE(repair().has_value());
  EXPECT_EQ(*calls, 1);
  EXPECT_TRUE(destroyed->load()) << "the faulting planner is dropped";
  EXPECT_FALSE(runtime_.capability());
  EXPECT_FALSE(repair().has_value());
  auto guard = slot_->lock();
  EXPECT_FALSE(guard.poisoned()) << "the fault is caught, not left to poison the slot";
  EXPECT_EQ(*guard, nullptr);
}

TEST_F(SemanticRuntimeTest, ABusySlotIsNoRepairWithoutWaiting) {
  // One dictation's planner is working; a second dictation at the same moment gets nothing.
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  ScriptedPlanner& planner = install([&, released](const CancelCheck&) {
    entered.set_value();
    released.wait();
    return std::optional<std::string>(meet_proposal());
  });
  std::optional<RepairDecision> first;
  std::thread first_dictation([&] { first = repair(); });
  entered.get_future().wait();

  EXPECT_FALSE(runtime_.capability());
  EXPECT_FALSE(repair().has_value());
  EXPECT_EQ(*planner.calls, 1) << "the second dictation never reached the planner";

  release.set_value();
  first_dictation.join();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->text, "meet on Tuesday");
  EXPECT_TRUE(runtime_.capability());
}

TEST_F(SemanticRuntimeTest, APoisonedSlotIsNoRepair) {
  ScriptedPlanner& planner = install([](const CancelCheck&) { return std::optional<std::string>(meet_proposal()); });
  try {
    auto guard = slot_->lock();
    throw std::runtime_error("holder died");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(slot_->is_poisoned());
  EXPECT_FALSE(runtime_.capability());
  EXPECT_FALSE(repair().has_value());
  EXPECT_EQ(*planner.calls, 0);
}

}  // namespace
}  // namespace zuv::app
