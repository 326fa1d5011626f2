// The two older personal lists kept beside the learning memory in the personalisation state:
//
// PersonalLexicon, the user's own vocabulary (words and names recognition should expect), and
// CorrectionMemory, the legacy correction memory: per recognised phrase (in key form) the
// replacement the user corrected it to, with confirmation and contradiction counts and an
// observation counter that serves as its clock. The text pipeline asks it for a replacement when
// the learning memory has none; a replacement that keeps being contradicted, or that was not
// confirmed for a long stretch of corrections, stops being offered.
//
// Both are plain values, copied with the personalisation state. Counters saturate.
//
// JSON (members in this order when written directly; the personalisation file holds them in a
// value tree, whose objects sort their members by name):
//   lexicon      {"entries":["…",…]}                        entries in byte order
//   corrections  {"replacements":{"<key>":record,…},"observation":n}
//   record       {"replacement":"…","confirmations":n,"contradictions":n,"last_observation":n}
// Readers take the object form or an array of the members in that order; every member is
// required ("missing field `x`"), a repeated one fails ("duplicate field `x`"), others are
// skipped. Repeated lexicon entries collapse into one and are taken as written (no trimming);
// of a phrase given twice in "replacements" the later record wins, and phrases are taken as
// written (not normalised again).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/base/json.hpp"
#include "zuv/text/learning_memory.hpp"

namespace zuv::personalization {

// Runs of Unicode white space become one space, none at either end.
std::string collapse_whitespace(std::string_view text);
// collapse_whitespace, then full Unicode lower-casing: the key form of a phrase.
std::string normalize_key(std::string_view text);

class PersonalLexicon {
 public:
  using Entries = std::set<std::string, std::less<>>;

  PersonalLexicon() = default;
  explicit PersonalLexicon(Entries entries) : entries_(std::move(entries)) {}

  const Entries& entries() const { return entries_; }

  // Trims Unicode white space at both ends and keeps the rest when anything is left. Inner
  // spacing and case are kept; an equal entry already there makes this a no-op.
  void add(std::string_view entry);
  // Removes the entry equal to `entry` byte for byte (no trimming here); true when one was.
  bool remove(std::string_view entry);

  friend bool operator==(const PersonalLexicon&, const PersonalLexicon&) = default;

 private:
  Entries entries_;
};

struct CorrectionRecord {
  std::string replacement;          // white space collapsed, case kept
  std::uint32_t confirmations = 0;  // times this replacement was recorded for the phrase
  std::uint32_t contradictions = 0; // times another one was recorded since it was set
  std::uint64_t last_observation = 0;

  friend bool operator==(const CorrectionRecord&, const CorrectionRecord&) = default;
};

// The smallest score at which a recorded replacement is offered.
inline constexpr std::uint32_t kReplacementScoreThreshold = 50;

class CorrectionMemory final : public CorrectionMemoryView {
 public:
  using Replacements = std::map<std::string, CorrectionRecord, std::less<>>;

  CorrectionMemory() = default;
  CorrectionMemory(Replacements replacements, std::uint64_t observation)
      : replacements_(std::move(replacements)), observation_(observation) {}

  // The records by normalised phrase, in byte order of the phrase.
  const Replacements& records() const { return replacements_; }
  std::uint64_t observation() const { return observation_; }

  // Records that `recognized` was corrected to `replacement`. A text empty after collapsing,
  // or a replacement equal to the recognised text, changes nothing (not even the counter).
  // Otherwise the counter moves on and the record is created, confirmed, or contradicted; the
  // new replacement takes the record over once the contradictions reach confirmations + 2.
  void record(std::string_view recognized, std::string_view replacement);

  // The record under the phrase's key form, if any.
  const CorrectionRecord* record_for(std::string_view phrase) const;
  // The record's replacement when its score is at least kReplacementScoreThreshold: the share
  // of confirmations in percent, less one point per 100 corrections recorded since it was last
  // confirmed (at most 30).
  std::optional<std::string> replacement_for(std::string_view phrase) const override;
  // The score replacement_for judges by (0 to 100).
  static std::uint32_t score(const CorrectionRecord& record, std::uint64_t observation);

  // Removes the record under the phrase's key form; true when there was one.
  bool remove(std::string_view phrase);
  // Removes every record; the observation counter keeps its value.
  void clear() { replacements_.clear(); }

  friend bool operator==(const CorrectionMemory& a, const CorrectionMemory& b) {
    return a.replacements_ == b.replacements_ && a.observation_ == b.observation_;
  }

 private:
  Replacements replacements_;
  std::uint64_t observation_ = 0;
};

// ---- JSON ---------------------------------------------------------------------------------------

using DirectWriter = json::Writer<std::string>;

void serialize(DirectWriter& out, const PersonalLexicon& lexicon);
void serialize(DirectWriter& out, const CorrectionRecord& record);
void serialize(DirectWriter& out, const CorrectionMemory& memory);

nlohmann::json serialize_tree(const PersonalLexicon& lexicon);
nlohmann::json serialize_tree(const CorrectionRecord& record);
nlohmann::json serialize_tree(const CorrectionMemory& memory);

json::Read<PersonalLexicon> deserialize_lexicon(const json::Value& value);
json::Read<CorrectionRecord> deserialize_correction_record(const json::Value& value);
json::Read<CorrectionMemory> deserialize_correction_memory(const json::Value& value);

}  // namespace zuv::personalization
