// The local-state key: the one 32-byte key that every local state file is encrypted under,
// kept in the system key store (Secret Service) as 64 lower-case hex characters.
//
// Nothing caches the key: every load and save of an encrypted file asks the key store again.
// The key is created once, the first time a store needs it, and never replaced or deleted; if
// the stored item is unreadable, every call reports that and leaves the item alone.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zuv/base/error.hpp"
#include "zuv/platform/key_store.hpp"
#include "zuv/base/secret.hpp"

namespace zuv {

// The key-store item's name.
inline constexpr std::string_view kLocalKeyService = "ecv.rqx.jpfop.zlepi-azykt";
inline constexpr std::string_view kLocalKeyAccount = "default";

// Error texts (the status is filled in as a signed decimal number).
inline constexpr std::string_view kKeyNotUtf8 = "Keychain value was not UTF-8";
inline constexpr std::string_view kKeyInvalid = "secure key store returned an invalid local-state key";
std::string key_lookup_failed_message(int status);  // "macOS Keychain lookup failed (status {}); …"
// The status reported when an item just added cannot be found again (the keychain's own
// "item not found" status).
inline constexpr int kKeyItemNotFoundStatus = -25300;
std::string key_create_failed_message(int status);  // "macOS Keychain could not create …"

// A 32-byte secret key, overwritten with zeros when released (also the source of a move).
class LocalStateKey {
 public:
  static constexpr std::size_t kSize = 32;

  LocalStateKey() = default;  // all zeros
  explicit LocalStateKey(std::span<const std::uint8_t, kSize> bytes);
  LocalStateKey(const LocalStateKey&) = default;
  LocalStateKey& operator=(const LocalStateKey&) = default;
  LocalStateKey(LocalStateKey&& other) noexcept;
  LocalStateKey& operator=(LocalStateKey&& other) noexcept;
  ~LocalStateKey();

  std::span<const std::uint8_t, kSize> bytes() const { return bytes_; }
  std::span<std::uint8_t, kSize> mutable_bytes() { return bytes_; }

  // Constant time in the contents.
  friend bool operator==(const LocalStateKey& a, const LocalStateKey& b) noexcept;

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};

// The key-store role, a compile-time parameter of the encrypted stores: one operation that
// gives the key (loading or creating it) or the key store's error.
template <class K>
concept LocalKeyStore = requires(const K& store) {
  { store.load_or_create_key() } -> std::same_as<Result<LocalStateKey>>;
};

// The program's key store: asks the Secret Service on every call (load_or_create below).
struct SystemLocalKeyStore {
  Result<LocalStateKey> load_or_create_key() const;
};

// The key as 64 lower-case hex digits, high nibble first.
SecretString key_to_hex(const LocalStateKey& key);

// Decodes exactly 64 hex digits (either case; the caller trims). Anything else fails with
// State kKeyInvalid.
Result<LocalStateKey> key_from_hex(std::string_view text);

// Loads the key from `backend`, or creates and stores a new random one when no item exists.
// Failures:
//   - lookup fails with any status: Platform key_lookup_failed_message(status); nothing created;
//   - the item's data is not UTF-8: State kKeyNotUtf8;
//   - the trimmed text is not 64 hex digits: State kKeyInvalid (the item is left unchanged);
//   - no item, and adding one fails: Platform key_create_failed_message(status);
//   - the item just added cannot be read back: the lookup's error, or Platform
//     key_create_failed_message(kKeyItemNotFoundStatus) when it is not found.
// Creation within this process is serialised and re-checks the store first, so two threads
// that both find no item end up with the same key rather than one failing. After adding, the
// key is read back from the store and that one is returned: a process that lost a creation
// race to another uses the key later lookups return, not its own.
Result<LocalStateKey> load_or_create(platform::KeyStoreBackend& backend);

}  // namespace zuv
