#include "zuv/personal_learning/learning_codec.hpp"

#include <array>
#include <span>
#include <utility>

namespace zuv::personal_learning {
namespace {

using json::Read;
using json::Value;

constexpr std::array<std::string_view, kKindCount> kKindNames = {
    "spelling",          "terminology",       "entity", "alias", "formatting_preference",
    "phrase_preference", "application_preference"};
constexpr std::array<std::string_view, 2> kScopeNames = {"global", "application"};
constexpr std::array<std::string_view, 2> kValueNames = {"text", "entity"};

constexpr std::string_view kScopeExpectation = "adjacently tagged enum LearningScope";
constexpr std::string_view kValueExpectation = "internally tagged enum LearnedValue";
constexpr std::string_view kPairExpectation = "a tuple of size 2";

template <class T>
std::unexpected<json::ReadError> failed(Read<T>& read) {
  return std::unexpected(std::move(read.error()));
}

// An array read from text that holds more elements than the record has members ends with
// "trailing characters", as the text reader would report it; a value tree keeps the length
// message of read_struct.
json::ReadError too_many_elements(const Value& array) {
  if (array.end()) return json::custom_error("trailing characters", array.end());
  return json::invalid_length(array.items().size(), "fewer elements in array", array.end());
}

template <class OnField>
Read<void> read_record(const Value& v, const json::StructSpec& shape, OnField&& on_field) {
  Read<void> read = json::read_struct(v, shape, std::forward<OnField>(on_field));
  if (!read && v.is_array() && v.items().size() > shape.fields.size() &&
      read.error() == json::invalid_length(v.items().size(), "fewer elements in array", v.end())) {
    return std::unexpected(too_many_elements(v));
  }
  return read;
}

// A unit variant: its name as a string, or an object whose one member is named after it and
// holds null.
Read<std::size_t> read_unit_variant(const Value& v, std::span<const std::string_view> names) {
  if (v.is_object()) {
    const auto members = v.members();
    if (members.size() != 1) return std::unexpected(json::invalid_value("map", "map with a single key", v.end()));
    std::size_t index = names.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == members[0].key) index = i;
    }
    if (index == names.size()) return std::unexpected(json::unknown_variant(members[0].key, names, members[0].key_end));
    if (!members[0].value.is_null()) return std::unexpected(json::invalid_type(members[0].value, "unit variant"));
    return index;
  }
  return json::read_variant(v, names);
}

Read<EntityType> read_entity_type(const Value& v) {
  // The stored names in the order of EntityType.
  static constexpr std::array<std::string_view, 7> kInOrder = {"person", "project", "company", "product",
                                                               "place",  "term",    "topic"};
  auto index = read_unit_variant(v, kInOrder);
  if (!index) return failed(index);
  return static_cast<EntityType>(*index);
}

Read<std::string> read_text(const Value& v) {
  auto text = json::read_string(v);
  if (!text) return failed(text);
  return std::string(*text);
}

Read<FenceIds> read_context(const Value& v) {
  auto ids = json::read_sequence(v, read_text);
  if (!ids) return failed(ids);
  return FenceIds(std::make_move_iterator(ids->begin()), std::make_move_iterator(ids->end()));
}

template <class T>
Read<void> assign(T& target, Read<T> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  target = std::move(*read);
  return {};
}

// ---- direct writing helpers -------------------------------------------------------------------

void write_context(DirectWriter& out, const FenceIds& context) {
  out.begin_array();
  for (const std::string& id : context) out.string(id);
  out.end_array();
}

nlohmann::json context_tree(const FenceIds& context) {
  nlohmann::json out = nlohmann::json::array();
  for (const std::string& id : context) out.push_back(id);
  return out;
}

nlohmann::json fences_tree(const DeletionFences& fences) {
  nlohmann::json events = nlohmann::json::object();
  for (const auto& [selector, ids] : fences.events()) events[selector] = context_tree(ids);
  return nlohmann::json{{"events", std::move(events)}};
}

}  // namespace

// ---- direct text ------------------------------------------------------------------------------

void serialize(DirectWriter& out, LearningKind kind) { out.string(kind_name(kind)); }

void serialize(DirectWriter& out, const LearningScope& scope) {
  out.begin_object().key("scope").string(scope.name());
  if (scope.application_id) out.key("application_id").string(*scope.application_id);
  out.end_object();
}

void serialize(DirectWriter& out, const LearningKey& key) {
  out.begin_object().key("kind");
  serialize(out, key.kind);
  out.key("scope");
  serialize(out, key.scope);
  out.key("subject").string(key.subject).key("entity_type");
  if (key.entity_type) {
    out.string(context_graph::entity_type_name(*key.entity_type));
  } else {
    out.null();
  }
  out.end_object();
}

void serialize(DirectWriter& out, const LearnedValue& value) {
  out.begin_object();
  if (const std::string* text = value.text_value()) {
    out.key("type").string("text").key("value").string(*text);
  } else {
    const LearnedValue::Entity& entity = *value.entity_value();
    out.key("type").string("entity");
    out.key("entity_type").string(context_graph::entity_type_name(entity.entity_type));
    out.key("canonical_name").string(entity.canonical_name);
  }
  out.end_object();
}

void serialize(DirectWriter& out, const AlternativeObservation& alternative) {
  out.begin_object().key("value");
  serialize(out, alternative.value);
  out.key("observations").number(std::uint64_t{alternative.observations});
  out.key("last_seen_ms").number(alternative.last_seen_ms);
  out.key("deletion_context");
  write_context(out, alternative.deletion_context);
  out.end_object();
}

void serialize(DirectWriter& out, const LearnedMemoryRecord& record) {
  out.begin_object().key("value");
  serialize(out, record.value);
  out.key("confirmations").number(std::uint64_t{record.confirmations});
  out.key("contradictions").number(std::uint64_t{record.contradictions});
  out.key("first_seen_ms").number(record.first_seen_ms);
  out.key("last_confirmed_ms").number(record.last_confirmed_ms);
  out.key("last_observed_ms").number(record.last_observed_ms);
  out.key("half_life_ms").number(record.half_life_ms);
  out.key("alternatives").begin_array();
  for (const AlternativeObservation& alternative : record.alternatives) serialize(out, alternative);
  out.end_array();
  out.key("deletion_context");
  write_context(out, record.deletion_context);
  out.end_object();
}

void serialize(DirectWriter& out, const PersonalLearningMemory& memory) {
  out.begin_object().key("records");
  learning_record_map::serialize(out, memory.records());
  out.key("deletion_fences");
  write_deletion_fences(out, memory.deletion_fences());
  out.end_object();
}

void learning_record_map::serialize(DirectWriter& out, const PersonalLearningMemory::Records& records) {
  out.begin_array();
  for (const auto& [key, record] : records) {
    out.begin_array();
    personal_learning::serialize(out, key);
    personal_learning::serialize(out, record);
    out.end_array();
  }
  out.end_array();
}

// ---- value tree -------------------------------------------------------------------------------

nlohmann::json serialize_tree(LearningKind kind) { return std::string(kind_name(kind)); }

nlohmann::json serialize_tree(const LearningScope& scope) {
  nlohmann::json out{{"scope", std::string(scope.name())}};
  if (scope.application_id) out["application_id"] = *scope.application_id;
  return out;
}

nlohmann::json serialize_tree(const LearningKey& key) {
  nlohmann::json out = nlohmann::json::object();
  out["kind"] = serialize_tree(key.kind);
  out["scope"] = serialize_tree(key.scope);
  out["subject"] = key.subject;
  out["entity_type"] =
      key.entity_type ? nlohmann::json(std::string(context_graph::entity_type_name(*key.entity_type))) : nullptr;
  return out;
}

nlohmann::json serialize_tree(const LearnedValue& value) {
  if (const std::string* text = value.text_value()) return nlohmann::json{{"type", "text"}, {"value", *text}};
  const LearnedValue::Entity& entity = *value.entity_value();
  return nlohmann::json{{"type", "entity"},
                        {"entity_type", std::string(context_graph::entity_type_name(entity.entity_type))},
                        {"canonical_name", entity.canonical_name}};
}

nlohmann::json serialize_tree(const AlternativeObservation& alternative) {
  nlohmann::json out = nlohmann::json::object();
  out["value"] = serialize_tree(alternative.value);
  out["observations"] = alternative.observations;
  out["last_seen_ms"] = alternative.last_seen_ms;
  out["deletion_context"] = context_tree(alternative.deletion_context);
  return out;
}

nlohmann::json serialize_tree(const LearnedMemoryRecord& record) {
  nlohmann::json out = nlohmann::json::object();
  out["value"] = serialize_tree(record.value);
  out["confirmations"] = record.confirmations;
  out["contradictions"] = record.contradictions;
  out["first_seen_ms"] = record.first_seen_ms;
  out["last_confirmed_ms"] = record.last_confirmed_ms;
  out["last_observed_ms"] = record.last_observed_ms;
  out["half_life_ms"] = record.half_life_ms;
  nlohmann::json alternatives = nlohmann::json::array();
  for (const AlternativeObservation& alternative : record.alternatives) alternatives.push_back(serialize_tree(alternative));
  out["alternatives"] = std::move(alternatives);
  out["deletion_context"] = context_tree(record.deletion_context);
  return out;
}

nlohmann::json serialize_tree(const PersonalLearningMemory& memory) {
  nlohmann::json out = nlohmann::json::object();
  out["records"] = learning_record_map::serialize_tree(memory.records());
  out["deletion_fences"] = fences_tree(memory.deletion_fences());
  return out;
}

nlohmann::json learning_record_map::serialize_tree(const PersonalLearningMemory::Records& records) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [key, record] : records) {
    out.push_back(nlohmann::json::array({personal_learning::serialize_tree(key), personal_learning::serialize_tree(record)}));
  }
  return out;
}

// ---- reading ----------------------------------------------------------------------------------

Read<LearningKind> deserialize_kind(const Value& value) {
  auto index = read_unit_variant(value, kKindNames);
  if (!index) return failed(index);
  return static_cast<LearningKind>(*index);
}

Read<LearningScope> deserialize_scope(const Value& v) {
  const Value* tag = nullptr;
  const Value* content = nullptr;
  if (v.is_object()) {
    for (const json::Member& member : v.members()) {
      const Value** slot = member.key == "scope" ? &tag : member.key == "application_id" ? &content : nullptr;
      if (slot == nullptr) continue;
      if (*slot != nullptr) return std::unexpected(json::duplicate_field(member.key, member.key_end));
      *slot = &member.value;
    }
    if (tag == nullptr) return std::unexpected(json::missing_field("scope", v.end()));
  } else if (v.is_array()) {
    const auto items = v.items();
    if (items.size() < 2) return std::unexpected(json::invalid_length(items.size(), kScopeExpectation, v.end()));
    tag = &items[0];
    content = &items[1];
  } else {
    return std::unexpected(json::invalid_type(v, kScopeExpectation));
  }

  auto variant = read_unit_variant(*tag, kScopeNames);
  if (!variant) return failed(variant);
  LearningScope scope;
  if (*variant == 0) {
    if (content != nullptr && !content->is_null()) {
      return std::unexpected(json::invalid_type(*content, "unit variant LearningScope::Global"));
    }
  } else {
    if (content == nullptr) return std::unexpected(json::missing_field("application_id", v.end()));
    auto id = read_text(*content);
    if (!id) return failed(id);
    scope = LearningScope::application(std::move(*id));
  }
  if (v.is_array() && v.items().size() > 2) return std::unexpected(too_many_elements(v));
  return scope;
}

Read<LearningKey> deserialize_key(const Value& value) {
  static constexpr json::FieldSpec kFields[] = {{"kind"}, {"scope"}, {"subject"}, {"entity_type", false}};
  static constexpr json::StructSpec kShape{"LearningKey", kFields};
  LearningKey key;
  auto read = read_record(value, kShape, [&](std::size_t field, const Value& member) -> Read<void> {
    switch (field) {
      case 0: return assign(key.kind, deserialize_kind(member));
      case 1: return assign(key.scope, deserialize_scope(member));
      case 2: return assign(key.subject, read_text(member));
      default: {
        if (member.is_null()) {
          key.entity_type.reset();
          return {};
        }
        auto type = read_entity_type(member);
        if (!type) return failed(type);
        key.entity_type = *type;
        return {};
      }
    }
  });
  if (!read) return failed(read);
  return key;
}

namespace {

Read<LearnedValue> read_value_body(std::size_t variant, const Value& body) {
  if (variant == 0) {
    static constexpr json::FieldSpec kFields[] = {{"value"}};
    static constexpr json::StructSpec kShape{"variant LearnedValue::Text", kFields};
    std::string text;
    auto read = read_record(body, kShape, [&](std::size_t, const Value& member) { return assign(text, read_text(member)); });
    if (!read) return failed(read);
    return LearnedValue::text(std::move(text));
  }
  static constexpr json::FieldSpec kFields[] = {{"entity_type"}, {"canonical_name"}};
  static constexpr json::StructSpec kShape{"variant LearnedValue::Entity", kFields};
  EntityType type = EntityType::Person;
  std::string name;
  auto read = read_record(body, kShape, [&](std::size_t field, const Value& member) -> Read<void> {
    if (field == 0) return assign(type, read_entity_type(member));
    return assign(name, read_text(member));
  });
  if (!read) return failed(read);
  return LearnedValue::entity(type, std::move(name));
}

}  // namespace

Read<LearnedValue> deserialize_value(const Value& v) {
  if (v.is_object()) {
    // "type" may stand anywhere; the other members wait until it is known.
    const Value* tag = nullptr;
    Value::Members rest;
    for (const json::Member& member : v.members()) {
      if (member.key != "type") {
        rest.push_back(member);
        continue;
      }
      if (tag != nullptr) return std::unexpected(json::duplicate_field("type", member.key_end));
      tag = &member.value;
    }
    if (tag == nullptr) return std::unexpected(json::missing_field("type", v.end()));
    auto variant = json::read_variant(*tag, kValueNames);
    if (!variant) return failed(variant);
    Value body = Value::object(std::move(rest));
    body.set_end(v.end());
    return read_value_body(*variant, body);
  }
  if (v.is_array()) {
    const auto items = v.items();
    if (items.empty()) return std::unexpected(json::invalid_length(0, kValueExpectation, v.end()));
    auto variant = json::read_variant(items[0], kValueNames);
    if (!variant) return failed(variant);
    Value::Items rest(items.begin() + 1, items.end());
    Value body = Value::array(std::move(rest));
    body.set_end(v.end());
    return read_value_body(*variant, body);
  }
  return std::unexpected(json::invalid_type(v, kValueExpectation));
}

Read<AlternativeObservation> deserialize_alternative(const Value& value) {
  static constexpr json::FieldSpec kFields[] = {
      {"value"}, {"observations"}, {"last_seen_ms"}, {"deletion_context", false}};
  static constexpr json::StructSpec kShape{"AlternativeObservation", kFields};
  AlternativeObservation out;
  auto read = read_record(value, kShape, [&](std::size_t field, const Value& member) -> Read<void> {
    switch (field) {
      case 0: return assign(out.value, deserialize_value(member));
      case 1: return assign(out.observations, json::read_integer<std::uint32_t>(member));
      case 2: return assign(out.last_seen_ms, json::read_integer<std::uint64_t>(member));
      default: return assign(out.deletion_context, read_context(member));
    }
  });
  if (!read) return failed(read);
  return out;
}

Read<LearnedMemoryRecord> deserialize_record(const Value& value) {
  static constexpr json::FieldSpec kFields[] = {
      {"value"},        {"confirmations"}, {"contradictions"}, {"first_seen_ms"},           {"last_confirmed_ms"},
      {"last_observed_ms"}, {"half_life_ms"}, {"alternatives"}, {"deletion_context", false}};
  static constexpr json::StructSpec kShape{"LearnedMemoryRecord", kFields};
  LearnedMemoryRecord out;
  auto read = read_record(value, kShape, [&](std::size_t field, const Value& member) -> Read<void> {
    switch (field) {
      case 0: return assign(out.value, deserialize_value(member));
      case 1: return assign(out.confirmations, json::read_integer<std::uint32_t>(member));
      case 2: return assign(out.contradictions, json::read_integer<std::uint32_t>(member));
      case 3: return assign(out.first_seen_ms, json::read_integer<std::uint64_t>(member));
      case 4: return assign(out.last_confirmed_ms, json::read_integer<std::uint64_t>(member));
      case 5: return assign(out.last_observed_ms, json::read_integer<std::uint64_t>(member));
      case 6: return assign(out.half_life_ms, json::read_integer<std::uint64_t>(member));
      case 7: return assign(out.alternatives, json::read_sequence(member, deserialize_alternative));
      default: return assign(out.deletion_context, read_context(member));
    }
  });
  if (!read) return failed(read);
  return out;
}

Read<PersonalLearningMemory::Records> learning_record_map::deserialize(const Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  PersonalLearningMemory::Records records;
  for (const Value& pair : v.items()) {
    if (!pair.is_array()) return std::unexpected(json::invalid_type(pair, kPairExpectation));
    const auto items = pair.items();
    if (items.size() < 2) return std::unexpected(json::invalid_length(items.size(), kPairExpectation, pair.end()));
    auto key = deserialize_key(items[0]);
    if (!key) return failed(key);
    auto record = deserialize_record(items[1]);
    if (!record) return failed(record);
    if (items.size() > 2) return std::unexpected(too_many_elements(pair));
    // In array order, so of several pairs with one key the last one stays.
    records.insert_or_assign(std::move(*key), std::move(*record));
  }
  return records;
}

Read<PersonalLearningMemory> deserialize_memory(const Value& value) {
  static constexpr json::FieldSpec kFields[] = {{"records"}, {"deletion_fences", false}};
  static constexpr json::StructSpec kShape{"PersonalLearningMemory", kFields};
  PersonalLearningMemory::Records records;
  DeletionFences fences;
  auto read = read_record(value, kShape, [&](std::size_t field, const Value& member) -> Read<void> {
    if (field == 0) return assign(records, learning_record_map::deserialize(member));
    return assign(fences, read_deletion_fences(member));
  });
  if (!read) return failed(read);
  return PersonalLearningMemory(std::move(records), std::move(fences));
}

Read<PersonalLearningMemory> deserialize_memory_text(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return failed(parsed);
  return deserialize_memory(*parsed);
}

Read<PersonalLearningMemory> deserialize_memory_tree(const nlohmann::json& tree) {
  return deserialize_memory(Value::from_dom(tree));
}

Read<LearningKey> deserialize_key_tree(const nlohmann::json& tree) { return deserialize_key(Value::from_dom(tree)); }

}  // namespace zuv::personal_learning
