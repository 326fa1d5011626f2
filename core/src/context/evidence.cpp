#include "zuv/context/evidence.hpp"

#include <limits>

namespace zuv {
namespace {

std::uint64_t mul_saturating(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

}  // namespace

bool evidence_expired(const context_graph::Evidence& evidence, std::uint64_t now_ms) {
  return evidence.expires_at_ms.has_value() && now_ms >= *evidence.expires_at_ms;
}

std::uint16_t current_confidence(const context_graph::Evidence& evidence, std::uint64_t now_ms) {
  if (evidence_expired(evidence, now_ms)) return 0;
  if (!evidence.half_life_ms || *evidence.half_life_ms == 0) return evidence.confidence;
  const std::uint64_t half_life = *evidence.half_life_ms;
  const std::uint64_t age = now_ms > evidence.last_seen_ms ? now_ms - evidence.last_seen_ms : 0;
  const std::uint64_t halvings = age / half_life;
  if (halvings > 15) return 0;
  const std::uint64_t base = static_cast<std::uint64_t>(evidence.confidence) >> halvings;
  const std::uint64_t drop = mul_saturating(age % half_life, base) / mul_saturating(2, half_life);
  return static_cast<std::uint16_t>(drop >= base ? 0 : base - drop);
}

bool entity_alive(const context_graph::Entity& entity, std::uint64_t now_ms) {
  if (!evidence_expired(entity.evidence, now_ms)) return true;
  for (const auto& [key, alias] : entity.aliases) {
    if (!evidence_expired(alias.evidence, now_ms)) return true;
  }
  for (const auto& [id, fact] : entity.facts) {
    if (!evidence_expired(fact.evidence, now_ms)) return true;
  }
  return false;
}

}  // namespace zuv
