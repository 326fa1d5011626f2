#include "zuv/store/key_store.hpp"

#include <sodium.h>

#include <mutex>
#include <optional>

#include "zuv/base/random.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One lookup: the decoded key, nullopt when there is no item, or the error.
Result<std::optional<LocalStateKey>> look_up(platform::KeyStoreBackend& backend) {
  SecretBytes data;
  const auto found = backend.find(kLocalKeyService, kLocalKeyAccount, [&data](std::span<const std::uint8_t> bytes) {
    data.assign(bytes.begin(), bytes.end());
  });
  if (!found) return fail(ZuvError::platform(key_lookup_failed_message(found.error().status)));
  if (*found == platform::KeyStoreBackend::Lookup::NotFound) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (!is_valid_utf8(text)) return fail(ZuvError::state(std::string(kKeyNotUtf8)));
  auto key = key_from_hex(trim_white_space(text));
  if (!key) return fail(std::move(key.error()));
  return std::optional<LocalStateKey>(std::move(*key));
}

std::mutex& creation_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::string key_lookup_failed_message(int status) {
  return "macOS Keychain lookup failed (status " + std::to_string(status) + "); existing keys were not changed";
}

std::string key_create_failed_message(int status) {
  return "macOS Keychain could not create Zuv's local-state key (status " + std::to_string(status) +
         "); existing keys were not changed";
}

LocalStateKey::LocalStateKey(std::span<const std::uint8_t, kSize> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

LocalStateKey::LocalStateKey(LocalStateKey&& other) noexcept : bytes_(other.bytes_) {
  secure_zero(other.bytes_.data(), other.bytes_.size());
}

LocalStateKey& LocalStateKey::operator=(LocalStateKey&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    secure_zero(other.bytes_.data(), other.bytes_.size());
  }
  return *this;
}

LocalStateKey::~LocalStateKey() { secure_zero(bytes_.data(), bytes_.size()); }

bool operator==(const LocalStateKey& a, const LocalStateKey& b) noexcept {
  return sodium_memcmp(a.bytes_.data(), b.bytes_.data(), LocalStateKey::kSize) == 0;
}

Result<LocalStateKey> SystemLocalKeyStore::load_or_create_key() const {
  return load_or_create(platform::system_key_store_backend());
}

SecretString key_to_hex(const LocalStateKey& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  SecretString out;
  out.reserve(2 * LocalStateKey::kSize);
  for (const std::uint8_t byte : key.bytes()) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return out;
}

Result<LocalStateKey> key_from_hex(std::string_view text) {
  if (text.size() != 2 * LocalStateKey::kSize) return fail(ZuvError::state(std::string(kKeyInvalid)));
  LocalStateKey key;
  for (std::size_t i = 0; i < LocalStateKey::kSize; ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return fail(ZuvError::state(std::string(kKeyInvalid)));
    key.mutable_bytes()[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return key;
}

Result<LocalStateKey> load_or_create(platform::KeyStoreBackend& backend) {
  auto existing = look_up(backend);
  if (!existing) return fail(std::move(existing.error()));
  if (*existing) return std::move(**existing);

  // Two callers that both saw no item must not each create a key: the second would either
  // fail or, worse, leave files sealed under a key that is not the stored one.
  std::lock_guard lock(creation_mutex());
  existing = look_up(backend);
  if (!existing) return fail(std::move(existing.error()));
  if (*existing) return std::move(**existing);

  LocalStateKey key;
  fill_random(key.mutable_bytes());
  const SecretString hex = key_to_hex(key);
  const auto added = backend.add(kLocalKeyService, kLocalKeyAccount, bytes_of(hex.view()));
  if (!added) return fail(ZuvError::platform(key_create_failed_message(added.error().status)));

  // The store's search and add are not one atomic step, and another process may have added
  // its own item meanwhile; lookups return the oldest. The key that counts is the one every
  // later lookup gives, so that one is read back and used, never the one made here.
  auto stored = look_up(backend);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return fail(ZuvError::platform(key_create_failed_message(kKeyItemNotFoundStatus)));
  return std::move(**stored);
}

}  // namespace zuv
