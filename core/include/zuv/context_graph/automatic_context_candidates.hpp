// Finding automatic-learning candidates in accepted text, and promoting the ready ones into the
// context graph.
//
// Observation (AutomaticContextLearningState::observe_successful_use) reads one delivered
// dictation in fixed passes, each with its own signal strength:
//   0 the recipient of the message being composed                 person           560
//   1 "project" / "company" / "product" followed by a name        that type        520
//   2 a word of address ("call", "email", …) followed by a name   person           380
//   3 "<Name> works at / works on / leads <Name>"                 subject, object  620
//                                                                 the relation     640
//   4 "<known name> aka / also known as <Name>"                   alias            650
//   5 words shaped like product names, acronyms or codes          term             250
// Every finding is keyed by its candidate id, so a text counts each candidate once; the
// findings are then merged into the state's records, stronger signals (and, on a tie, the
// spelling with more capitals) replacing the stored target.
//
// Promotion (AutomaticContextLearningState::promote_ready) writes each ready candidate into the
// graph, entities first so that aliases and relations of a just-promoted entity find it, and
// removes it; a candidate the graph already knows is settled (removed, with the automatic
// evidence added to the existing record where that helps); one that cannot be placed yet stays.
//
// Both run inside the graph transaction that holds the graph update lock. Scores and counts are
// integers and saturate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/base/error.hpp"
#include "zuv/context_graph/automatic_context_learning.hpp"
#include "zuv/context_graph/context_graph.hpp"

namespace zuv::automatic_context_learning {

// ---- Messages (all InvalidInput) -------------------------------------------------------------

inline constexpr std::string_view kObservationTimeZero =
    "automatic context learning requires a non-zero observation time";
inline constexpr std::string_view kSignalTooHigh = "automatic learning signal confidence exceeds 1000";
inline constexpr std::string_view kCandidateInvalid = "automatic context learning candidate is invalid";

// ---- Constants -------------------------------------------------------------------------------

inline constexpr std::uint16_t kMaxSignal = 1000;
inline constexpr std::uint16_t kRecipientSignal = 560;
inline constexpr std::uint16_t kTypedNameSignal = 520;
inline constexpr std::uint16_t kAddressedPersonSignal = 380;
inline constexpr std::uint16_t kRelationEndSignal = 620;
inline constexpr std::uint16_t kRelationSignal = 640;
inline constexpr std::uint16_t kAliasSignal = 650;
inline constexpr std::uint16_t kRecurringTermSignal = 250;
// The recipient of a composition is only learned when the composition is this sure of it.
inline constexpr std::uint16_t kMinRecipientConfidence = 700;

inline constexpr std::uint16_t kReadyScore = 700;
inline constexpr std::uint64_t kReadyMaxAgeMs = kScoreZeroAgeMs - 1;
inline constexpr std::uint64_t kPromotionHalfLifeMs = 15'552'000'000;  // 180 days
inline constexpr std::string_view kLearningSourceId = "automatic-context-learning";
inline constexpr std::string_view kConfirmationSourceId = "automatic-context-confirmation";

// ---- Tokens ----------------------------------------------------------------------------------

// One word of an accepted text.
struct SurfaceToken {
  std::string text;          // the word with its edges trimmed, as written
  std::string lower;         // `text` lower-cased
  bool ends_clause = false;  // the untrimmed word ended with "!", ",", ".", ":", ";" or "?"

  friend bool operator==(const SurfaceToken&, const SurfaceToken&) = default;
};

// The words of a text split at Unicode white space, each trimmed at both ends of every
// character that is neither alphanumeric nor one of "&", "'", "-", "_", U+2019; words that
// become empty are dropped. Unlike normalize_name, apostrophes and hyphens at word ends stay.
std::vector<SurfaceToken> surface_tokens(std::string_view text);

// The 52 short words ("the", "and", "call", "tomorrow", …) that end a captured name; compared
// with a token's `lower`.
bool is_phrase_boundary(std::string_view lower);

// Pronouns and generic addressees ("them", "team", "support", …) and every name beginning with
// "project ", "company " or "product ": never learned as a person. `normalized` is a
// normalize_name result.
bool is_excluded_person_name(std::string_view normalized);

// After trimming white space: 1 to 256 bytes holding at least one alphanumeric character.
bool valid_phrase(std::string_view text);

// A word of 2 to 64 characters, without "@" or "http" (in any case), with a letter, and shaped
// like a name of its own: mixed case with a capital after the first character ("iPhone",
// "GitHub"), an acronym of 2 to 16 characters ("ACME", "Q&A"), a digit ("Q3") or one of
// "&", "-", "_".
bool looks_like_recurring_term(std::string_view word);

// The name starting at tokens[start]: that token and up to two following ones, stopping after
// a token that ends a clause and before a phrase-boundary word. With `require_shape` one word
// must begin with a capital or look like a recurring term. The words joined by one space, or
// nothing (also when the result fails valid_phrase).
std::optional<std::string> capture_after(std::span<const SurfaceToken> tokens, std::size_t start,
                                         bool require_shape);

// ---- Observations ----------------------------------------------------------------------------

struct CandidateObservation {
  CandidateTarget target;
  std::uint16_t signal = 0;  // 0..=1000

  friend bool operator==(const CandidateObservation&, const CandidateObservation&) = default;
};

// The findings of one text, by candidate id.
using CandidateObservations = std::map<std::string, CandidateObservation, std::less<>>;

// Records a finding: a target without a candidate id is dropped; an existing finding keeps the
// greater signal and takes the new target when its signal is greater, or equal with a greater
// surface_score.
void add_observation(CandidateObservations& observations, CandidateTarget target, std::uint16_t signal);

// ---- Promotion -------------------------------------------------------------------------------

// The evidence written for a promoted or settled candidate, seen at its last observation and
// fading with a 180-day half-life: confirmed, confidence 1000 from the user under
// "automatic-context-confirmation"; otherwise its undecayed score as an inference under
// "automatic-context-learning"; the candidate id as locator.
Result<context_graph::Evidence> promotion_evidence(const CandidateRecord& record);

// Whether the record may be promoted now: the graph admits its target, and it is confirmed or
// it was seen often enough (3 times for an entity, 4 for a term, 2 for an alias or relation),
// recently enough and with a score of at least 700.
bool is_ready(const CandidateRecord& record, const ContextGraph& graph, std::uint64_t now_ms);

}  // namespace zuv::automatic_context_learning
