#include "zuv/personal_learning/personal_learning.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <set>

#include "zuv/base/json.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::personal_learning {
namespace {

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint32_t add_saturating(std::uint32_t a, std::uint32_t b) { return a > kU32Max - b ? kU32Max : a + b; }
std::uint32_t mul_saturating(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t product = static_cast<std::uint64_t>(a) * b;
  return product > kU32Max ? kU32Max : static_cast<std::uint32_t>(product);
}
std::uint64_t mul_saturating(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > kU64Max / a) return kU64Max;
  return a * b;
}

bool is_replacement_kind(LearningKind kind) {
  return kind == LearningKind::Spelling || kind == LearningKind::Terminology || kind == LearningKind::PhrasePreference;
}

bool is_preference_kind(LearningKind kind) {
  return kind == LearningKind::FormattingPreference || kind == LearningKind::ApplicationPreference;
}

std::string_view entity_type_part(const std::optional<EntityType>& type) {
  return type ? context_graph::entity_type_name(*type) : std::string_view();
}

// Pieces left after splitting at Unicode white space. ASCII bytes are classified directly (the
// White_Space characters below 0x80 are 0x09 to 0x0D and the space), the rest decoded.
std::size_t word_count(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    bool space = false;
    if (byte < 0x80) {
      space = byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
      ++i;
    } else {
      const std::optional<char32_t> c = decode_next(text, i);
      space = c && is_white_space(*c);
    }
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

// Replacement kinds in the order the pipeline should try them.
int replacement_rank(LearningKind kind) {
  switch (kind) {
    case LearningKind::PhrasePreference: return 0;
    case LearningKind::Terminology: return 1;
    default: return 2;
  }
}

}  // namespace

std::string_view kind_name(LearningKind kind) {
  static constexpr std::array<std::string_view, kKindCount> kNames = {
      "spelling",          "terminology",       "entity", "alias", "formatting_preference",
      "phrase_preference", "application_preference"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::string_view kind_diagnostic(LearningKind kind) {
  static constexpr std::array<std::string_view, kKindCount> kNames = {
      "Spelling",         "Terminology",          "Entity", "Alias", "FormattingPreference",
      "PhrasePreference", "ApplicationPreference"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::uint64_t half_life_ms(LearningKind kind) {
  return static_cast<std::uint8_t>(kind) < static_cast<std::uint8_t>(LearningKind::FormattingPreference)
             ? kLongHalfLifeMs
             : kShortHalfLifeMs;
}

std::string scope_diagnostic(const LearningScope& scope) {
  if (scope.is_global()) return "Global";
  std::string out = "Application(";
  json::write_escaped(out, *scope.application_id);
  out.push_back(')');
  return out;
}

std::string normalize_key(std::string_view text) { return context_graph::normalize(text); }

Result<std::string> clean_required(std::string_view text, std::size_t limit, std::string_view label) {
  std::string cleaned = collapse_whitespace(text);
  if (cleaned.empty()) return fail(ZuvError::invalid_input(std::string(label) + " cannot be empty"));
  if (cleaned.size() > limit) {
    return fail(ZuvError::invalid_input(std::string(label) + " exceeds " + std::to_string(limit) + " UTF-8 bytes"));
  }
  return cleaned;
}

std::vector<std::string> record_selectors(const LearningKey& key, const LearnedValue& value) {
  const std::string_view kind = kind_name(key.kind);
  const std::string_view scope = key.scope.name();
  const std::string_view application = key.scope.application_id ? std::string_view(*key.scope.application_id) : "";
  const std::string_view subject = key.subject;

  std::vector<std::string> selectors;
  selectors.reserve(7);
  selectors.emplace_back("all");
  selectors.push_back(deletion_selector("key", {kind, scope, application, subject, entity_type_part(key.entity_type)}));
  selectors.push_back(deletion_selector("group", {kind, scope, application, subject}));
  if (is_replacement_kind(key.kind)) {
    selectors.emplace_back("replacements");
    selectors.push_back(deletion_selector("replacement-subject", {subject}));
    selectors.push_back(deletion_selector("replacement-scope-subject", {scope, application, subject}));
  }
  if (is_preference_kind(key.kind)) {
    selectors.push_back(deletion_selector("preference", {scope, application, subject}));
  }
  if (is_replacement_kind(key.kind)) {
    if (const std::string* text = value.text_value()) {
      selectors.push_back(deletion_selector("replacement-value", {scope, application, subject, *text}));
    }
  }
  return selectors;
}

// ---- activity ---------------------------------------------------------------------------------

std::uint32_t LearnedMemoryRecord::activity_score(std::uint64_t now_ms) const {
  const std::uint64_t h = half_life_ms == 0 ? 1 : half_life_ms;
  const std::uint64_t age = now_ms > last_confirmed_ms ? now_ms - last_confirmed_ms : 0;
  const std::uint64_t whole = age / h;
  const std::uint64_t rest = age % h;
  if (whole > 15) return 0;
  const std::uint32_t total = std::max<std::uint32_t>(1, add_saturating(confirmations, contradictions));
  const std::uint64_t base = std::min<std::uint32_t>(1000, mul_saturating(confirmations, 1000u) / total);
  const std::uint64_t s = base >> whole;
  const std::uint64_t fall = mul_saturating(s, rest) / mul_saturating(std::uint64_t{2}, h);
  return fall >= s ? 0 : static_cast<std::uint32_t>(s - fall);
}

// ---- the update rule ----------------------------------------------------------------------------

Result<bool> PersonalLearningMemory::observe_value(LearningKey key, LearnedValue value, std::uint64_t time_ms) {
  if (time_ms == 0) return fail(ZuvError::invalid_input(std::string(kObservationTimeZero)));

  FenceIds context = deletion_fences_.context(record_selectors(key, value));
  const auto found = records_.find(key);
  if (found == records_.end()) {
    const std::uint64_t half_life = half_life_ms(key.kind);
    records_.emplace(std::move(key), LearnedMemoryRecord{std::move(value), 1, 0, time_ms, time_ms, time_ms, half_life,
                                                         {}, std::move(context)});
    return true;
  }

  LearnedMemoryRecord& record = found->second;
  const LearnedMemoryRecord before = record;
  record.last_observed_ms = std::max(record.last_observed_ms, time_ms);

  if (value == record.value) {
    record.deletion_context.insert(context.begin(), context.end());
    record.confirmations = add_saturating(record.confirmations, 1);
    record.last_confirmed_ms = std::max(record.last_confirmed_ms, time_ms);
    return record != before;
  }

  record.contradictions = add_saturating(record.contradictions, 1);
  auto& alternatives = record.alternatives;
  auto match = std::find_if(alternatives.begin(), alternatives.end(),
                            [&](const AlternativeObservation& alternative) { return alternative.value == value; });
  std::size_t index = 0;
  if (match != alternatives.end()) {
    match->observations = add_saturating(match->observations, 1);
    match->last_seen_ms = std::max(match->last_seen_ms, time_ms);
    match->deletion_context.insert(context.begin(), context.end());
    index = static_cast<std::size_t>(match - alternatives.begin());
  } else {
    if (alternatives.size() >= kMaxAlternatives) {
      // The list keeps the order of first appearance until it first overflows; then the
      // weakest (fewest observations, then oldest; of full ties the later one) makes room.
      std::stable_sort(alternatives.begin(), alternatives.end(),
                       [](const AlternativeObservation& a, const AlternativeObservation& b) {
                         return std::pair(a.observations, a.last_seen_ms) > std::pair(b.observations, b.last_seen_ms);
                       });
      alternatives.pop_back();
    }
    alternatives.push_back(AlternativeObservation{std::move(value), 1, time_ms, std::move(context)});
    index = alternatives.size() - 1;
  }

  if (alternatives[index].observations >= add_saturating(record.confirmations, 2)) {
    const std::size_t held = alternatives.size();
    AlternativeObservation winner = std::move(alternatives[index]);
    alternatives.erase(alternatives.begin() + static_cast<std::ptrdiff_t>(index));

    AlternativeObservation displaced{std::move(record.value), record.confirmations, record.last_observed_ms,
                                     std::move(record.deletion_context)};
    record.value = std::move(winner.value);
    record.deletion_context = std::move(winner.deletion_context);
    record.confirmations = winner.observations;
    record.last_confirmed_ms = winner.last_seen_ms;
    // A list longer than the limit can only come from storage or another device; it is not
    // grown further.
    if (held <= kMaxAlternatives) alternatives.push_back(std::move(displaced));
    std::uint32_t sum = 0;
    for (const AlternativeObservation& alternative : alternatives) sum = add_saturating(sum, alternative.observations);
    record.contradictions = sum;
  }
  return record != before;
}

Result<bool> PersonalLearningMemory::observe_text(LearningKind kind, LearningScope scope, std::string_view subject,
                                                  std::string_view value, std::uint64_t time_ms,
                                                  std::size_t subject_limit, std::size_t value_limit) {
  auto clean_subject = clean_required(subject, subject_limit, kSubjectLabel);
  if (!clean_subject) return fail(std::move(clean_subject.error()));
  auto clean_value = clean_required(value, value_limit, kValueLabel);
  if (!clean_value) return fail(std::move(clean_value.error()));
  // A correction that changes nothing teaches nothing; a preference may name itself.
  if (*clean_subject == *clean_value && !is_preference_kind(kind)) return false;
  LearningKey key{kind, std::move(scope), normalize_key(*clean_subject), std::nullopt};
  return observe_value(std::move(key), LearnedValue::text(std::move(*clean_value)), time_ms);
}

Result<bool> PersonalLearningMemory::observe_spelling(std::string_view subject, std::string_view value,
                                                      std::uint64_t time_ms) {
  return observe_text(LearningKind::Spelling, LearningScope::global(), subject, value, time_ms, 512, 512);
}

Result<bool> PersonalLearningMemory::observe_terminology(std::string_view subject, std::string_view value,
                                                         std::uint64_t time_ms) {
  return observe_text(LearningKind::Terminology, LearningScope::global(), subject, value, time_ms, 256, 256);
}

namespace {

Result<LearningScope> scope_for(std::optional<std::string_view> application_id, std::size_t limit) {
  if (!application_id) return LearningScope::global();
  auto cleaned = clean_required(*application_id, limit, kApplicationIdLabel);
  if (!cleaned) return fail(std::move(cleaned.error()));
  return LearningScope::application(std::move(*cleaned));
}

}  // namespace

Result<bool> PersonalLearningMemory::observe_phrase_preference(std::string_view subject, std::string_view value,
                                                               std::optional<std::string_view> application_id,
                                                               std::uint64_t time_ms) {
  auto scope = scope_for(application_id, 512);
  if (!scope) return fail(std::move(scope.error()));
  return observe_text(LearningKind::PhrasePreference, std::move(*scope), subject, value, time_ms, 512, 512);
}

Result<bool> PersonalLearningMemory::observe_formatting_preference(std::string_view subject, std::string_view value,
                                                                   std::optional<std::string_view> application_id,
                                                                   std::uint64_t time_ms) {
  auto scope = scope_for(application_id, 256);
  if (!scope) return fail(std::move(scope.error()));
  return observe_text(LearningKind::FormattingPreference, std::move(*scope), subject, value, time_ms, 128, 512);
}

// ---- queries ----------------------------------------------------------------------------------

std::vector<std::reference_wrapper<const PersonalLearningMemory::Entry>> PersonalLearningMemory::active_records(
    std::uint64_t now_ms) const {
  std::vector<std::reference_wrapper<const Entry>> out;
  for (const Entry& entry : records_) {
    if (entry.second.is_active(now_ms)) out.emplace_back(entry);
  }
  return out;
}

const LearnedMemoryRecord* PersonalLearningMemory::active_record(LearningKind kind, const LearningScope& scope,
                                                                 std::string_view subject,
                                                                 std::uint64_t now_ms) const {
  const auto found = records_.find(LearningKey{kind, scope, std::string(subject), std::nullopt});
  if (found == records_.end() || !found->second.is_active(now_ms)) return nullptr;
  return &found->second;
}

const std::string* PersonalLearningMemory::preferred_text_of(std::string_view phrase,
                                                             std::optional<std::string_view> application_id,
                                                             std::uint64_t now_ms) const {
  if (records_.empty()) return nullptr;
  const std::string subject = normalize_key(phrase);
  std::optional<LearningScope> application;
  if (application_id) application = LearningScope::application(std::string(*application_id));
  for (LearningKind kind : {LearningKind::PhrasePreference, LearningKind::Terminology, LearningKind::Spelling}) {
    if (application) {
      const LearnedMemoryRecord* record = active_record(kind, *application, subject, now_ms);
      if (record != nullptr && record->value.text_value() != nullptr) return record->value.text_value();
    }
    const LearnedMemoryRecord* record = active_record(kind, LearningScope::global(), subject, now_ms);
    if (record != nullptr && record->value.text_value() != nullptr) return record->value.text_value();
  }
  return nullptr;
}

std::optional<std::string> PersonalLearningMemory::preferred_text(std::string_view phrase,
                                                                  std::optional<std::string_view> application_id,
                                                                  std::uint64_t now_ms) const {
  const std::string* text = preferred_text_of(phrase, application_id, now_ms);
  if (text == nullptr) return std::nullopt;
  return *text;
}

std::vector<LearnedTextReplacement> PersonalLearningMemory::text_replacements(
    std::optional<std::string_view> application_id, std::uint64_t now_ms) const {
  // Sorted as small handles on the records; the texts are copied once, in the final order.
  struct Ranked {
    std::size_t words;
    bool application_scoped;
    int rank;
    const std::string* source;
    const std::string* replacement;
    LearningKind kind;
  };
  std::vector<Ranked> ranked;
  for (const auto& [key, record] : records_) {
    if (!is_replacement_kind(key.kind)) continue;
    const std::string* text = record.value.text_value();
    if (text == nullptr) continue;
    if (!key.scope.is_global() && (!application_id || *key.scope.application_id != *application_id)) continue;
    if (!record.is_active(now_ms)) continue;
    ranked.push_back(Ranked{word_count(key.subject), !key.scope.is_global(), replacement_rank(key.kind), &key.subject,
                            text, key.kind});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.words != b.words) return a.words > b.words;
    if (a.application_scoped != b.application_scoped) return a.application_scoped;
    if (a.rank != b.rank) return a.rank < b.rank;
    return *a.source < *b.source;
  });
  std::vector<LearnedTextReplacement> out;
  out.reserve(ranked.size());
  for (const Ranked& entry : ranked) {
    out.push_back(LearnedTextReplacement{*entry.source, *entry.replacement, entry.application_scoped, entry.kind});
  }
  return out;
}

std::vector<std::string> PersonalLearningMemory::vocabulary_hints(std::uint64_t now_ms) const {
  std::set<std::string> hints;
  for (const auto& [key, record] : records_) {
    if (!record.is_active(now_ms)) continue;
    if (is_replacement_kind(key.kind)) {
      if (const std::string* text = record.value.text_value()) hints.insert(*text);
    } else if (key.kind == LearningKind::Entity || key.kind == LearningKind::Alias) {
      if (const auto* entity = record.value.entity_value()) hints.insert(entity->canonical_name);
    }
  }
  return {hints.begin(), hints.end()};
}

}  // namespace zuv::personal_learning
