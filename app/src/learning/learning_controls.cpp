#include "zuv/app/learning/learning_controls.hpp"

#include <algorithm>
#include <string>

#include "zuv/base/encoding.hpp"
#include "zuv/base/hash.hpp"
#include "zuv/base/json.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/app/learning/graph_controls.hpp"
#include "zuv/context_graph/context_graph.hpp"
#include "zuv/personal_learning/learning_codec.hpp"

namespace zuv::app::learning_controls {
namespace {

using context_graph::EntityType;
using personal_learning::LearnedValue;
using nlohmann::json;

std::string json_quoted(std::string_view text) {
  std::string out;
  zuv::json::write_escaped(out, text);
  return out;
}

std::string key_text(const LearningKey& key) {
  std::string out(personal_learning::kind_diagnostic(key.kind));
  out += '|';
  out += personal_learning::scope_diagnostic(key.scope);
  out += '|';
  out += json_quoted(key.subject);
  out += '|';
  out += key.entity_type ? std::string(context_graph::entity_type_name(*key.entity_type)) : std::string("none");
  return out;
}

std::string value_text(const LearnedValue& value) {
  if (const std::string* text = value.text_value(); text != nullptr) return "Text(" + json_quoted(*text) + ")";
  const auto* entity = value.entity_value();
  return "Entity(" + std::string(context_graph::entity_type_name(entity->entity_type)) + "," +
         json_quoted(entity->canonical_name) + ")";
}

std::string context_text(const personal_learning::FenceIds& ids) {
  std::string out = "[";
  bool first = true;
  for (const std::string& id : ids) {
    if (!first) out += ',';
    first = false;
    out += json_quoted(id);
  }
  out += ']';
  return out;
}

std::string_view entity_row_kind(EntityType type) {
  switch (type) {
    case EntityType::Person:
      return "person";
    case EntityType::Project:
      return "project";
    case EntityType::Company:
      return "company";
    default:
      return "term";
  }
}

bool is_correction_kind(LearningKind kind) {
  return kind == LearningKind::Spelling || kind == LearningKind::Terminology || kind == LearningKind::PhrasePreference;
}

bool is_preference_kind(LearningKind kind) {
  return kind == LearningKind::FormattingPreference || kind == LearningKind::ApplicationPreference;
}

const json* string_member(const json& row, const char* name) {
  if (!row.is_object()) return nullptr;
  const auto found = row.find(name);
  return found != row.end() && found->is_string() ? &*found : nullptr;
}

// The row's "application" (when a string) names the record's application scope; otherwise the
// record must be global.
bool application_matches(const json& row, const LearningKey& key) {
  const json* application = string_member(row, "application");
  if (application == nullptr) return key.scope.is_global();
  return key.scope.application_id && *key.scope.application_id == application->get_ref<const std::string&>();
}

// A row that carries its key must carry exactly this record: the key, the value and the id.
bool carried_identity_matches(const json& row, const LearningKey& key, const LearnedMemoryRecord& record,
                              std::string_view account_id) {
  auto read = personal_learning::deserialize_key_tree(row["learningKey"]);
  if (!read || *read != key) return false;
  const auto value = row.find("learningValue");
  if (value == row.end() || *value != personal_learning::serialize_tree(record.value)) return false;
  const json* id = string_member(row, "id");
  return id != nullptr && id->get_ref<const std::string&>() == record_row_id(account_id, key, record);
}

void add_scope(json& row, const LearningKey& key) {
  if (key.scope.application_id) row["application"] = *key.scope.application_id;
}

}  // namespace

std::string row_id(std::string_view identity) { return "learning-" + hex_encode(sha256(identity)); }

std::string record_row_id(std::string_view account_id, const LearningKey& key, const LearnedMemoryRecord& record) {
  std::string identity(account_id);
  identity += '/';
  identity += key_text(key);
  identity += '/';
  identity += value_text(record.value);
  identity += '/';
  identity += context_text(record.deletion_context);
  return row_id(identity);
}

std::string legacy_row_id(std::string_view account_id, std::string_view original, const CorrectionRecord& record) {
  std::string identity(account_id);
  identity += "/legacy/";
  identity += original;
  identity += '/';
  identity += json_quoted(record.replacement);
  identity += ',' + std::to_string(record.confirmations);
  identity += ',' + std::to_string(record.contradictions);
  identity += ',' + std::to_string(record.last_observation);
  return row_id(identity);
}

std::string normalized(std::string_view text) { return personalization::normalize_key(text); }

void reconcile_display(json& snapshot, const PersonalizationState& state, std::string_view account_id) {
  json corrections = json::array();
  json learned = json::array();
  for (const auto& [key, record] : state.learning.records()) {
    const std::string id = record_row_id(account_id, key, record);
    const std::string* text = record.value.text_value();
    if (text != nullptr && is_correction_kind(key.kind)) {
      json row = {{"id", id},
                  {"original", key.subject},
                  {"replacement", *text},
                  {"learningKey", personal_learning::serialize_tree(key)},
                  {"learningValue", personal_learning::serialize_tree(record.value)}};
      add_scope(row, key);
      corrections.push_back(std::move(row));
    }
    json row = json::object();
    if (text != nullptr) {
      if (key.kind == LearningKind::Terminology) {
        row = {{"title", *text}, {"detail", "Preferred term for " + key.subject}, {"kind", "term"}};
      } else if (is_preference_kind(key.kind)) {
        row = {{"title", key.subject}, {"detail", *text}, {"kind", key.scope.is_global() ? "writing" : "application"}};
      } else {
        continue;
      }
    } else {
      const auto* entity = record.value.entity_value();
      const std::string detail = key.kind == LearningKind::Alias ? "Alias: " + key.subject
                                                                 : std::string(graph_controls::entity_type_title(entity->entity_type));
      row = {{"title", entity->canonical_name}, {"detail", detail}, {"kind", entity_row_kind(entity->entity_type)}};
    }
    row["id"] = id;
    row["learningKey"] = personal_learning::serialize_tree(key);
    row["learningValue"] = personal_learning::serialize_tree(record.value);
    add_scope(row, key);
    learned.push_back(std::move(row));
  }

  for (const auto& [original, record] : state.corrections.records()) {
    const bool shown = std::any_of(corrections.begin(), corrections.end(), [&](const json& row) {
      return !row.contains("application") && row["original"] == original && row["replacement"] == record.replacement;
    });
    if (shown) continue;
    corrections.push_back(json{
        {"id", legacy_row_id(account_id, original, record)}, {"original", original}, {"replacement", record.replacement}});
  }
  snapshot["corrections"] = std::move(corrections);
  snapshot["learned"] = std::move(learned);
}

json display_cache(const json& snapshot, std::string_view pointer) {
  json out = json::array();
  const json* member = resolve_pointer(snapshot, pointer);
  if (member == nullptr || !member->is_array()) return out;
  const std::size_t count = std::min(member->size(), kDisplayCacheLimit);
  for (std::size_t i = 0; i < count; ++i) out.push_back((*member)[i]);
  return out;
}

std::vector<LearningKey> matching_correction_keys(const json& row, const PersonalizationState& state,
                                                  std::string_view account_id) {
  std::vector<LearningKey> keys;
  const json* original = string_member(row, "original");
  if (original == nullptr) return keys;
  const std::string subject = normalized(original->get_ref<const std::string&>());
  const json* replacement = string_member(row, "replacement");
  const bool carries_key = row.contains("learningKey");
  for (const auto& [key, record] : state.learning.records()) {
    if (!application_matches(row, key) || !is_correction_kind(key.kind) || key.subject != subject) continue;
    const std::string* text = record.value.text_value();
    if (replacement != nullptr ? (text == nullptr || *text != replacement->get_ref<const std::string&>())
                               : text != nullptr) {
      continue;
    }
    if (carries_key && !carried_identity_matches(row, key, record, account_id)) continue;
    keys.push_back(key);
  }
  return keys;
}

std::vector<LearningKey> matching_learned_keys(const json& row, const PersonalizationState& state,
                                               std::string_view account_id) {
  std::vector<LearningKey> keys;
  const json* title_member = string_member(row, "title");
  if (title_member == nullptr) return keys;
  const std::string& title = title_member->get_ref<const std::string&>();
  const bool carries_key = row.contains("learningKey");
  const json* kind_member = string_member(row, "kind");
  const json* detail = string_member(row, "detail");
  for (const auto& [key, record] : state.learning.records()) {
    if (!application_matches(row, key)) continue;
    if (carries_key) {
      if (carried_identity_matches(row, key, record, account_id)) keys.push_back(key);
      continue;
    }
    if (kind_member == nullptr) continue;
    const std::string& kind = kind_member->get_ref<const std::string&>();
    const auto* entity = record.value.entity_value();
    const std::string* text = record.value.text_value();
    const std::optional<EntityType> type = entity != nullptr ? std::optional(entity->entity_type) : key.entity_type;
    const std::string& shown = entity != nullptr ? entity->canonical_name : *text;
    bool matches = false;
    if (kind == "term") {
      matches = (type == EntityType::Term || key.kind == LearningKind::Terminology) && title == shown;
    } else if (kind == "person") {
      matches = (type == EntityType::Person || key.kind == LearningKind::Spelling) && title == shown;
    } else if (kind == "project") {
      matches = type == EntityType::Project && title == shown;
    } else if (kind == "company") {
      matches = type == EntityType::Company && title == shown;
    } else if (kind == "writing" || kind == "application") {
      matches = is_preference_kind(key.kind) && normalized(title) == key.subject &&
                (detail != nullptr ? text != nullptr && *text == detail->get_ref<const std::string&>() : text == nullptr);
    }
    if (matches) keys.push_back(key);
  }
  return keys;
}

bool legacy_row_matches(const json& row, std::string_view account_id, std::string_view original,
                        const CorrectionRecord& record) {
  const json* replacement = string_member(row, "replacement");
  const json* id = string_member(row, "id");
  return replacement != nullptr && replacement->get_ref<const std::string&>() == record.replacement && id != nullptr &&
         id->get_ref<const std::string&>() == legacy_row_id(account_id, original, record);
}

Result<json> find_row(const json& snapshot, std::string_view pointer, std::optional<std::string_view> row_id) {
  const json* list = resolve_pointer(snapshot, pointer);
  if (list == nullptr || !list->is_array() || list->empty()) {
    return fail(ZuvError::invalid_input(std::string(kRowNotFound)));
  }
  for (const json& row : *list) {
    const json* id = string_member(row, "id");
    if (row_id ? id != nullptr && id->get_ref<const std::string&>() == *row_id : id == nullptr) return row;
  }
  return fail(ZuvError::invalid_input(std::string(kRowNotFound)));
}

}  // namespace zuv::app::learning_controls
