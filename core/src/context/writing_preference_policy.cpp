#include "zuv/context/writing_preference_policy.hpp"

#include <algorithm>
#include <vector>

#include "zuv/base/unicode.hpp"
#include "zuv/context/evidence.hpp"

namespace zuv {
namespace {

struct Candidate {
  std::string key;
  std::string value;
  std::uint64_t last_seen_ms = 0;
  std::uint16_t weight = 0;
};

}  // namespace

std::string preference_value_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::map<std::string, std::string> global_writing_preferences(const context_graph::ContextGraph& graph,
                                                              std::uint64_t now_ms) {
  std::vector<Candidate> kept;
  std::map<std::string, std::size_t, std::less<>> by_lookup_key;
  for (const auto& [map_key, preference] : graph.preferences) {
    if (preference.kind != context_graph::PreferenceKind::Writing || !preference.scope.is_global()) continue;
    if (evidence_expired(preference.evidence, now_ms)) continue;
    std::string lookup = to_lower_full(trim_white_space(preference.key));
    if (lookup.empty()) continue;
    Candidate candidate{preference.key, preference_value_text(preference.value), preference.evidence.last_seen_ms,
                        current_confidence(preference.evidence, now_ms)};
    auto [it, inserted] = by_lookup_key.try_emplace(std::move(lookup), kept.size());
    if (inserted) {
      kept.push_back(std::move(candidate));
      continue;
    }
    Candidate& current = kept[it->second];
    if (candidate.last_seen_ms > current.last_seen_ms ||
        (candidate.last_seen_ms == current.last_seen_ms && candidate.weight >= current.weight)) {
      current = std::move(candidate);
    }
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
    if (a.last_seen_ms != b.last_seen_ms) return a.last_seen_ms > b.last_seen_ms;
    if (a.weight != b.weight) return a.weight > b.weight;
    return a.key < b.key;
  });
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < kept.size() && i < kMaxWritingPreferences; ++i) {
    out.emplace(std::move(kept[i].key), std::move(kept[i].value));
  }
  return out;
}

void apply_writing_preference_policy(ContextSnapshot& snapshot, const context_graph::ContextGraph& graph,
                                     bool app_adaptation_enabled, std::uint64_t now_ms) {
  if (app_adaptation_enabled) return;
  snapshot.writing_preferences = global_writing_preferences(graph, now_ms);
}

}  // namespace zuv
