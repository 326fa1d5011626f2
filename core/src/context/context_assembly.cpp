#include "zuv/context/context_assembly.hpp"

#include <algorithm>
#include <map>
#include <string_view>

#include "zuv/base/unicode.hpp"
#include "zuv/context/domain.hpp"
#include "zuv/context/evidence.hpp"
#include "zuv/context/writing_preference_policy.hpp"

namespace zuv {
namespace {

using context_graph::ContextGraph;
using context_graph::Entity;

constexpr std::uint64_t kEntityNameBonus = 1'000'000;
constexpr std::uint64_t kAliasBonus = 800'000;
constexpr std::uint64_t kAnyApplicationMentionDivisor = 18;
constexpr std::uint64_t kFocusedApplicationMentionDivisor = 9;

std::uint64_t age_at(std::uint64_t now_ms, std::uint64_t observed_ms) {
  return now_ms > observed_ms ? now_ms - observed_ms : 0;
}

bool occurs_in(std::string_view haystack, std::string_view text) {
  const std::string lower = to_lower_full(text);
  return !lower.empty() && haystack.find(lower) != std::string_view::npos;
}

void join(std::string& out, const std::optional<std::string>& part) {
  if (!part) return;
  if (!out.empty()) out.push_back(' ');
  out += *part;
}

// The recent dictations offered: same application first, then all, newest first, within 6 hints
// and 2000 characters.
std::vector<RecentContextHint> recent_hints(const std::vector<RecentContextRecord>& recent,
                                            const std::optional<std::string>& bundle_id, std::uint64_t now_ms) {
  std::vector<std::size_t> kept;  // positions, newest first
  for (std::size_t i = recent.size(); i-- > 0;) {
    if (age_at(now_ms, recent[i].observed_at_ms) <= kRecentContextMaxAgeMs) kept.push_back(i);
  }
  std::vector<RecentContextHint> hints;
  std::vector<bool> offered(recent.size(), false);
  std::size_t used = 0;
  // False once the list is full.
  const auto push_recent = [&](std::size_t position) {
    if (hints.size() >= kMaxRecentHints || used >= kMaxRecentHintChars) return false;
    if (offered[position]) return true;
    offered[position] = true;
    const RecentContextRecord& record = recent[position];
    const std::string_view cut = first_characters(record.text, kMaxRecentHintChars - used);
    if (!cut.empty()) {
      hints.push_back(RecentContextHint{std::string(cut), record.application_id, record.language, record.domain,
                                        record.observed_at_ms});
      used += scalar_count(cut);
    }
    return true;
  };
  if (bundle_id) {
    for (std::size_t position : kept) {
      if (recent[position].application_id != bundle_id) continue;
      if (!push_recent(position)) return hints;
    }
  }
  for (std::size_t position : kept) {
    if (!push_recent(position)) break;
  }
  return hints;
}

std::vector<std::string> vocabulary_hints(const personalization::PersonalLexicon::Entries& lexicon,
                                          std::string_view haystack) {
  std::vector<std::string> matched;
  std::vector<std::string> unmatched;
  for (const std::string& term : lexicon) {
    if (occurs_in(haystack, term)) {
      matched.push_back(term);
      if (matched.size() == kMaxVocabularyHints) break;
    } else if (unmatched.size() < kMaxVocabularyHints) {
      unmatched.push_back(term);
    }
  }
  const std::size_t room = kMaxVocabularyHints - matched.size();
  for (std::size_t i = 0; i < unmatched.size() && i < room; ++i) matched.push_back(std::move(unmatched[i]));
  return matched;
}

std::uint16_t entity_weight(const Entity& entity, std::uint64_t now_ms) {
  std::uint16_t weight = current_confidence(entity.evidence, now_ms);
  for (const auto& [key, alias] : entity.aliases) weight = std::max(weight, current_confidence(alias.evidence, now_ms));
  for (const auto& [id, fact] : entity.facts) weight = std::max(weight, current_confidence(fact.evidence, now_ms));
  return weight;
}

struct EntityCandidate {
  std::uint64_t score = 0;
  std::uint64_t recency = 0;
  std::uint16_t weight = 0;
  const Entity* entity = nullptr;
};

std::vector<ContextEntityHint> relevant_graph_entities(const ContextGraph& graph,
                                                       const std::optional<std::string>& bundle_id,
                                                       std::string_view haystack, std::uint64_t now_ms) {
  // Latest mention per entity within the hour: in any application, and in the focused one.
  std::map<std::string_view, std::uint64_t> any_application;
  std::map<std::string_view, std::uint64_t> focused_application;
  for (const auto& mention : graph.mentions) {
    if (age_at(now_ms, mention.observed_at_ms) > kMentionWindowMs) continue;
    auto [it, inserted] = any_application.try_emplace(mention.entity_id, mention.observed_at_ms);
    if (!inserted) it->second = std::max(it->second, mention.observed_at_ms);
    if (bundle_id && mention.application_id == bundle_id) {
      auto [in_app, added] = focused_application.try_emplace(mention.entity_id, mention.observed_at_ms);
      if (!added) in_app->second = std::max(in_app->second, mention.observed_at_ms);
    }
  }

  std::vector<EntityCandidate> candidates;
  for (const auto& [id, entity] : graph.entities) {
    const auto mentioned = any_application.find(std::string_view(entity.id));
    const bool in_any = mentioned != any_application.end();
    if (!in_any && !entity_alive(entity, now_ms)) continue;
    const std::uint16_t weight = entity_weight(entity, now_ms);
    std::uint64_t score = weight;
    const bool name_hit = occurs_in(haystack, entity.canonical_name);
    if (name_hit) score += kEntityNameBonus;
    bool alias_hit = false;
    for (const auto& [key, alias] : entity.aliases) {
      if (evidence_expired(alias.evidence, now_ms)) continue;
      if (alias.application_id && alias.application_id != bundle_id) continue;
      if (occurs_in(haystack, alias.value)) {
        alias_hit = true;
        score += kAliasBonus;
        break;
      }
    }
    if (in_any) {
      const std::uint64_t age = age_at(now_ms, mentioned->second);
      if (age < kMentionWindowMs) score += (kMentionWindowMs - age) / kAnyApplicationMentionDivisor;
    }
    const auto in_focused = focused_application.find(std::string_view(entity.id));
    const bool in_app = in_focused != focused_application.end();
    if (in_app) {
      const std::uint64_t age = age_at(now_ms, in_focused->second);
      if (age < kMentionWindowMs) score += (kMentionWindowMs - age) / kFocusedApplicationMentionDivisor;
    }
    if (!name_hit && !alias_hit && !in_any && !in_app) continue;
    const std::uint64_t recency =
        in_any ? std::max(mentioned->second, entity.evidence.last_seen_ms) : entity.evidence.last_seen_ms;
    candidates.push_back(EntityCandidate{score, recency, weight, &entity});
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const EntityCandidate& a, const EntityCandidate& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.recency != b.recency) return a.recency > b.recency;
    return a.entity->canonical_name < b.entity->canonical_name;
  });
  std::vector<ContextEntityHint> hints;
  for (std::size_t i = 0; i < candidates.size() && i < kMaxEntityHints; ++i) {
    const Entity& entity = *candidates[i].entity;
    hints.push_back(ContextEntityHint{entity.id, entity.canonical_name,
                                      std::string(context_graph::entity_type_name(entity.entity_type)),
                                      candidates[i].weight});
  }
  return hints;
}

struct PreferenceCandidate {
  std::string key;
  std::string value;
  std::uint64_t last_seen_ms = 0;
  std::uint16_t weight = 0;
  bool application_specific = false;
};

// Global writing preferences and those of the focused application, one per trimmed and
// lower-cased key; the application's own win over global ones.
std::map<std::string, std::string> effective_writing_preferences(const ContextGraph& graph,
                                                                  const std::optional<std::string>& bundle_id,
                                                                  std::uint64_t now_ms) {
  std::vector<PreferenceCandidate> kept;
  std::map<std::string, std::size_t, std::less<>> by_lookup_key;
  for (const auto& [map_key, preference] : graph.preferences) {
    if (preference.kind != context_graph::PreferenceKind::Writing) continue;
    if (evidence_expired(preference.evidence, now_ms)) continue;
    const bool application_specific = !preference.scope.is_global();
    if (application_specific && preference.scope.application_id != bundle_id) continue;
    std::string lookup = to_lower_full(trim_white_space(preference.key));
    if (lookup.empty()) continue;
    PreferenceCandidate candidate{preference.key, preference_value_text(preference.value),
                                  preference.evidence.last_seen_ms, current_confidence(preference.evidence, now_ms),
                                  application_specific};
    auto [it, inserted] = by_lookup_key.try_emplace(std::move(lookup), kept.size());
    if (inserted) {
      kept.push_back(std::move(candidate));
      continue;
    }
    PreferenceCandidate& current = kept[it->second];
    const bool replaces =
        (candidate.application_specific && !current.application_specific) ||
        (candidate.application_specific == current.application_specific &&
         (candidate.last_seen_ms > current.last_seen_ms ||
          (candidate.last_seen_ms == current.last_seen_ms && candidate.weight >= current.weight)));
    if (replaces) current = std::move(candidate);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const PreferenceCandidate& a, const PreferenceCandidate& b) {
    if (a.application_specific != b.application_specific) return a.application_specific;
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

}  // namespace

ContextSnapshot RuntimeContextAssembler::assemble() const {
  const auto& bundle_id = focused_application.bundle_id;
  ContextSnapshot snapshot;
  snapshot.recent_context = recent_hints(recent, bundle_id, now_ms);

  if (surrounding_text) {
    const std::string_view trimmed = first_characters(trim_white_space(*surrounding_text), kMaxSurroundingChars);
    if (!trimmed.empty()) snapshot.surrounding_text = std::string(trimmed);
  }

  std::string domain_text;
  join(domain_text, focused_application.app_name);
  join(domain_text, focused_application.window_title);
  join(domain_text, snapshot.surrounding_text);
  for (std::size_t i = 0; i < snapshot.recent_context.size() && i < 2; ++i) {
    join(domain_text, snapshot.recent_context[i].text);
  }
  const bool blank = trim_white_space(domain_text).empty();
  const DomainInference domain =
      DomainInferer::infer(bundle_id ? std::optional<std::string_view>(*bundle_id) : std::nullopt,
                           blank ? std::nullopt : std::optional<std::string_view>(domain_text));

  std::string haystack;
  join(haystack, bundle_id);
  join(haystack, focused_application.app_name);
  join(haystack, focused_application.window_title);
  join(haystack, snapshot.surrounding_text);
  for (const auto& hint : snapshot.recent_context) join(haystack, hint.text);
  haystack = to_lower_full(haystack);

  snapshot.vocabulary_hints = vocabulary_hints(lexicon, haystack);
  if (graph) {
    snapshot.entity_hints = relevant_graph_entities(*graph, bundle_id, haystack, now_ms);
    snapshot.writing_preferences = effective_writing_preferences(*graph, bundle_id, now_ms);
  }
  snapshot.application_id = bundle_id;
  snapshot.application_name = focused_application.app_name;
  snapshot.window_title = focused_application.window_title;
  snapshot.composition = composition;
  snapshot.language = language;
  snapshot.domain = std::string(context_domain_label(domain.domain));
  snapshot.domain_confidence = domain.confidence;
  return snapshot;
}

ContextSnapshot LiveRuntimeContext::assemble_with_settings(const FocusedApplication& application,
                                                           const std::optional<std::string>& surrounding_text,
                                                           const ZuvSettings& settings,
                                                           const std::optional<std::string>& language,
                                                           const std::optional<CompositionContext>& composition,
                                                           std::uint64_t now_ms) const {
  const RuntimeContextAssembler assembler{application, lexicon,     recent.records(), surrounding_text,
                                          language,    &graph,      composition,      now_ms};
  ContextSnapshot snapshot = assembler.assemble();
  apply_writing_preference_policy(snapshot, graph, settings.app_adaptation_enabled, now_ms);
  return snapshot;
}

}  // namespace zuv
