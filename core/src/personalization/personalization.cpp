#include "zuv/personalization/personalization.hpp"

#include <algorithm>
#include <limits>

#include "zuv/base/unicode.hpp"
#include "zuv/context_graph/context_graph.hpp"

namespace zuv::personalization {
namespace {

using json::Read;
using json::Value;

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint32_t add_saturating(std::uint32_t a, std::uint32_t b) { return a > kU32Max - b ? kU32Max : a + b; }

template <class T>
std::unexpected<json::ReadError> failed(Read<T>& read) {
  return std::unexpected(std::move(read.error()));
}

}  // namespace

// The same clean-up the learning memory and the context graph use, so keys agree everywhere.
std::string collapse_whitespace(std::string_view text) { return context_graph::collapse_whitespace(text); }
std::string normalize_key(std::string_view text) { return context_graph::normalize(text); }

// ---- vocabulary ---------------------------------------------------------------------------------

void PersonalLexicon::add(std::string_view entry) {
  const std::string_view trimmed = trim_white_space(entry);
  if (trimmed.empty()) return;
  entries_.emplace(trimmed);
}

bool PersonalLexicon::remove(std::string_view entry) {
  const auto found = entries_.find(entry);
  if (found == entries_.end()) return false;
  entries_.erase(found);
  return true;
}

// ---- legacy corrections -------------------------------------------------------------------------

void CorrectionMemory::record(std::string_view recognized, std::string_view replacement) {
  const std::string phrase = collapse_whitespace(recognized);
  std::string corrected = collapse_whitespace(replacement);
  if (phrase.empty() || corrected.empty() || phrase == corrected) return;

  if (observation_ != kU64Max) ++observation_;
  const std::uint64_t now = observation_;
  std::string key = normalize_key(phrase);
  const auto found = replacements_.find(key);
  if (found == replacements_.end()) {
    replacements_.emplace(std::move(key), CorrectionRecord{std::move(corrected), 1, 0, now});
    return;
  }
  CorrectionRecord& record = found->second;
  if (record.replacement == corrected) {
    record.confirmations = add_saturating(record.confirmations, 1);
    record.last_observation = now;
    return;
  }
  record.contradictions = add_saturating(record.contradictions, 1);
  // Confirmations capped so the sum cannot wrap; a saturated record can still be taken over.
  if (record.contradictions >= std::min(record.confirmations, kU32Max - 2) + 2) {
    record = CorrectionRecord{std::move(corrected), 1, 0, now};
  }
}

const CorrectionRecord* CorrectionMemory::record_for(std::string_view phrase) const {
  const auto found = replacements_.find(normalize_key(phrase));
  return found == replacements_.end() ? nullptr : &found->second;
}

std::uint32_t CorrectionMemory::score(const CorrectionRecord& record, std::uint64_t observation) {
  const std::uint64_t product = static_cast<std::uint64_t>(record.confirmations) * 100;
  const std::uint32_t scaled = product > kU32Max ? kU32Max : static_cast<std::uint32_t>(product);
  const std::uint32_t total = std::max<std::uint32_t>(1, add_saturating(record.confirmations, record.contradictions));
  const std::uint32_t ratio = scaled / total;
  const std::uint64_t age = observation > record.last_observation ? observation - record.last_observation : 0;
  const std::uint32_t penalty = static_cast<std::uint32_t>(std::min<std::uint64_t>(30, age / 100));
  return ratio > penalty ? ratio - penalty : 0;
}

std::optional<std::string> CorrectionMemory::replacement_for(std::string_view phrase) const {
  if (replacements_.empty()) return std::nullopt;
  const CorrectionRecord* record = record_for(phrase);
  if (record == nullptr || score(*record, observation_) < kReplacementScoreThreshold) return std::nullopt;
  return record->replacement;
}

bool CorrectionMemory::remove(std::string_view phrase) { return replacements_.erase(normalize_key(phrase)) > 0; }

// ---- JSON ---------------------------------------------------------------------------------------

void serialize(DirectWriter& out, const PersonalLexicon& lexicon) {
  out.begin_object().key("entries").begin_array();
  for (const std::string& entry : lexicon.entries()) out.string(entry);
  out.end_array().end_object();
}

void serialize(DirectWriter& out, const CorrectionRecord& record) {
  out.begin_object();
  out.key("replacement").string(record.replacement);
  out.key("confirmations").number(std::uint64_t{record.confirmations});
  out.key("contradictions").number(std::uint64_t{record.contradictions});
  out.key("last_observation").number(record.last_observation);
  out.end_object();
}

void serialize(DirectWriter& out, const CorrectionMemory& memory) {
  out.begin_object().key("replacements").begin_object();
  for (const auto& [phrase, record] : memory.records()) {
    out.key(phrase);
    serialize(out, record);
  }
  out.end_object();
  out.key("observation").number(memory.observation());
  out.end_object();
}

nlohmann::json serialize_tree(const PersonalLexicon& lexicon) {
  nlohmann::json entries = nlohmann::json::array();
  for (const std::string& entry : lexicon.entries()) entries.push_back(entry);
  return nlohmann::json{{"entries", std::move(entries)}};
}

nlohmann::json serialize_tree(const CorrectionRecord& record) {
  nlohmann::json out = nlohmann::json::object();
  out["replacement"] = record.replacement;
  out["confirmations"] = record.confirmations;
  out["contradictions"] = record.contradictions;
  out["last_observation"] = record.last_observation;
  return out;
}

nlohmann::json serialize_tree(const CorrectionMemory& memory) {
  nlohmann::json replacements = nlohmann::json::object();
  for (const auto& [phrase, record] : memory.records()) replacements[phrase] = serialize_tree(record);
  nlohmann::json out = nlohmann::json::object();
  out["replacements"] = std::move(replacements);
  out["observation"] = memory.observation();
  return out;
}

Read<PersonalLexicon> deserialize_lexicon(const Value& value) {
  static constexpr json::FieldSpec kFields[] = {{"entries"}};
  static constexpr json::StructSpec kShape{"PersonalLexicon", kFields};
  PersonalLexicon::Entries entries;
  auto read = json::read_struct(value, kShape, [&](std::size_t, const Value& member) -> Read<void> {
    if (!member.is_array()) return std::unexpected(json::invalid_type(member, "a sequence"));
    PersonalLexicon::Entries read_entries;
    for (const Value& item : member.items()) {
      auto text = json::read_string(item);
      if (!text) return failed(text);
      read_entries.emplace(*text);
    }
    entries = std::move(read_entries);
    return {};
  });
  if (!read) return failed(read);
  return PersonalLexicon(std::move(entries));
}

Read<CorrectionRecord> deserialize_correction_record(const Value& value) {
  static constexpr json::FieldSpec kFields[] = {
      {"replacement"}, {"confirmations"}, {"contradictions"}, {"last_observation"}};
  static constexpr json::StructSpec kShape{"CorrectionRecord", kFields};
  CorrectionRecord out;
  auto read = json::read_struct(value, kShape, [&](std::size_t field, const Value& member) -> Read<void> {
    switch (field) {
      case 0: return json::read_into(out.replacement, member);
      case 1: return json::read_into(out.confirmations, member);
      case 2: return json::read_into(out.contradictions, member);
      default: return json::read_into(out.last_observation, member);
    }
  });
  if (!read) return failed(read);
  return out;
}

Read<CorrectionMemory> deserialize_correction_memory(const Value& value) {
  static constexpr json::FieldSpec kFields[] = {{"replacements"}, {"observation"}};
  static constexpr json::StructSpec kShape{"CorrectionMemory", kFields};
  CorrectionMemory::Replacements replacements;
  std::uint64_t observation = 0;
  auto read = json::read_struct(value, kShape, [&](std::size_t field, const Value& member) -> Read<void> {
    if (field == 1) return json::read_into(observation, member);
    if (!member.is_object()) return std::unexpected(json::invalid_type(member, "a map"));
    CorrectionMemory::Replacements read_records;
    for (const json::Member& entry : member.members()) {
      auto record = deserialize_correction_record(entry.value);
      if (!record) return failed(record);
      // Of a phrase given twice the later record stands.
      read_records.insert_or_assign(entry.key, std::move(*record));
    }
    replacements = std::move(read_records);
    return {};
  });
  if (!read) return failed(read);
  return CorrectionMemory(std::move(replacements), observation);
}

}  // namespace zuv::personalization
