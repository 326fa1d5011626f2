// What graph evidence is worth at the moment of a dictation: its confidence decayed by its
// half-life, whether it has expired, and whether an entity is still alive. Pure functions of the
// evidence and a time in Unix milliseconds; nothing is stored.
#pragma once

#include <cstdint>

#include "zuv/context_graph/context_graph.hpp"

namespace zuv {

// True when the evidence has an expiry and `now_ms` is at or past it.
bool evidence_expired(const context_graph::Evidence& evidence, std::uint64_t now_ms);

// 0 when expired. With a half-life the stored confidence halves at every whole half-life of age
// (a last-seen time in the future is age 0) and falls linearly by up to half in between; after
// more than 15 half-lives it is 0. Without a half-life it is the stored confidence.
//
// A half-life of 0 reaches us through synchronised graphs (nothing validates it); it is read as
// no half-life, so such evidence keeps its stored confidence rather than crashing the division.
std::uint16_t current_confidence(const context_graph::Evidence& evidence, std::uint64_t now_ms);

// Alive when its own evidence, or the evidence of any alias or fact, has not expired.
bool entity_alive(const context_graph::Entity& entity, std::uint64_t now_ms);

}  // namespace zuv
