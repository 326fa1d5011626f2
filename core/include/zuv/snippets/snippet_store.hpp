// The account's snippets on disk and the one way a user's edit reaches them.
//
// "snippets.state" is an encrypted state file holding the snippet document as a generic JSON
// value (members sorted) with the member "_local_privacy": the installed privacy projection
// or null. The file has no lock of its own: every load-change-save runs under the application
// state lock, and nothing here is cached between uses.
//
// Deleting a snippet issues a fence under its id that its tombstone does not know, so the next
// load drops the tombstone and only the fence remains; loading never writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "zuv/base/error.hpp"
#include "zuv/base/secret.hpp"
#include "zuv/snippets/snippets.hpp"
#include "zuv/store/key_store.hpp"
#include "zuv/store/storage.hpp"

namespace zuv {

namespace detail {
// The plaintext of the file read back: the document, the projection from "_local_privacy"
// (absent or null: none), the UUID check with a projection, enforce_privacy, validate_state.
Result<SnippetState> decode_snippet_file(std::string_view plaintext);
// The validated state as the file's plaintext.
Result<SecretString> encode_snippet_file(const SnippetState& state);

// The editing steps on a state in memory (everything but the save). Each checks its input
// before changing anything and returns whether it changed the state.
Result<bool> upsert_snippet(SnippetState& state, std::string_view id, std::string_view trigger,
                            std::string_view expansion, std::string_view device_id, std::uint64_t now_ms);
Result<bool> delete_snippet(SnippetState& state, std::string_view id, std::string_view device_id,
                            std::uint64_t now_ms);
// A new snippet identifier: a random UUID v4 as 32 lower-case hex digits without hyphens.
std::string new_snippet_id();
}  // namespace detail

template <LocalKeyStore K = SystemLocalKeyStore>
class SnippetStore {
 public:
  explicit SnippetStore(std::filesystem::path path, K key_store = K{})
      : path_(std::move(path)), key_store_(std::move(key_store)) {}

  const std::filesystem::path& path() const { return path_; }

  // The stored state, or the default state when there is no file (the key store is then not
  // asked). Key-store, read and decryption errors come back unchanged; a document the reader
  // refuses is State "snippet state decode failed: {}", a bad "_local_privacy" State "invalid
  // snippet privacy metadata". Records a newer fence covers are left out, but stay in the file
  // until the next save.
  Result<SnippetState> load_or_default() const {
    auto exists = EncryptedFileStore<K>(path_, key_store_).exists();
    if (!exists) return fail(std::move(exists.error()));
    if (!*exists) return SnippetState{};
    auto key = key_store_.load_or_create_key();
    if (!key) return fail(std::move(key.error()));
    auto plaintext = read_decrypt(path_, *key);
    if (!plaintext) return fail(std::move(plaintext.error()));
    return detail::decode_snippet_file(
        std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
  }

  // Validates the state and replaces the file atomically; nothing is written when validation
  // fails, and a failed write leaves the previous file.
  Result<void> save(const SnippetState& state) const {
    auto plaintext = detail::encode_snippet_file(state);
    if (!plaintext) return fail(std::move(plaintext.error()));
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(plaintext->data()), plaintext->size());
    return EncryptedFileStore<K>(path_, key_store_).save(bytes);
  }

 private:
  std::filesystem::path path_;
  K key_store_;
};

// Creates, replaces and deletes the snippets of one account, saving after every change. A
// failed operation leaves the state in memory and the file as they were. Times are Unix
// milliseconds and must not be 0.
template <LocalKeyStore K = SystemLocalKeyStore>
class SnippetManager {
 public:
  static Result<SnippetManager> open(const std::filesystem::path& path, K key_store = K{}) {
    SnippetStore<K> store(path, std::move(key_store));
    auto state = store.load_or_default();
    if (!state) return fail(std::move(state.error()));
    return SnippetManager(std::move(store), std::move(*state));
  }

  const SnippetState& state() const { return state_; }

  // A new snippet; its identifier.
  Result<std::string> create(std::string_view trigger, std::string_view expansion, std::string_view device_id,
                             std::uint64_t now_ms) {
    std::string id = detail::new_snippet_id();
    auto saved = upsert(id, trigger, expansion, device_id, now_ms);
    if (!saved) return fail(std::move(saved.error()));
    return id;
  }

  // Creates or replaces the snippet `id`; false when the stored record already equals the new
  // one (nothing saved). Refuses a trigger another active snippet uses (compared normalised)
  // and a new snippet beyond 100 active ones.
  Result<bool> upsert(std::string_view id, std::string_view trigger, std::string_view expansion,
                      std::string_view device_id, std::uint64_t now_ms) {
    return change([&](SnippetState& state) {
      return detail::upsert_snippet(state, id, trigger, expansion, device_id, now_ms);
    });
  }

  // Turns the active snippet `id` into a tombstone and fences it; false when there is no such
  // active snippet (nothing saved). (The delete operation: `delete` is a C++ keyword.)
  Result<bool> remove(std::string_view id, std::string_view device_id, std::uint64_t now_ms) {
    return change([&](SnippetState& state) { return detail::delete_snippet(state, id, device_id, now_ms); });
  }

 private:
  SnippetManager(SnippetStore<K> store, SnippetState state) : store_(std::move(store)), state_(std::move(state)) {}

  template <class Edit>
  Result<bool> change(Edit&& edit) {
    SnippetState before = state_;
    auto changed = edit(state_);
    if (!changed || !*changed) {
      state_ = std::move(before);
      return changed;
    }
    if (auto saved = store_.save(state_); !saved) {
      state_ = std::move(before);
      return fail(std::move(saved.error()));
    }
    return true;
  }

  SnippetStore<K> store_;
  SnippetState state_;
};

}  // namespace zuv
