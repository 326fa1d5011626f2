// Everything personal one dictation needs from the signed-in account's stores, loaded at its
// start and dropped at its end: the personalisation state, the context graph with the active
// learning projected in, the runtime lexicon and the dictations of the last 15 minutes.
//
// The recent dictations live in the encrypted account file "recent-context.state":
//
//   {"schema_version":1,"entries":[{"text":"…","application_id":"…"|null,"language":"…"|null,
//    "domain":"…"|null,"observed_at_ms":n},…]}
//
// compact, keys in this order, oldest entry first. Readers also take an object as the array of
// its values in that order, refuse a repeated key, skip unknown ones, and accept nothing but
// white space after the document. A file that decrypts but does not decode is deleted; one that
// does not decrypt is kept (a key problem must never destroy data). Either way the dictation
// starts without recent context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zuv/base/error.hpp"
#include "zuv/base/secret.hpp"
#include "zuv/context/application_context.hpp"
#include "zuv/context/context.hpp"
#include "zuv/context_graph/context_graph.hpp"
#include "zuv/context_graph/graph_store.hpp"
#include "zuv/personalization/personalization_store.hpp"
#include "zuv/speech/settings.hpp"
#include "zuv/store/key_store.hpp"
#include "zuv/store/storage.hpp"

namespace zuv {

inline constexpr std::string_view kRecentContextFileName = "recent-context.state";
inline constexpr std::uint16_t kRecentContextSchemaVersion = 1;
// Records older than this are dropped when a context is loaded (15 minutes).
inline constexpr std::uint64_t kRecentContextMaxAgeMs = 900'000;
inline constexpr std::size_t kMaxRecentRecords = 24;
// A recorded final text keeps at most this many characters (scalar values).
inline constexpr std::size_t kMaxRecentRecordChars = 1000;

// State errors; "{}" holds the reader's text or the version number.
inline constexpr std::string_view kRecentContextDecodeFailed = "recent context decode failed: {}";
inline constexpr std::string_view kRecentContextUnsupportedVersion = "unsupported recent context schema version: {}";

// The longest prefix of `text` with at most `max_chars` scalar values (an ill-formed sequence
// counts as one).
std::string_view first_characters(std::string_view text, std::size_t max_chars);

// The three context files of one account.
struct RuntimeContextPaths {
  std::filesystem::path personalization;
  std::filesystem::path context_graph;
  std::filesystem::path recent_context;

  // runtime_dir joined with "personalization.state", "context-graph.state" and
  // "recent-context.state".
  static RuntimeContextPaths in(const std::filesystem::path& runtime_dir);
  friend bool operator==(const RuntimeContextPaths&, const RuntimeContextPaths&) = default;
};

struct RecentContextRecord {
  std::string text;
  std::optional<std::string> application_id;
  std::optional<std::string> language;
  std::optional<std::string> domain;
  std::uint64_t observed_at_ms = 0;

  friend bool operator==(const RecentContextRecord&, const RecentContextRecord&) = default;
};

// The recent dictations the assembler reads, oldest first, at most 24.
class RecentContextBuffer {
 public:
  // The text trimmed and cut to 1000 characters (nothing recorded when that is empty); the
  // three labels trimmed, empty ones absent; the oldest records beyond 24 dropped.
  void record_final(std::string_view text, std::optional<std::string_view> application_id,
                    std::optional<std::string_view> language, std::optional<std::string_view> domain,
                    std::uint64_t observed_at_ms);

  const std::vector<RecentContextRecord>& records() const { return records_; }

  friend bool operator==(const RecentContextBuffer&, const RecentContextBuffer&) = default;

 private:
  std::vector<RecentContextRecord> records_;
};

struct StoredRecentContextRecord {
  std::string text;
  std::optional<std::string> application_id;
  std::optional<std::string> language;
  std::optional<std::string> domain;
  std::uint64_t observed_at_ms = 0;

  friend bool operator==(const StoredRecentContextRecord&, const StoredRecentContextRecord&) = default;
};

// What "recent-context.state" holds, oldest first.
struct StoredRecentContext {
  std::uint16_t schema_version = kRecentContextSchemaVersion;
  std::vector<StoredRecentContextRecord> entries;

  friend bool operator==(const StoredRecentContext&, const StoredRecentContext&) = default;
};

// Reads the decrypted file. Bad JSON, a missing required key or a repeated one is State
// kRecentContextDecodeFailed; a schema version other than 1 is kRecentContextUnsupportedVersion.
Result<StoredRecentContext> decode_recent_context(std::string_view plaintext);
// The compact document above; the plaintext is wiped when dropped (it is what the user said).
SecretString encode_recent_context(const StoredRecentContext& stored);

struct LiveRuntimeContext {
  context_graph::ContextGraph graph;
  RecentContextBuffer recent;
  StoredRecentContext stored_recent;
  std::filesystem::path graph_path;
  std::filesystem::path recent_context_path;
  personalization::PersonalizationState personalization;
  personalization::PersonalLexicon::Entries lexicon;
  // False for a context without personalisation: then nothing is recorded or saved.
  bool record_finals = false;

  // Loads, in order: the personalisation state (default without a file), the graph (empty,
  // schema 1 revision 1, without a file), the learning projected into the graph at `now_ms`,
  // the runtime lexicon, then the recent dictations (see the file comment), keeping the newest
  // 24 of those at most 15 minutes old (a future record counts as new). A personalisation,
  // graph or projection failure fails the load; the recent file never does.
  template <LocalKeyStore K = SystemLocalKeyStore>
  static Result<LiveRuntimeContext> load(const RuntimeContextPaths& paths, std::uint64_t now_ms, K key_store = K{});

  // Nothing personal and recording off; touches no file.
  static LiveRuntimeContext without_personalization(const RuntimeContextPaths& paths);

  // Records a delivered dictation in both lists (the application's bundle identifier as its
  // application id); nothing while recording is off or when the trimmed text is empty.
  void record_final(std::string_view text, const FocusedApplication& application,
                    std::optional<std::string_view> language, std::optional<std::string_view> domain,
                    std::uint64_t now_ms);

  // Saves the stored list, encrypted and atomically; success without writing while recording
  // is off. The store's failure is returned as it reports it; the previous file stays.
  template <LocalKeyStore K = SystemLocalKeyStore>
  Result<void> persist_recent_context(K key_store = K{}) const;

  // The dictation's snapshot: assembly, then the writing-preference policy with the settings'
  // adaptation flag at the same time. Never fails.
  ContextSnapshot assemble_with_settings(const FocusedApplication& application,
                                         const std::optional<std::string>& surrounding_text,
                                         const ZuvSettings& settings, const std::optional<std::string>& language,
                                         const std::optional<CompositionContext>& composition,
                                         std::uint64_t now_ms) const;

  // The memories the text stages consult.
  const CorrectionMemoryView& correction_memory() const { return personalization.corrections; }
  const PersonalLearningMemoryView& learning_memory() const { return personalization.learning; }

 private:
  // The steps after the stores were read: projection and lexicon.
  static Result<LiveRuntimeContext> from_stores(const RuntimeContextPaths& paths,
                                                personalization::PersonalizationState state,
                                                context_graph::ContextGraph graph, std::uint64_t now_ms);
  // Keeps the fresh stored records and rebuilds the buffer from them.
  void restore_recent(StoredRecentContext stored, std::uint64_t now_ms);
};

template <LocalKeyStore K>
Result<LiveRuntimeContext> LiveRuntimeContext::load(const RuntimeContextPaths& paths, std::uint64_t now_ms,
                                                    K key_store) {
  auto state = personalization::PersonalizationStore<K>(paths.personalization, key_store).load_or_default();
  if (!state) return fail(std::move(state.error()));
  auto graph = context_graph::ContextGraphStore<K>(paths.context_graph, key_store).load();
  if (!graph) return fail(std::move(graph.error()));
  auto context = from_stores(paths, std::move(*state), std::move(*graph).value_or(context_graph::ContextGraph{}),
                             now_ms);
  if (!context) return context;

  const EncryptedFileStore<K> recent_file(paths.recent_context, key_store);
  auto exists = recent_file.exists();
  if (exists && *exists) {
    // A file that cannot be read or decrypted stays for a later dictation with a working key.
    if (auto plaintext = recent_file.load()) {
      auto stored = decode_recent_context(
          std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
      if (stored) {
        context->restore_recent(std::move(*stored), now_ms);
      } else {
        (void)recent_file.remove();
      }
    }
  }
  context->record_finals = true;
  return context;
}

template <LocalKeyStore K>
Result<void> LiveRuntimeContext::persist_recent_context(K key_store) const {
  if (!record_finals) return {};
  const SecretString text = encode_recent_context(stored_recent);
  return EncryptedFileStore<K>(recent_context_path, std::move(key_store))
      .save(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace zuv
