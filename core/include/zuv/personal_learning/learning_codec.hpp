// The JSON of the learning memory: one encoding, written two ways.
//
// Direct text: compact, each object's members in declared order, strings escaped only where
// JSON must (the quotation mark, the reverse solidus, \b \t \n \f \r by name, other controls as
// \u00 and two lower-case hex digits). Every device writes the same record to the same bytes,
// so these bytes are hashed into identifiers and compared when memories merge; the sync payload
// carries this form.
//
// Value tree: the same members as a generic JSON value (nlohmann::json), whose objects order
// their members by name; the personalisation state file and the interface rows use it.
//
//   memory  {"records":[[key,record],…],"deletion_fences":{"events":{…}}}
//   key     {"kind":"spelling","scope":{"scope":"global"},"subject":"…","entity_type":null}
//           scope {"scope":"application","application_id":"…"} for an application
//   value   {"type":"text","value":"…"} or {"type":"entity","entity_type":"person","canonical_name":"…"}
//   record  {"value":…,"confirmations":n,"contradictions":n,"first_seen_ms":n,"last_confirmed_ms":n,
//            "last_observed_ms":n,"half_life_ms":n,"alternatives":[…],"deletion_context":[…]}
//   alternative {"value":…,"observations":n,"last_seen_ms":n,"deletion_context":[…]}
//
// Reading is strict and fails the whole document on the first problem: a repeated member, a
// missing required one (the first in declared order is named), an unknown kind or variant
// name, a number that is not an integer of the member's width, a wrong JSON type, extra array
// elements. Unknown members are skipped. Records may come in any order; of several pairs with
// equal keys the last one wins. Objects may also be given as arrays of their members' values in
// declared order, and a kind or scope tag as an object with one member named after it holding
// null. Reading then writing gives the canonical form.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuv/base/json.hpp"
#include "zuv/personal_learning/personal_learning.hpp"

namespace zuv::personal_learning {

using DirectWriter = json::Writer<std::string>;

// ---- direct text ------------------------------------------------------------------------------

void serialize(DirectWriter& out, LearningKind kind);
void serialize(DirectWriter& out, const LearningScope& scope);
void serialize(DirectWriter& out, const LearningKey& key);
void serialize(DirectWriter& out, const LearnedValue& value);
void serialize(DirectWriter& out, const AlternativeObservation& alternative);
void serialize(DirectWriter& out, const LearnedMemoryRecord& record);
void serialize(DirectWriter& out, const PersonalLearningMemory& memory);

// The direct text of one value, as a string.
template <class T>
std::string direct_text(const T& value) {
  std::string text;
  DirectWriter writer(text);
  serialize(writer, value);
  return text;
}

// ---- value tree -------------------------------------------------------------------------------

nlohmann::json serialize_tree(LearningKind kind);
nlohmann::json serialize_tree(const LearningScope& scope);
nlohmann::json serialize_tree(const LearningKey& key);
nlohmann::json serialize_tree(const LearnedValue& value);
nlohmann::json serialize_tree(const AlternativeObservation& alternative);
nlohmann::json serialize_tree(const LearnedMemoryRecord& record);
nlohmann::json serialize_tree(const PersonalLearningMemory& memory);

// ---- reading ----------------------------------------------------------------------------------

// From a value parsed from text (errors then carry their position, and extra array elements
// are "trailing characters") or converted from a value tree.
json::Read<LearningKind> deserialize_kind(const json::Value& value);
json::Read<LearningScope> deserialize_scope(const json::Value& value);
json::Read<LearningKey> deserialize_key(const json::Value& value);
json::Read<LearnedValue> deserialize_value(const json::Value& value);
json::Read<AlternativeObservation> deserialize_alternative(const json::Value& value);
json::Read<LearnedMemoryRecord> deserialize_record(const json::Value& value);
json::Read<PersonalLearningMemory> deserialize_memory(const json::Value& value);

// The memory document from JSON text (nothing but white space may follow it).
json::Read<PersonalLearningMemory> deserialize_memory_text(std::string_view text);
// The memory document, or a key, from a value tree.
json::Read<PersonalLearningMemory> deserialize_memory_tree(const nlohmann::json& tree);
json::Read<LearningKey> deserialize_key_tree(const nlohmann::json& tree);

// The codec of the memory's "records" member: pairs of key and record.
namespace learning_record_map {
void serialize(DirectWriter& out, const PersonalLearningMemory::Records& records);
nlohmann::json serialize_tree(const PersonalLearningMemory::Records& records);
json::Read<PersonalLearningMemory::Records> deserialize(const json::Value& value);
}  // namespace learning_record_map

}  // namespace zuv::personal_learning
