// The learning memory of one account: what the user taught Zuv by accepting and correcting
// dictated text, one record per key (what was learned, where it applies, what it is about).
//
// Observing the key's value again confirms the record; observing another value counts as a
// contradiction and keeps that value as an alternative, which takes over once it has been seen
// at least two times more often than the current value was confirmed. Every record keeps the
// deletion fences known for its selectors when it was observed, so a later deletion removes
// it, and every record decays: it is active only while its activity score (confirmations,
// contradictions, age and half-life, all in unsigned integer arithmetic that saturates) stays at
// or above 600. Inactive records stay stored but no query sees them.
//
// The memory is a plain value: copy it, change the copy, keep it only when saving worked.
// Queries take it by const reference and may run on any thread.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zuv/base/error.hpp"
#include "zuv/context_graph/context_graph.hpp"
#include "zuv/store/deletion_fences.hpp"
#include "zuv/text/learning_memory.hpp"

namespace zuv::personal_learning {

using ::zuv::LearningKind;
using context_graph::EntityType;
using FenceIds = DeletionFences::FenceIds;

inline constexpr std::string_view kObservationTimeZero = "personal learning observation time must be non-zero";

inline constexpr std::uint64_t kLongHalfLifeMs = 31'536'000'000;   // 365 days
inline constexpr std::uint64_t kShortHalfLifeMs = 15'552'000'000;  // 180 days
inline constexpr std::size_t kMaxAlternatives = 8;
inline constexpr std::uint32_t kActiveScore = 600;

// Labels of the cleaned texts, as they appear in the error messages.
inline constexpr std::string_view kSubjectLabel = "learning subject";
inline constexpr std::string_view kValueLabel = "learning value";
inline constexpr std::string_view kApplicationIdLabel = "application id";

inline constexpr std::size_t kKindCount = 7;

// "spelling", "terminology", "entity", "alias", "formatting_preference", "phrase_preference",
// "application_preference": the stored names, in the order of the enumeration.
std::string_view kind_name(LearningKind kind);
// "Spelling", "Terminology", … "ApplicationPreference": the text that row identities fold in.
std::string_view kind_diagnostic(LearningKind kind);
// 365 days for spelling, terminology, entity and alias; 180 days for the three preferences.
std::uint64_t half_life_ms(LearningKind kind);

// Where a record applies: everywhere, or in one application (its cleaned id).
struct LearningScope {
  std::optional<std::string> application_id;

  static LearningScope global() { return {}; }
  static LearningScope application(std::string id) { return {std::move(id)}; }
  bool is_global() const { return !application_id.has_value(); }
  // "global" or "application".
  std::string_view name() const { return is_global() ? "global" : "application"; }

  // Global before every application scope; applications by the bytes of their ids.
  friend auto operator<=>(const LearningScope&, const LearningScope&) = default;
  friend bool operator==(const LearningScope&, const LearningScope&) = default;
};

// "Global", or "Application(" + the id as a quoted, JSON-escaped string + ")".
std::string scope_diagnostic(const LearningScope& scope);

// What a record is about. Totally ordered field by field: kind, scope, subject by bytes (a
// prefix before the longer text), no entity type before any.
struct LearningKey {
  LearningKind kind = LearningKind::Spelling;
  LearningScope scope;
  std::string subject;
  std::optional<EntityType> entity_type;

  friend auto operator<=>(const LearningKey&, const LearningKey&) = default;
  friend bool operator==(const LearningKey&, const LearningKey&) = default;
};

// A learned text, or an entity of the context graph (which arrives only from stored or
// synchronised state). Equal when the same variant with byte-equal fields.
class LearnedValue {
 public:
  struct Text {
    std::string value;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Entity {
    EntityType entity_type = EntityType::Person;
    std::string canonical_name;
    friend bool operator==(const Entity&, const Entity&) = default;
  };

  LearnedValue() : data_(Text{}) {}
  static LearnedValue text(std::string value) { return LearnedValue(Text{std::move(value)}); }
  static LearnedValue entity(EntityType type, std::string canonical_name) {
    return LearnedValue(Entity{type, std::move(canonical_name)});
  }

  // The learned text of a Text value; nullptr for an entity.
  const std::string* text_value() const {
    const Text* text = std::get_if<Text>(&data_);
    return text != nullptr ? &text->value : nullptr;
  }
  const Entity* entity_value() const { return std::get_if<Entity>(&data_); }

  friend bool operator==(const LearnedValue&, const LearnedValue&) = default;

 private:
  explicit LearnedValue(std::variant<Text, Entity> data) : data_(std::move(data)) {}
  std::variant<Text, Entity> data_;
};

struct AlternativeObservation {
  LearnedValue value;
  std::uint32_t observations = 0;
  std::uint64_t last_seen_ms = 0;
  FenceIds deletion_context;

  friend bool operator==(const AlternativeObservation&, const AlternativeObservation&) = default;
};

struct LearnedMemoryRecord {
  LearnedValue value;
  std::uint32_t confirmations = 0;
  std::uint32_t contradictions = 0;
  std::uint64_t first_seen_ms = 0;
  std::uint64_t last_confirmed_ms = 0;  // the age of the activity rule counts from here
  std::uint64_t last_observed_ms = 0;
  std::uint64_t half_life_ms = 0;
  std::vector<AlternativeObservation> alternatives;
  FenceIds deletion_context;

  // The activity score at `now_ms` (0 to 1000); active from kActiveScore.
  std::uint32_t activity_score(std::uint64_t now_ms) const;
  bool is_active(std::uint64_t now_ms) const { return activity_score(now_ms) >= kActiveScore; }

  friend bool operator==(const LearnedMemoryRecord&, const LearnedMemoryRecord&) = default;
};

// One entry of the learned replacements (kind spelling, terminology or phrase preference).
using ::zuv::LearnedTextReplacement;

// ---- text clean-up ----------------------------------------------------------------------------

// Runs of Unicode white space become one ASCII space; leading and trailing ones disappear.
using context_graph::collapse_whitespace;
// collapse_whitespace, then full Unicode lower-casing (root locale; may change the byte length).
std::string normalize_key(std::string_view text);
// collapse_whitespace, refused when empty ("{label} cannot be empty") or longer than `limit`
// UTF-8 bytes ("{label} exceeds {limit} UTF-8 bytes"), both InvalidInput.
Result<std::string> clean_required(std::string_view text, std::size_t limit, std::string_view label);

// The deletion selectors of a record with this key holding this value, in their fixed order:
// "all", "key", "group", then "replacements", "replacement-subject", "replacement-scope-subject"
// and, for a Text value, "replacement-value" for the replacement kinds, or "preference" for the
// formatting and application preferences. The hashed ones are deletion_selector() over the
// kind name, scope name, application id ("" for global), subject and entity type name ("" for
// none) as each selector lists them.
std::vector<std::string> record_selectors(const LearningKey& key, const LearnedValue& value);

// ---- the memory -------------------------------------------------------------------------------

class PersonalLearningMemory final : public PersonalLearningMemoryView {
 public:
  using Records = std::map<LearningKey, LearnedMemoryRecord>;
  using Entry = Records::value_type;

  PersonalLearningMemory() = default;
  PersonalLearningMemory(Records records, DeletionFences fences)
      : records_(std::move(records)), deletion_fences_(std::move(fences)) {}

  const Records& records() const { return records_; }
  const DeletionFences& deletion_fences() const { return deletion_fences_; }
  DeletionFences& deletion_fences() { return deletion_fences_; }

  // The update rule: creates, confirms or contradicts the record under `key` (taken as given,
  // no clean-up) at `time_ms`. True when the record was created or any of its fields changed.
  // A time of 0 is refused (InvalidInput kObservationTimeZero) and nothing changes.
  Result<bool> observe_value(LearningKey key, LearnedValue value, std::uint64_t time_ms);

  // Cleans the subject and the value (limits in UTF-8 bytes), learns nothing when they are
  // equal (except for the formatting and application preferences), and observes the Text value
  // under the normalised subject. Errors in the order subject, value, time.
  Result<bool> observe_text(LearningKind kind, LearningScope scope, std::string_view subject, std::string_view value,
                            std::uint64_t time_ms, std::size_t subject_limit, std::size_t value_limit);

  Result<bool> observe_spelling(std::string_view subject, std::string_view value, std::uint64_t time_ms);
  Result<bool> observe_terminology(std::string_view subject, std::string_view value, std::uint64_t time_ms);
  // With an application id (cleaned first, its error before any other) the record applies in
  // that application only; without one, everywhere.
  Result<bool> observe_phrase_preference(std::string_view subject, std::string_view value,
                                         std::optional<std::string_view> application_id, std::uint64_t time_ms);
  Result<bool> observe_formatting_preference(std::string_view subject, std::string_view value,
                                             std::optional<std::string_view> application_id, std::uint64_t time_ms);

  // ---- queries: only records active at `now_ms` are seen ----------------------------------

  // The active records in key order.
  std::vector<std::reference_wrapper<const Entry>> active_records(std::uint64_t now_ms) const;
  // The active record under {kind, scope, subject, no entity type}; the subject as passed.
  const LearnedMemoryRecord* active_record(LearningKind kind, const LearningScope& scope, std::string_view subject,
                                           std::uint64_t now_ms) const;
  // The learned text for a phrase (normalised here): phrase preference, then terminology, then
  // spelling, each for the application (when given) before global. Borrowed from the record.
  const std::string* preferred_text_of(std::string_view phrase, std::optional<std::string_view> application_id,
                                       std::uint64_t now_ms) const;
  std::optional<std::string> preferred_text(std::string_view phrase, std::optional<std::string_view> application_id,
                                            std::uint64_t now_ms) const override;
  // The learned replacements that apply globally or in the given application: more words in
  // the source first, then application before global, then phrase preference, terminology,
  // spelling, then source bytes.
  std::vector<LearnedTextReplacement> text_replacements(std::optional<std::string_view> application_id,
                                                        std::uint64_t now_ms) const override;
  // The distinct learned texts and entity names for recognition hints, in byte order.
  std::vector<std::string> vocabulary_hints(std::uint64_t now_ms) const;

  // ---- forgetting and merging. None of these fails; a forgetting that matches nothing still
  // issues its fence, so a copy arriving later from another device stays out.

  // Whether a value with this remembered deletion context, under `key`, is still wanted: every
  // fence now known for its selectors is in the context.
  bool survives(const LearningKey& key, const LearnedValue& value, const FenceIds& deletion_context) const;
  // Drops every record the fences delete, and every deleted alternative of the records kept
  // (the rest of a kept record stays as it was).
  void enforce_deletions();
  // Forgets the record under `key` (its subject normalised here) on every device.
  void remove_key(LearningKey key);
  // Forgets every record learned so far; records learned afterwards carry the new fence.
  void clear();
  // Forgets every global spelling, terminology and phrase preference that turns `phrase` into
  // exactly `replacement` (and every such alternative), whatever their kind.
  void forget_legacy_replacement(std::string_view phrase, std::string_view replacement);
  // The fence ids now known for the global spelling and phrase preference turning `phrase`
  // into `replacement`: stored with a legacy correction, which is dropped once the set for it
  // grows, so forgetting the learned record forgets the legacy one too.
  FenceIds correction_deletion_context(std::string_view phrase, std::string_view replacement) const;
  // Takes in a memory from another device: the fences as a union, then its surviving records
  // wherever they win (later observation, later confirmation, more confirmations, fewer
  // contradictions, greater direct text; a full tie keeps the local record). Records are taken
  // whole, never combined.
  void merge(const PersonalLearningMemory& other);

  // ---- projection into the dictation's context graph (graph_projection.hpp) -----------------

  // The learning source ids of the active terminology, entity, alias and preference records.
  Result<std::set<std::string, std::less<>>> active_semantic_source_ids(std::uint64_t now_ms) const;
  // Writes the active records into `graph` and withdraws what inactive learning put there.
  // Returns the number of changes; on an error the graph is exactly as it was.
  Result<std::uint64_t> apply_to_context_graph(context_graph::ContextGraph& graph, std::uint64_t now_ms) const;

  friend bool operator==(const PersonalLearningMemory& a, const PersonalLearningMemory& b) {
    return a.records_ == b.records_ && a.deletion_fences_ == b.deletion_fences_;
  }

 private:
  void prune_deleted_alternatives(const LearningKey& key, LearnedMemoryRecord& record) const;

  Records records_;
  DeletionFences deletion_fences_;
};

}  // namespace zuv::personal_learning
