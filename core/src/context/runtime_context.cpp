#include "zuv/context/runtime_context.hpp"

#include <algorithm>

#include "zuv/base/json.hpp"
#include "zuv/base/unicode.hpp"
#include "zuv/personalization/personalization_store.hpp"

namespace zuv {
namespace {

using json::FieldSpec;
using json::Read;
using json::StructSpec;
using json::Value;

constexpr FieldSpec kEntryFields[] = {
    {"text"}, {"application_id", false}, {"language", false}, {"domain", false}, {"observed_at_ms"}};
constexpr StructSpec kEntryShape{"StoredRecentContextRecord", kEntryFields};
constexpr FieldSpec kDocumentFields[] = {{"schema_version"}, {"entries"}};
constexpr StructSpec kDocumentShape{"StoredRecentContext", kDocumentFields};

Read<void> read_optional_text(std::optional<std::string>& out, const Value& v) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  auto text = json::read_string(v);
  if (!text) return std::unexpected(std::move(text.error()));
  out = std::string(*text);
  return {};
}

Read<StoredRecentContextRecord> read_entry(const Value& v) {
  StoredRecentContextRecord record;
  auto read = json::read_struct(v, kEntryShape, [&](std::size_t field, const Value& member) -> Read<void> {
    switch (field) {
      case 0: return json::read_into(record.text, member);
      case 1: return read_optional_text(record.application_id, member);
      case 2: return read_optional_text(record.language, member);
      case 3: return read_optional_text(record.domain, member);
      default: return json::read_into(record.observed_at_ms, member);
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return record;
}

void write_optional(json::Writer<SecretString>& w, const std::optional<std::string>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

// Trimmed; absent when nothing is left.
std::optional<std::string> label(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The recorded form of a final text: trimmed, then cut to 1000 characters.
std::string_view record_text(std::string_view text) {
  return first_characters(trim_white_space(text), kMaxRecentRecordChars);
}

template <class T>
void keep_newest(std::vector<T>& records) {
  if (records.size() > kMaxRecentRecords) {
    records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(kMaxRecentRecords));
  }
}

}  // namespace

std::string_view first_characters(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < max_chars && i < text.size(); ++count) (void)decode_next(text, i);
  return text.substr(0, i);
}

RuntimeContextPaths RuntimeContextPaths::in(const std::filesystem::path& runtime_dir) {
  return {runtime_dir / personalization::kPersonalizationFileName, runtime_dir / context_graph::kGraphFileName,
          runtime_dir / kRecentContextFileName};
}

void RecentContextBuffer::record_final(std::string_view text, std::optional<std::string_view> application_id,
                                       std::optional<std::string_view> language,
                                       std::optional<std::string_view> domain, std::uint64_t observed_at_ms) {
  const std::string_view kept = record_text(text);
  if (kept.empty()) return;
  records_.push_back(
      RecentContextRecord{std::string(kept), label(application_id), label(language), label(domain), observed_at_ms});
  keep_newest(records_);
}

Result<StoredRecentContext> decode_recent_context(std::string_view plaintext) {
  const auto decode_failed = [](const json::ReadError& error) {
    return ZuvError::state(fill_message(kRecentContextDecodeFailed, error.text()));
  };
  auto tree = json::parse(plaintext);
  if (!tree) return fail(decode_failed(tree.error()));
  StoredRecentContext stored;
  auto read = json::read_struct(*tree, kDocumentShape, [&](std::size_t field, const Value& member) -> Read<void> {
    if (field == 0) return json::read_into(stored.schema_version, member);
    auto entries = json::read_sequence(member, read_entry);
    if (!entries) return std::unexpected(std::move(entries.error()));
    stored.entries = std::move(*entries);
    return {};
  });
  if (!read) return fail(decode_failed(read.error()));
  if (stored.schema_version != kRecentContextSchemaVersion) {
    return fail(ZuvError::state(fill_message(kRecentContextUnsupportedVersion, std::to_string(stored.schema_version))));
  }
  return stored;
}

SecretString encode_recent_context(const StoredRecentContext& stored) {
  SecretString out;
  json::Writer<SecretString> w(out);
  w.begin_object().key("schema_version").number(static_cast<std::uint64_t>(stored.schema_version));
  w.key("entries").begin_array();
  for (const auto& entry : stored.entries) {
    w.begin_object().key("text").string(entry.text);
    w.key("application_id");
    write_optional(w, entry.application_id);
    w.key("language");
    write_optional(w, entry.language);
    w.key("domain");
    write_optional(w, entry.domain);
    w.key("observed_at_ms").number(entry.observed_at_ms).end_object();
  }
  w.end_array().end_object();
  return out;
}

LiveRuntimeContext LiveRuntimeContext::without_personalization(const RuntimeContextPaths& paths) {
  LiveRuntimeContext context;
  context.graph_path = paths.context_graph;
  context.recent_context_path = paths.recent_context;
  return context;
}

Result<LiveRuntimeContext> LiveRuntimeContext::from_stores(const RuntimeContextPaths& paths,
                                                           personalization::PersonalizationState state,
                                                           context_graph::ContextGraph graph, std::uint64_t now_ms) {
  auto projected = state.apply_learning_to_context_graph(graph, now_ms);
  if (!projected) return fail(std::move(projected.error()));
  LiveRuntimeContext context;
  context.graph = std::move(*projected);
  context.graph_path = paths.context_graph;
  context.recent_context_path = paths.recent_context;
  context.lexicon = state.runtime_lexicon(now_ms).entries();
  context.personalization = std::move(state);
  return context;
}

void LiveRuntimeContext::restore_recent(StoredRecentContext stored, std::uint64_t now_ms) {
  std::erase_if(stored.entries, [now_ms](const StoredRecentContextRecord& entry) {
    const std::uint64_t age = now_ms > entry.observed_at_ms ? now_ms - entry.observed_at_ms : 0;
    return age > kRecentContextMaxAgeMs;
  });
  keep_newest(stored.entries);
  stored_recent = std::move(stored);
  recent = RecentContextBuffer{};
  for (const auto& entry : stored_recent.entries) {
    recent.record_final(entry.text, entry.application_id, entry.language, entry.domain, entry.observed_at_ms);
  }
}

void LiveRuntimeContext::record_final(std::string_view text, const FocusedApplication& application,
                                      std::optional<std::string_view> language,
                                      std::optional<std::string_view> domain, std::uint64_t now_ms) {
  if (!record_finals) return;
  const std::string_view kept = record_text(text);
  if (kept.empty()) return;
  const std::optional<std::string_view> application_id =
      application.bundle_id ? std::optional<std::string_view>(*application.bundle_id) : std::nullopt;
  recent.record_final(kept, application_id, language, domain, now_ms);
  stored_recent.entries.push_back(
      StoredRecentContextRecord{std::string(kept), label(application_id), label(language), label(domain), now_ms});
  keep_newest(stored_recent.entries);
}

}  // namespace zuv
