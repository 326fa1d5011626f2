#include "zuv/insertion/snapshot.hpp"

#include <cstdint>

#include "zuv/base/secret.hpp"
#include "zuv/base/unicode.hpp"

#include <algorithm>

namespace zuv {

namespace snapshot {

std::optional<std::int64_t> utf16_length(std::string_view text) {
  auto decoded = decode_utf8(text);
  if (!decoded) return std::nullopt;
  std::int64_t units = 0;
  for (const char32_t c : *decoded) units += c > 0xFFFF ? 2 : 1;
  std::fill(decoded->begin(), decoded->end(), U'\0');
  return units;
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::optional<ByteRange> byte_range(std::string_view text, std::int64_t location,
                                    std::int64_t length) {
  if (location < 0 || length < 0 || location > INT64_MAX - length) return std::nullopt;
  const std::int64_t end_units = location + length;
  std::optional<std::size_t> start;
  std::optional<std::size_t> end;
  std::int64_t units = 0;
  std::size_t at = 0;
  while (true) {
    if (units == location) start = at;
    if (units == end_units) end = at;
    if (at >= text.size() || units > end_units) break;
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t size = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || at + size > text.size()) {
      return std::nullopt;
    }
    for (std::size_t i = 1; i < size; ++i) {
      if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return std::nullopt;
    }
    at += size;
    units += size == 4 ? 2 : 1;
  }
  if (!start || !end) return std::nullopt;
  return ByteRange{*start, *end};
}

}  // namespace snapshot

namespace {

// One read of the field; nothing when any part of it fails.
std::optional<Snapshot> read_once(const AXUIElement& element) {
  auto value = element.string_attribute("AXValue");
  if (!value || !*value) return std::nullopt;
  Snapshot out{std::move(**value), 0, 0};
  if (*value) wipe(**value);
  auto range = element.range_attribute("AXSelectedTextRange");
  if (!range || !*range) return std::nullopt;
  out.location = (*range)->location;
  out.length = (*range)->length;
  if (out.value.size() > kMaxSnapshotBytes) return std::nullopt;
  if (!snapshot::byte_range(out.value, out.location, out.length)) return std::nullopt;
  return out;
}

}  // namespace

Result<Snapshot> read_macos_snapshot(const AXUIElement& element) {
  auto first = read_once(element);
  if (!first) return fail(ZuvError::platform(std::string(snapshot_messages::kNoBoundedValue)));
  auto second = read_once(element);
  if (!second || *second != *first) {
    return fail(ZuvError::platform(std::string(snapshot_messages::kChangedWhileChecked)));
  }
  return std::move(*first);
}

Snapshot::Snapshot(Snapshot&& other) noexcept
    : value(std::move(other.value)), location(other.location), length(other.length) {
  wipe(other.value);
}

Snapshot& Snapshot::operator=(const Snapshot& other) {
  if (this != &other) {
    wipe(value);
    value = other.value;
    location = other.location;
    length = other.length;
  }
  return *this;
}

Snapshot& Snapshot::operator=(Snapshot&& other) noexcept {
  if (this != &other) {
    wipe(value);
    value = std::move(other.value);
    wipe(other.value);
    location = other.location;
    length = other.length;
  }
  return *this;
}

Snapshot::~Snapshot() { wipe(value); }

std::optional<Snapshot> Snapshot::replacing(std::string_view text) const {
  const auto selected = snapshot::byte_range(value, location, length);
  if (!selected) return std::nullopt;
  const auto units = snapshot::utf16_length(text);
  if (!units || location > INT64_MAX - *units) return std::nullopt;
  const std::size_t size = value.size() - (selected->end - selected->start) + text.size();
  if (size > kMaxSnapshotBytes) return std::nullopt;
  Snapshot out;
  out.value.reserve(size);
  out.value.append(value, 0, selected->start);
  out.value.append(text);
  out.value.append(value, selected->end);
  out.location = location + *units;
  out.length = 0;
  if (!snapshot::byte_range(out.value, out.location, 0)) return std::nullopt;
  return out;
}

std::optional<ReplacementReceipt> ReplacementReceipt::make(Snapshot original,
                                                           std::string_view text) {
  auto expected = original.replacing(text);
  if (!expected) return std::nullopt;
  const std::int64_t at = original.location;
  const std::int64_t inserted = expected->location - at;
  return ReplacementReceipt{std::move(original), std::move(*expected), at, inserted};
}

}  // namespace zuv
