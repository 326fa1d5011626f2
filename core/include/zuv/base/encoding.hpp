// Base64 (standard alphabet with padding, URL-safe alphabet without padding) and hex.
//
// Decoders are strict and return std::nullopt for anything but the canonical text: a
// character outside the alphabet, any white space, "=" where the variant has no padding,
// missing or excess padding, a length that no byte count produces (remainder 1 in
// groups of 4), or non-zero unused bits in the last character. Empty text decodes to no bytes.
//
// Each decoder writes straight into the container asked for, so a secret never passes
// through a plain buffer:  base64url_decode(text)  gives std::vector<std::uint8_t>,
// base64url_decode<SecretBytes>(text)  gives SecretBytes.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/base/secret.hpp"

namespace zuv {

template <class Bytes>
concept DecodedBytes = std::same_as<Bytes, std::vector<std::uint8_t>> || std::same_as<Bytes, SecretBytes>;

// RFC 4648 section 4: "+" and "/", padded with "=" to a multiple of 4 characters.
std::string base64_encode(std::span<const std::uint8_t> bytes);
template <DecodedBytes Bytes = std::vector<std::uint8_t>>
std::optional<Bytes> base64_decode(std::string_view text);

// RFC 4648 section 5: "-" and "_", never padded.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
template <DecodedBytes Bytes = std::vector<std::uint8_t>>
std::optional<Bytes> base64url_decode(std::string_view text);

// Lower-case hex, two digits per byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);
// Accepts upper and lower case; nullopt for an odd length or any non-hex character.
template <DecodedBytes Bytes = std::vector<std::uint8_t>>
std::optional<Bytes> hex_decode(std::string_view text);

}  // namespace zuv
