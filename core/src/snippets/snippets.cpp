#include "zuv/snippets/snippets.hpp"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "zuv/base/unicode.hpp"
#include "zuv/context_graph/context_graph.hpp"
#include "zuv/store/privacy_delete.hpp"

namespace zuv {
namespace {

bool is_sentence_mark(char32_t c) {
  switch (c) {
    case U'!':
    case U'.':
    case U'?':
    case U'\u0964':  // devanagari danda
    case U'\u0965':  // devanagari double danda
    case U'\u2026':  // horizontal ellipsis
    case U'\u3002':  // ideographic full stop
    case U'\uFF01':  // fullwidth exclamation mark
    case U'\uFF1F':  // fullwidth question mark
      return true;
    default: return false;
  }
}

// The text without its last character when that is a sentence mark, and without the white
// space this leaves at the end; none when the text does not end in a mark.
std::optional<std::string_view> drop_final_mark(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t cursor = start;
  const std::optional<char32_t> last = decode_next(text, cursor);
  if (!last || cursor != text.size() || !is_sentence_mark(*last)) return std::nullopt;
  return trim_end(text.substr(0, start));
}

// The first three fields of the precedence tuple: what resolve ranks equal triggers by.
auto resolve_rank(const SnippetRecord& r) { return std::tie(r.revision, r.updated_at_ms, r.device_id); }

// The merge's precedence: revision, time, device id, then a tombstone above a live record.
auto precedence(const SnippetRecord& r) { return std::tie(r.revision, r.updated_at_ms, r.device_id, r.deleted); }

ZuvError limit_error(std::string_view message, std::size_t limit) {
  return ZuvError::invalid_input(snippet_message(message, std::to_string(limit)));
}

// ---- reading the document ----

constexpr json::FieldSpec kRecordFields[] = {{"id"},           {"trigger"},   {"expansion"},
                                             {"revision"},     {"updated_at_ms"}, {"device_id"},
                                             {"deleted", false}, {"privacy_context", false}};
constexpr json::StructSpec kRecordSpec{"SnippetRecord", kRecordFields};

constexpr json::FieldSpec kStateFields[] = {
    {"schema_version"}, {"version"}, {"records"}, {"deletion_fences", false}};
constexpr json::StructSpec kStateSpec{"SnippetState", kStateFields};

json::Read<void> read_text(std::string& out, const json::Value& v) {
  auto text = json::read_string(v);
  if (!text) return std::unexpected(std::move(text.error()));
  out.assign(*text);
  return {};
}

template <class T>
json::Read<void> read_number(T& out, const json::Value& v) {
  auto n = json::read_integer<T>(v);
  if (!n) return std::unexpected(std::move(n.error()));
  out = *n;
  return {};
}

json::Read<SnippetRecord> read_record(const json::Value& value) {
  SnippetRecord record;
  auto read = json::read_struct(value, kRecordSpec, [&record](std::size_t i, const json::Value& v) -> json::Read<void> {
    switch (i) {
      case 0: return read_text(record.id, v);
      case 1: return read_text(record.trigger, v);
      case 2: return read_text(record.expansion, v);
      case 3: return read_number(record.revision, v);
      case 4: return read_number(record.updated_at_ms, v);
      case 5: return read_text(record.device_id, v);
      case 6: {
        auto b = json::read_bool(v);
        if (!b) return std::unexpected(std::move(b.error()));
        record.deleted = *b;
        return {};
      }
      default: {
        auto ids = json::read_sequence(v, [](const json::Value& item) -> json::Read<std::string> {
          auto text = json::read_string(item);
          if (!text) return std::unexpected(std::move(text.error()));
          return std::string(*text);
        });
        if (!ids) return std::unexpected(std::move(ids.error()));
        record.privacy_context = DeletionFences::FenceIds(ids->begin(), ids->end());
        return {};
      }
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return record;
}

json::Read<SnippetState::Records> read_records(const json::Value& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "a map"));
  SnippetState::Records records;
  for (const json::Member& member : value.members()) {
    auto record = read_record(member.value);
    if (!record) return std::unexpected(std::move(record.error()));
    records.insert_or_assign(member.key, std::move(*record));
  }
  return records;
}

nlohmann::json fences_value(const DeletionFences& fences) {
  nlohmann::json events = nlohmann::json::object();
  for (const auto& [selector, ids] : fences.events()) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& id : ids) list.push_back(id);
    events[selector] = std::move(list);
  }
  return nlohmann::json{{"events", std::move(events)}};
}

}  // namespace

std::string snippet_message(std::string_view message, std::string_view value) {
  std::string out(message);
  if (const auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// ---- rules ----

std::string normalize_trigger(std::string_view text) { return to_lower_ascii(context_graph::collapse_whitespace(text)); }

Result<std::string> clean_trigger(std::string_view trigger) {
  std::string cleaned = context_graph::collapse_whitespace(trigger);
  if (cleaned.empty() || cleaned.size() > kSnippetTriggerMaxBytes) {
    return fail(limit_error(kSnippetTriggerInvalid, kSnippetTriggerMaxBytes));
  }
  return cleaned;
}

Result<std::string> clean_expansion(std::string_view expansion) {
  if (expansion.empty() || expansion.size() > kSnippetExpansionMaxBytes) {
    return fail(limit_error(kSnippetExpansionInvalid, kSnippetExpansionMaxBytes));
  }
  return std::string(expansion);
}

Result<void> validate_identifier(std::string_view identifier, std::string_view label) {
  const std::string_view trimmed = trim_white_space(identifier);
  if (trimmed.empty() || trimmed.size() > kSnippetIdentifierMaxBytes) {
    return fail(ZuvError::invalid_input(snippet_message(kSnippetIdentifierInvalid, label)));
  }
  return {};
}

Result<void> validate_state(const SnippetState& state) {
  if (state.schema_version != kSnippetSchemaVersion || state.records.size() > kSnippetRecordsMax) {
    return fail(ZuvError::state(std::string(kSnippetStateSchemaOrSize)));
  }
  for (const auto& [key, record] : state.records) {
    if (key != record.id) return fail(ZuvError::state(std::string(kSnippetMismatchedIdentifiers)));
    if (auto valid = validate_identifier(record.id, kSnippetIdLabel); !valid) return valid;
    if (auto valid = validate_identifier(record.device_id, kSnippetDeviceIdLabel); !valid) return valid;
    if (record.revision == 0 || record.updated_at_ms == 0) {
      return fail(ZuvError::state(std::string(kSnippetInvalidRevision)));
    }
    if (auto trigger = clean_trigger(record.trigger); !trigger) return fail(std::move(trigger.error()));
    if (record.expansion.empty() || record.expansion.size() > kSnippetExpansionMaxBytes) {
      return fail(limit_error(kSnippetExpansionInvalid, kSnippetExpansionMaxBytes));
    }
  }
  return {};
}

std::string snippet_selector(std::string_view id) { return std::string(id); }

std::vector<std::string> snippet_selectors(std::string_view id) {
  return {snippet_selector(id), std::string(kSnippetAllSelector)};
}

// ---- reads ----

const SnippetRecord* SnippetState::get(std::string_view id) const {
  const auto it = records.find(id);
  if (it == records.end() || it->second.deleted) return nullptr;
  return &it->second;
}

std::vector<const SnippetRecord*> SnippetState::active() const {
  std::vector<std::pair<std::string, const SnippetRecord*>> keyed;
  for (const auto& [key, record] : records) {
    if (!record.deleted) keyed.emplace_back(to_lower_ascii(record.trigger), &record);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second->id < b.second->id;
  });
  std::vector<const SnippetRecord*> out;
  out.reserve(keyed.size());
  for (const auto& entry : keyed) out.push_back(entry.second);
  return out;
}

const std::string* SnippetState::resolve(std::string_view utterance) const {
  const std::string normalized = normalize_trigger(utterance);
  if (normalized.empty()) return nullptr;
  // Normalised once per call, in key order; nothing outlives the call.
  std::vector<std::pair<std::string, const SnippetRecord*>> triggers;
  for (const auto& [key, record] : records) {
    if (!record.deleted) triggers.emplace_back(normalize_trigger(record.trigger), &record);
  }
  std::string_view candidate = normalized;
  while (true) {
    const SnippetRecord* winner = nullptr;
    for (const auto& [trigger, record] : triggers) {
      if (trigger != candidate) continue;
      // >=: of records equal in all three, the later key (met later) wins.
      if (winner == nullptr || resolve_rank(*record) >= resolve_rank(*winner)) winner = record;
    }
    if (winner != nullptr) return &winner->expansion;
    const std::optional<std::string_view> shorter = drop_final_mark(candidate);
    if (!shorter || shorter->empty()) return nullptr;
    candidate = *shorter;
  }
}

// ---- fences ----

void SnippetState::enforce_privacy() {
  std::erase_if(records, [this](const auto& entry) {
    return !deletion_fences.survives(snippet_selectors(entry.first), entry.second.privacy_context);
  });
}

Result<void> SnippetState::validate_privacy_ids() const {
  for (const auto& [key, record] : records) {
    if (!canonical_uuid(key)) return fail(ZuvError::state(std::string(kSnippetLegacyIdentity)));
  }
  return {};
}

Result<bool> SnippetState::migrate_privacy_tombstones() {
  bool issued = false;
  for (const auto& [key, record] : records) {
    if (!record.deleted) continue;
    if (!canonical_uuid(key)) return fail(ZuvError::state(std::string(kSnippetLegacyIdentity)));
    const std::string selector = snippet_selector(key);
    if (deletion_fences.context({std::string_view(selector)}).empty()) {
      deletion_fences.remove(selector);
      issued = true;
    }
  }
  return issued;
}

// ---- merge ----

namespace {

void resolve_trigger_collisions(SnippetState& state) {
  std::map<std::string, SnippetRecord*> winners;
  std::vector<std::pair<std::string, SnippetRecord*>> active;
  for (auto& [key, record] : state.records) {
    if (record.deleted) continue;
    std::string trigger = normalize_trigger(record.trigger);
    auto [it, inserted] = winners.try_emplace(trigger, &record);
    // Strictly higher only: on a full tie the earlier key stays active.
    if (!inserted && precedence(record) > precedence(*it->second)) it->second = &record;
    active.emplace_back(std::move(trigger), &record);
  }
  for (auto& [trigger, record] : active) {
    if (winners.at(trigger) != record) record->deleted = true;
  }
}

}  // namespace

Result<bool> SnippetState::merge(const SnippetState& remote) {
  if (auto valid = validate_state(remote); !valid) return fail(std::move(valid.error()));
  if (deletion_fences.privacy()) {
    if (auto ids = remote.validate_privacy_ids(); !ids) return fail(std::move(ids.error()));
  }
  const SnippetState before = *this;

  deletion_fences.merge(remote.deletion_fences);
  enforce_privacy();

  // The remote records under the united fences and this device's projection: a copy that a
  // fence issued here covers is not taken back in.
  SnippetState incoming = remote;
  incoming.deletion_fences = deletion_fences;
  incoming.enforce_privacy();

  for (auto& [key, record] : incoming.records) {
    if (!deletion_fences.survives(snippet_selectors(key), record.privacy_context)) continue;
    const auto local = records.find(key);
    if (local == records.end()) {
      records.emplace(key, record);
    } else if (precedence(record) > precedence(local->second)) {
      local->second = record;
    }
  }
  version = std::max(version, remote.version);
  resolve_trigger_collisions(*this);
  return !(*this == before);
}

// ---- the document ----

json::Read<SnippetState> read_snippet_document(const json::Value& value) {
  SnippetState state;
  auto read = json::read_struct(value, kStateSpec, [&state](std::size_t i, const json::Value& v) -> json::Read<void> {
    switch (i) {
      case 0: return read_number(state.schema_version, v);
      case 1: return read_number(state.version, v);
      case 2: {
        auto records = read_records(v);
        if (!records) return std::unexpected(std::move(records.error()));
        state.records = std::move(*records);
        return {};
      }
      default: {
        auto fences = read_deletion_fences(v);
        if (!fences) return std::unexpected(std::move(fences.error()));
        state.deletion_fences = std::move(*fences);
        return {};
      }
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return state;
}

nlohmann::json snippet_document_value(const SnippetState& state) {
  nlohmann::json records = nlohmann::json::object();
  for (const auto& [key, r] : state.records) {
    nlohmann::json context = nlohmann::json::array();
    for (const std::string& id : r.privacy_context) context.push_back(id);
    records[key] = nlohmann::json{{"id", r.id},
                                  {"trigger", r.trigger},
                                  {"expansion", r.expansion},
                                  {"revision", r.revision},
                                  {"updated_at_ms", r.updated_at_ms},
                                  {"device_id", r.device_id},
                                  {"deleted", r.deleted},
                                  {"privacy_context", std::move(context)}};
  }
  return nlohmann::json{{"schema_version", state.schema_version},
                        {"version", state.version},
                        {"records", std::move(records)},
                        {"deletion_fences", fences_value(state.deletion_fences)}};
}

void write_snippet_document(json::Writer<SecretString>& w, const SnippetState& state) {
  w.begin_object();
  w.key("schema_version").number(static_cast<std::uint64_t>(state.schema_version));
  w.key("version").number(state.version);
  w.key("records").begin_object();
  for (const auto& [key, r] : state.records) {
    w.key(key).begin_object();
    w.key("id").string(r.id);
    w.key("trigger").string(r.trigger);
    w.key("expansion").string(r.expansion);
    w.key("revision").number(r.revision);
    w.key("updated_at_ms").number(r.updated_at_ms);
    w.key("device_id").string(r.device_id);
    w.key("deleted").boolean(r.deleted);
    w.key("privacy_context").begin_array();
    for (const std::string& id : r.privacy_context) w.string(id);
    w.end_array();
    w.end_object();
  }
  w.end_object();
  w.key("deletion_fences");
  write_deletion_fences(w, state.deletion_fences);
  w.end_object();
}

// ---- the sync object ----

Result<SyncEnvelope> encrypt_snippets_for_sync(const SnippetState& state, std::string_view device_id,
                                               std::span<const std::uint8_t, kSyncKeySize> sync_key) {
  if (auto valid = validate_state(state); !valid) return fail(std::move(valid.error()));
  SecretString payload;
  json::Writer<SecretString> writer(payload);
  write_snippet_document(writer, state);
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
  return encrypt_sync_object(kSnippetSyncObjectId, kSnippetSyncObjectType, std::max<std::uint64_t>(state.version, 1),
                             device_id, bytes, sync_key);
}

Result<SnippetState> decrypt_snippets_from_sync(const SyncEnvelope& envelope,
                                                std::span<const std::uint8_t, kSyncKeySize> sync_key) {
  if (envelope.object_id != kSnippetSyncObjectId || envelope.object_type != kSnippetSyncObjectType) {
    return fail(ZuvError::invalid_input(std::string(kSnippetNotSnapshot)));
  }
  auto plaintext = decrypt_sync_object(envelope, sync_key);
  if (!plaintext) return fail(std::move(plaintext.error()));
  const std::string_view text(reinterpret_cast<const char*>(plaintext->data()), plaintext->size());
  auto tree = json::parse(text);
  if (!tree) return fail(ZuvError::state(snippet_message(kSnippetSyncDecodeFailed, tree.error().text())));
  auto state = read_snippet_document(*tree);
  if (!state) return fail(ZuvError::state(snippet_message(kSnippetSyncDecodeFailed, state.error().text())));
  if (auto valid = validate_state(*state); !valid) return fail(std::move(valid.error()));
  return std::move(*state);
}

}  // namespace zuv
