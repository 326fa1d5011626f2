// Candidate records and targets shared by the automatic-learning tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "zuv/context_graph/automatic_context_learning.hpp"

namespace zuv::automatic_context_learning::testing {

inline constexpr std::uint64_t kDay = 86'400'000;
inline constexpr std::uint64_t kNow = 1'000 * kDay;

inline CandidateTarget entity(EntityType type, std::string name) { return {CandidateEntity{type, std::move(name)}}; }

// A pending record of `target` first and last seen at `last_seen`.
inline CandidateRecord record(CandidateTarget target, std::uint16_t signal, std::uint32_t observations,
                              std::uint64_t last_seen = kNow, bool confirmed = false) {
  CandidateRecord out;
  out.id = candidate_id(target).value();
  out.target = std::move(target);
  out.observations = observations;
  out.strongest_signal = signal;
  out.confirmed = confirmed;
  out.first_seen_ms = last_seen;
  out.last_seen_ms = last_seen;
  return out;
}

inline void add(AutomaticContextLearningState& state, CandidateRecord r) {
  const std::string id = r.id;
  state.candidates.insert_or_assign(id, std::move(r));
}

}  // namespace zuv::automatic_context_learning::testing
