#include "zuv/store/sync_recovery.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>

#include "zuv/base/hash.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv {
namespace {

constexpr std::string_view kPrefix = "ZUV-RK1-";
constexpr std::string_view kChecksumLabel = "ZUV-SYNC-RECOVERY-KEY-CHECK-1";
constexpr std::size_t kMaxInputBytes = 256;
constexpr std::size_t kGroupLength = 8;
constexpr std::size_t kKeyGroups = 8;
constexpr char kUpperHex[] = "0123456789ABCDEF";

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// Eight upper-case hex digits into four bytes.
bool decode_group(std::string_view group, std::uint8_t* out) {
  for (std::size_t i = 0; i < kGroupLength / 2; ++i) {
    const auto high = hex_digit(group[2 * i]);
    const auto low = hex_digit(group[2 * i + 1]);
    if (!high || !low) return false;
    out[i] = static_cast<std::uint8_t>((*high << 4) | *low);
  }
  return true;
}

void append_hex(SecretString& out, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    out.push_back(kUpperHex[b >> 4]);
    out.push_back(kUpperHex[b & 0x0F]);
  }
}

ZuvError format_invalid() { return ZuvError::invalid_input(std::string(kRecoveryKeyFormatInvalid)); }

}  // namespace

SyncRecoveryKey::SyncRecoveryKey(std::span<const std::uint8_t, kSize> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

SyncRecoveryKey::~SyncRecoveryKey() { secure_zero(bytes_.data(), bytes_.size()); }

bool operator==(const SyncRecoveryKey& a, const SyncRecoveryKey& b) noexcept {
  return sodium_memcmp(a.bytes_.data(), b.bytes_.data(), SyncRecoveryKey::kSize) == 0;
}

std::array<std::uint8_t, 4> recovery_key_checksum(const SyncRecoveryKey& key) {
  Sha256 hash;
  hash.update(kChecksumLabel);
  hash.update(key.bytes());
  const Sha256Digest digest = hash.finish();
  return {digest[0], digest[1], digest[2], digest[3]};
}

Result<SyncRecoveryKey> SyncRecoveryKey::parse(std::string_view text) {
  if (text.size() > kMaxInputBytes) return fail(format_invalid());
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return fail(format_invalid());

  // Upper-cased working copy of the key text, wiped when it goes away.
  SecretString upper;
  upper.reserve(trimmed.size());
  for (char c : trimmed) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  std::string_view rest = upper.view();
  if (!rest.starts_with(kPrefix)) return fail(format_invalid());
  rest.remove_prefix(kPrefix.size());

  // Exactly nine groups of eight separated by single "-": 9 * 8 + 8 characters.
  constexpr std::size_t kGroups = kKeyGroups + 1;
  if (rest.size() != kGroups * kGroupLength + (kGroups - 1)) return fail(format_invalid());
  for (std::size_t g = 1; g < kGroups; ++g) {
    if (rest[g * (kGroupLength + 1) - 1] != '-') return fail(format_invalid());
  }

  std::array<std::uint8_t, kSize> bytes{};
  std::array<std::uint8_t, 4> checksum{};
  bool ok = true;
  for (std::size_t g = 0; g < kGroups && ok; ++g) {
    const std::string_view group = rest.substr(g * (kGroupLength + 1), kGroupLength);
    ok = decode_group(group, g < kKeyGroups ? bytes.data() + g * 4 : checksum.data());
  }
  SyncRecoveryKey key(bytes);
  secure_zero(bytes.data(), bytes.size());
  if (!ok) return fail(format_invalid());
  const auto expected = recovery_key_checksum(key);
  if (sodium_memcmp(expected.data(), checksum.data(), checksum.size()) != 0) {
    return fail(ZuvError::invalid_input(std::string(kRecoveryKeyChecksumInvalid)));
  }
  return key;
}

SecretString SyncRecoveryKey::encode() const {
  SecretString out;
  out.reserve(kTextLength);
  out.append(kPrefix);
  for (std::size_t g = 0; g < kKeyGroups; ++g) {
    append_hex(out, std::span(bytes_).subspan(g * 4, 4));
    out.push_back('-');
  }
  append_hex(out, recovery_key_checksum(*this));
  return out;
}

}  // namespace zuv
