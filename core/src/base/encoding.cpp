#include "zuv/base/encoding.hpp"

#include <sodium.h>

namespace zuv {
namespace {

std::string encode_base64(std::span<const std::uint8_t> bytes, int variant) {
  if (bytes.empty()) return {};
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');  // includes the NUL
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.pop_back();
  return out;
}

// No characters to ignore and no end pointer: libsodium then fails unless the whole text is
// consumed, and it checks padding and the unused bits of the last character itself.
template <class Bytes>
std::optional<Bytes> decode_base64(std::string_view text, int variant) {
  Bytes out;
  if (text.empty()) return out;
  out.resize(text.size() / 4 * 3 + 2);
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        variant) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  return encode_base64(bytes, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  return encode_base64(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

template <DecodedBytes Bytes>
std::optional<Bytes> base64_decode(std::string_view text) {
  return decode_base64<Bytes>(text, sodium_base64_VARIANT_ORIGINAL);
}

template <DecodedBytes Bytes>
std::optional<Bytes> base64url_decode(std::string_view text) {
  return decode_base64<Bytes>(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
  out.pop_back();
  return out;
}

template <DecodedBytes Bytes>
std::optional<Bytes> hex_decode(std::string_view text) {
  Bytes out;
  if (text.empty()) return out;
  out.resize(text.size() / 2 + 1);
  std::size_t length = 0;
  if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

template std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view);
template std::optional<SecretBytes> base64_decode(std::string_view);
template std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view);
template std::optional<SecretBytes> base64url_decode(std::string_view);
template std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view);
template std::optional<SecretBytes> hex_decode(std::string_view);

}  // namespace zuv
