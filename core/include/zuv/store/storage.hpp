// Encrypted state files: the one format and write discipline of every local file that holds
// personal data.
//
// A file is the blob  "ZUV1" | 24-byte nonce | ciphertext ‖ 16-byte tag : XChaCha20-Poly1305
// (IETF) under the local-state key, with empty associated data and a fresh nonce per save.
//
// Saves are atomic: the blob goes to the ".new" sibling and is flushed, a leftover ".bak"
// sibling is removed, the ".new" file is renamed over the path and the directory is flushed,
// so a reader finds either the whole old file or the whole new one. This program never writes
// a ".bak" sibling, but `load` falls back to one that it finds, and `exists`, `save` and
// `remove` take it into account.
//
// Files are created private to this user (0600, new directories 0700); the ".new" file is
// created exclusively and never through a link, so a link planted there is replaced rather
// than followed.
//
// Errors: file-system failures are Io (the operating system's text), format and
// authentication failures State, key-store failures pass through unchanged (Platform/State).
// The store holds no lock: callers serialise saves of one path (they share the ".new" name).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "zuv/base/error.hpp"
#include "zuv/store/key_store.hpp"
#include "zuv/base/secret.hpp"

namespace zuv {

inline constexpr std::string_view kEncryptionFailed = "local encryption failed";
inline constexpr std::string_view kInvalidHeader = "local encrypted state has an invalid header";
inline constexpr std::string_view kAuthenticationFailed = "local encrypted state failed authentication";
// A file longer than its reader's bound; it is refused before being read.
inline constexpr std::string_view kFileTooLarge = "local encrypted state is larger than its size limit";

inline constexpr std::array<std::uint8_t, 4> kBlobMagic = {'Z', 'U', 'V', '1'};
inline constexpr std::size_t kLocalNonceSize = 24;
inline constexpr std::size_t kLocalTagSize = 16;
inline constexpr std::size_t kBlobHeaderSize = kBlobMagic.size() + kLocalNonceSize;  // 28

using LocalNonce = std::array<std::uint8_t, kLocalNonceSize>;

// A sealed plaintext: its nonce and the ciphertext followed by the tag (plaintext + 16 bytes).
struct LocalCiphertext {
  LocalNonce nonce{};
  std::vector<std::uint8_t> ciphertext;
};

// Seals `plaintext` under `key` with a fresh random nonce (a failing random source ends the
// process). Fails with State kEncryptionFailed only if the cipher refuses the input.
Result<LocalCiphertext> encrypt_local(const LocalStateKey& key, std::span<const std::uint8_t> plaintext);

// Opens ciphertext ‖ tag. Any authentication failure (wrong key, changed byte, fewer than 16
// bytes) is State kAuthenticationFailed.
Result<SecretBytes> decrypt_local(const LocalStateKey& key, const LocalNonce& nonce,
                                  std::span<const std::uint8_t> ciphertext);

// "ZUV1", the nonce, the ciphertext with tag.
std::vector<std::uint8_t> encode_blob(const LocalNonce& nonce, std::span<const std::uint8_t> ciphertext);

// Reads that one file (no ".bak" fallback) and opens it. Errors: Io for a read failure
// (a missing file included); State kFileTooLarge, without reading it, for a file longer than a
// blob of `max_plaintext` bytes; State kInvalidHeader for 28 bytes or fewer or another magic;
// State kAuthenticationFailed when the blob does not open under `key`.
Result<SecretBytes> read_decrypt(const std::filesystem::path& path, const LocalStateKey& key,
                                 std::size_t max_plaintext = SIZE_MAX);

// Replaces whatever is at `path` (a file, or a link, which is removed and never followed) by a
// new file created exclusively with mode 0600, writes all of `bytes` and flushes them to stable
// storage (fsync) before closing. Any failure is Io; a partly written file may remain.
Result<void> write_and_sync(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// `path` with `suffix` appended to its text: "a/desktop-state.zuv" + ".bak".
std::filesystem::path sibling_with_suffix(const std::filesystem::path& path, std::string_view suffix);

namespace detail {
// The key-independent halves of EncryptedFileStore, shared by every key-store type.
Result<void> save_with_key(const std::filesystem::path& path, const LocalStateKey& key,
                           std::span<const std::uint8_t> plaintext);
Result<SecretBytes> load_with_key(const std::filesystem::path& path, const LocalStateKey& key);
Result<void> remove_store_files(const std::filesystem::path& path);
Result<bool> store_exists(const std::filesystem::path& path);
}  // namespace detail

// One encrypted state file. Cheap to create per use: it holds the path and the key store,
// no open file and no key; every load and save asks the key store for the key.
template <LocalKeyStore K = SystemLocalKeyStore>
class EncryptedFileStore {
 public:
  // Copies the path; touches nothing on disk.
  explicit EncryptedFileStore(std::filesystem::path path, K key_store = K{})
      : path_(std::move(path)), key_store_(std::move(key_store)) {}

  const std::filesystem::path& path() const { return path_; }

  // The plaintext. Key-store errors come back unchanged. If reading or opening the file fails
  // and a ".bak" sibling exists, the result of reading that sibling is returned instead
  // (success or its own error); otherwise the file's error.
  Result<SecretBytes> load() const {
    auto key = key_store_.load_or_create_key();
    if (!key) return fail(std::move(key.error()));
    return detail::load_with_key(path_, *key);
  }

  // Seals and atomically replaces the file, creating missing parent directories (0700, each
  // new one flushed into its parent). Key-store
  // errors come back unchanged with nothing on disk touched. Until the rename, a failure
  // leaves the old file in place; a failure to flush the directory is reported although the
  // new file is already in place. A leftover ".bak" is removed (its removal failing fails the
  // save before the rename); no ".new" or ".bak" sibling remains after success.
  Result<void> save(std::span<const std::uint8_t> plaintext) const {
    auto key = key_store_.load_or_create_key();
    if (!key) return fail(std::move(key.error()));
    return detail::save_with_key(path_, *key, plaintext);
  }

  // Removes the file, its ".new" and its ".bak" sibling, in that order, each one that exists.
  // The first removal error is returned (Io) and the rest are not tried. Needs no key; nothing
  // to remove is success. (The store's delete operation: `delete` is a C++ keyword.)
  Result<void> remove() const { return detail::remove_store_files(path_); }

  // True if the file or its ".bak" sibling exists (a ".new" file does not count). Needs no key.
  // Only "no such file" counts as absent: any other failure to look (no permission to search
  // the directory, an I/O error) is an Io error, so an unreachable file is never mistaken for
  // a missing one (and replaced by a fresh one).
  Result<bool> exists() const { return detail::store_exists(path_); }

 private:
  std::filesystem::path path_;
  K key_store_;
};

}  // namespace zuv
