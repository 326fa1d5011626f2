// The place where a local planner of spoken self-corrections can be plugged into dictation. One
// runtime exists per process (the DictationHost shares it between dictations) and holds at most
// one planner. This build installs none: the slot starts empty, `capability` answers false and
// the text stages always fall through to the text transformer.
//
// A dictation never waits for another dictation's planner: both operations only try the slot's
// mutex. A planner that throws is dropped from the slot for the rest of the process.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "zuv/app/learning/personal_learning.hpp"
#include "zuv/base/concurrency.hpp"
#include "zuv/text/semantic_repair.hpp"

namespace zuv::app {

class DictationControl;
class DictationHost;

// The planner slot: a mutex around an optional owned planner.
using PlannerSlot = Poisonable<std::unique_ptr<semantic_repair::LocalRepairPlanner>>;

class SemanticRuntime {
 public:
  // An empty slot: what the program starts with.
  SemanticRuntime();
  // A runtime over `slot` (shared with whoever installs a planner into it). `clock` measures the
  // planner's budget; empty means the steady clock.
  explicit SemanticRuntime(std::shared_ptr<PlannerSlot> slot, semantic_repair::MonotonicClock clock = {});
  virtual ~SemanticRuntime() = default;
  SemanticRuntime(const SemanticRuntime&) = delete;
  SemanticRuntime& operator=(const SemanticRuntime&) = delete;

  // Whether a planner is ready to be asked: false while another dictation holds the slot, when
  // its mutex is poisoned, or when it is empty.
  virtual bool capability() const;

  // The planner's decision for the transcript, within the 1.5 s budget. None when the dictation
  // is cancelled, no longer the host's current one, or its `scope_ticket` has lapsed (the
  // planner is then not touched), when the slot is busy, poisoned or empty, or when the planner
  // threw (it is then removed). The planner sees the same three conditions as its cancel check.
  virtual std::optional<semantic_repair::RepairDecision> repair(std::string_view transcript, std::string_view language,
                                                                const DictationControl& control, DictationHost& host,
                                                                const LearningTicket& scope_ticket) const;

 private:
  std::shared_ptr<PlannerSlot> slot_;
  semantic_repair::MonotonicClock clock_;
};

}  // namespace zuv::app
