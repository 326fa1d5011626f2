#include "zuv/snippets/snippet_store.hpp"

#include <algorithm>
#include <limits>
#include <memory>

#include "zuv/base/json.hpp"
#include "zuv/base/random.hpp"
#include "zuv/store/privacy_delete.hpp"

namespace zuv::detail {
namespace {

constexpr std::string_view kLocalPrivacyMember = "_local_privacy";

std::uint64_t saturating_increment(std::uint64_t n) {
  return n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1;
}

ZuvError invalid(std::string_view message) { return ZuvError::invalid_input(std::string(message)); }

Result<void> check_identity(const SnippetState& state, std::string_view id, std::string_view device_id) {
  if (auto valid = validate_identifier(id, kSnippetIdLabel); !valid) return valid;
  // With a projection installed every id must be a selector of the snippet domain.
  if (state.deletion_fences.privacy() && !canonical_uuid(id)) return fail(invalid(kSnippetInvalidIdentity));
  return validate_identifier(device_id, kSnippetDeviceIdLabel);
}

}  // namespace

Result<SnippetState> decode_snippet_file(std::string_view plaintext) {
  auto tree = json::parse(plaintext);
  if (!tree) return fail(ZuvError::state(snippet_message(kSnippetDecodeFailed, tree.error().text())));
  auto state = read_snippet_document(*tree);
  if (!state) return fail(ZuvError::state(snippet_message(kSnippetDecodeFailed, state.error().text())));

  // The document parsed, so the same tree serves as the generic reading of the plaintext.
  // Only an object can carry "_local_privacy"; the array form has no projection.
  std::optional<LocalFenceProjection> projection;
  const json::Value* member = tree->is_object() ? tree->find(kLocalPrivacyMember) : nullptr;
  if (member != nullptr && !member->is_null()) {
    nlohmann::json dom = member->to_dom();
    auto read = LocalFenceProjection::read(dom);
    json::wipe_dom(dom);
    if (!read) return fail(ZuvError::state(std::string(kSnippetPrivacyMetadataInvalid)));
    projection = std::move(**read);
  }
  const bool has_projection = projection.has_value();
  state->deletion_fences.restore_privacy(std::move(projection));
  if (has_projection) {
    if (auto ids = state->validate_privacy_ids(); !ids) return fail(std::move(ids.error()));
  }
  state->enforce_privacy();
  if (auto valid = validate_state(*state); !valid) return fail(std::move(valid.error()));
  return std::move(*state);
}

Result<SecretString> encode_snippet_file(const SnippetState& state) {
  if (auto valid = validate_state(state); !valid) return fail(std::move(valid.error()));
  nlohmann::json document = snippet_document_value(state);
  const auto& privacy = state.deletion_fences.privacy();
  document[std::string(kLocalPrivacyMember)] = privacy ? privacy->write() : nlohmann::json(nullptr);
  SecretString out;
  json::Writer<SecretString>(out).dom(document);
  json::wipe_dom(document);
  return out;
}

Result<bool> upsert_snippet(SnippetState& state, std::string_view id, std::string_view trigger,
                            std::string_view expansion, std::string_view device_id, std::uint64_t now_ms) {
  if (auto valid = check_identity(state, id, device_id); !valid) return fail(std::move(valid.error()));
  auto cleaned_trigger = clean_trigger(trigger);
  if (!cleaned_trigger) return fail(std::move(cleaned_trigger.error()));
  auto cleaned_expansion = clean_expansion(expansion);
  if (!cleaned_expansion) return fail(std::move(cleaned_expansion.error()));
  if (now_ms == 0) return fail(invalid(kSnippetUpdateNeedsTime));

  const std::string normalized = normalize_trigger(*cleaned_trigger);
  std::size_t active = 0;
  for (const auto& [key, record] : state.records) {
    if (record.deleted) continue;
    ++active;
    if (key != id && normalize_trigger(record.trigger) == normalized) return fail(invalid(kSnippetTriggerTaken));
  }
  const auto stored = state.records.find(id);
  if (active >= kSnippetActiveMax && stored == state.records.end()) {
    return fail(ZuvError::invalid_input(snippet_message(kSnippetLimitReached, std::to_string(kSnippetActiveMax))));
  }

  SnippetRecord record{
      .id = std::string(id),
      .trigger = std::move(*cleaned_trigger),
      .expansion = std::move(*cleaned_expansion),
      .revision = stored == state.records.end() ? 1 : saturating_increment(stored->second.revision),
      .updated_at_ms = now_ms,
      .device_id = std::string(device_id),
      .deleted = false,
      .privacy_context = state.deletion_fences.context(snippet_selectors(id)),
  };
  if (stored != state.records.end() && stored->second == record) return false;
  state.records.insert_or_assign(std::string(id), std::move(record));
  state.version = saturating_increment(state.version);
  return true;
}

Result<bool> delete_snippet(SnippetState& state, std::string_view id, std::string_view device_id,
                            std::uint64_t now_ms) {
  if (auto valid = check_identity(state, id, device_id); !valid) return fail(std::move(valid.error()));
  if (now_ms == 0) return fail(invalid(kSnippetDeletionNeedsTime));
  const auto stored = state.records.find(id);
  if (stored == state.records.end() || stored->second.deleted) return false;
  // The tombstone keeps its old privacy context, so this fence removes it at the next load and
  // then keeps the snippet deleted here and on every device the fence reaches.
  state.deletion_fences.remove(snippet_selector(id));
  SnippetRecord& record = stored->second;
  record.revision = saturating_increment(record.revision);
  record.updated_at_ms = now_ms;
  record.device_id = std::string(device_id);
  record.deleted = true;
  state.version = saturating_increment(state.version);
  return true;
}

std::string new_snippet_id() {
  std::string id = new_uuid_v4();
  std::erase(id, '-');
  return id;
}

}  // namespace zuv::detail
