#include "zuv/store/privacy_delete.hpp"

#include <algorithm>

#include "zuv/store/deletion_fences.hpp"
#include "zuv/base/encoding.hpp"
#include "zuv/base/hash.hpp"
#include "zuv/base/secret.hpp"

namespace zuv {
namespace {

std::unexpected<ZuvError> protocol_error() { return fail(ZuvError::invalid_input(std::string(kPrivacyProtocolError))); }

std::uint16_t highest_kind(PrivacyDomain domain) {
  switch (domain) {
    case PrivacyDomain::Learning:
      return 8;
    case PrivacyDomain::Vocabulary:
    case PrivacyDomain::Snippets:
      return 2;
    case PrivacyDomain::Graph:
      return 3;
  }
  return 0;
}

bool known_domain(PrivacyDomain domain) { return highest_kind(domain) != 0; }

bool is_lower_hex64(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A hashed selector "<name>:<64 lower-case hex digits>" of one of the names, in kind order.
std::optional<std::uint16_t> hashed_kind(std::string_view selector, std::initializer_list<std::string_view> names) {
  std::uint16_t kind = 0;
  for (std::string_view name : names) {
    ++kind;
    if (selector.size() > name.size() && selector.substr(0, name.size()) == name && selector[name.size()] == ':' &&
        is_lower_hex64(selector.substr(name.size() + 1))) {
      return kind;
    }
  }
  return std::nullopt;
}

std::string tag_key(const SelectorTag& tag) { return std::to_string(tag.kind) + ":" + base64url_encode(tag.tag); }

void push_be(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

std::string_view privacy_domain_name(PrivacyDomain domain) {
  switch (domain) {
    case PrivacyDomain::Learning:
      return "Learning";
    case PrivacyDomain::Vocabulary:
      return "Vocabulary";
    case PrivacyDomain::Graph:
      return "Graph";
    case PrivacyDomain::Snippets:
      return "Snippets";
  }
  return "";
}

std::optional<std::string> canonical_uuid(std::string_view text) {
  if (text.size() == 45 && (text.substr(0, 9) == "urn:uuid:" || text.substr(0, 9) == "URN:UUID:")) {
    text = text.substr(9);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  std::string hex;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < 36; ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash != (text[i] == '-')) return std::nullopt;
      if (!dash) hex += text[i];
    }
  } else if (text.size() == 32) {
    hex = std::string(text);
  } else {
    return std::nullopt;
  }
  const auto bytes = hex_decode(hex);
  if (!bytes) return std::nullopt;
  const std::string lower = hex_encode(*bytes);
  return lower.substr(0, 8) + "-" + lower.substr(8, 4) + "-" + lower.substr(12, 4) + "-" + lower.substr(16, 4) + "-" +
         lower.substr(20);
}

Result<SelectorSpec> selector_spec(PrivacyDomain domain, std::string_view selector) {
  switch (domain) {
    case PrivacyDomain::Learning:
      if (selector == "all") return SelectorSpec{7, {}};
      if (selector == "replacements") return SelectorSpec{8, {}};
      if (auto kind = hashed_kind(selector, {"key", "group", "replacement-subject", "replacement-scope-subject",
                                             "preference", "replacement-value"})) {
        return SelectorSpec{*kind, bytes_of(selector)};
      }
      break;
    case PrivacyDomain::Vocabulary:
      if (selector == "all") return SelectorSpec{2, {}};
      if (hashed_kind(selector, {"entry"})) return SelectorSpec{1, bytes_of(selector)};
      break;
    case PrivacyDomain::Graph:
      if (selector == deletion_selector("graph-clear-automatic", std::initializer_list<std::string_view>{})) return SelectorSpec{3, {}};
      if (auto kind = hashed_kind(selector, {"graph-record", "graph-auto-suppression"})) {
        return SelectorSpec{*kind, bytes_of(selector)};
      }
      break;
    case PrivacyDomain::Snippets:
      if (selector == "all") return SelectorSpec{2, {}};
      if (auto uuid = canonical_uuid(selector)) {
        std::string hex = *uuid;
        std::erase(hex, '-');
        return SelectorSpec{1, *hex_decode(hex)};
      }
      break;
  }
  return protocol_error();
}

Result<SelectorTag> selector_tag(const PrivacyIndexKey& index_key, PrivacyDomain domain, std::uint16_t kind,
                                 std::span<const std::uint8_t> body) {
  if (!known_domain(domain) || kind == 0 || kind > highest_kind(domain) || body.size() > 512) return protocol_error();
  constexpr std::string_view kLabel = "zuv-privacy-selector-v1";
  std::vector<std::uint8_t> message(kLabel.begin(), kLabel.end());
  message.push_back(0);
  push_be(message, static_cast<std::uint16_t>(domain), 2);
  push_be(message, kind, 2);
  push_be(message, body.size(), 4);
  message.insert(message.end(), body.begin(), body.end());
  return SelectorTag{kind, hmac_sha256(index_key, message)};
}

LocalFenceProjection::LocalFenceProjection(PrivacyDomain domain, const PrivacyIndexKey& index_key)
    : domain_(domain), index_key_(index_key) {}

LocalFenceProjection::~LocalFenceProjection() { secure_zero(index_key_.data(), index_key_.size()); }

bool LocalFenceProjection::is_dataset(PrivacyDomain domain, const PrivacyIndexKey& index_key) const {
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < index_key.size(); ++i) diff = static_cast<std::uint8_t>(diff | (index_key_[i] ^ index_key[i]));
  return domain_ == domain && diff == 0;
}

Result<std::unique_ptr<LocalFenceProjection>> LocalFenceProjection::read(const nlohmann::json& value) {
  if (!value.is_object() || value.size() != 3) return protocol_error();
  const auto domain = value.find("domain");
  const auto key = value.find("index_key");
  const auto events = value.find("events");
  if (domain == value.end() || key == value.end() || events == value.end()) return protocol_error();
  if (!domain->is_string() || !key->is_array() || key->size() != 32 || !events->is_object()) return protocol_error();
  std::optional<PrivacyDomain> parsed;
  for (PrivacyDomain d : {PrivacyDomain::Learning, PrivacyDomain::Vocabulary, PrivacyDomain::Graph,
                          PrivacyDomain::Snippets}) {
    if (domain->get_ref<const std::string&>() == privacy_domain_name(d)) parsed = d;
  }
  if (!parsed) return protocol_error();
  PrivacyIndexKey index_key{};
  for (std::size_t i = 0; i < 32; ++i) {
    const nlohmann::json& byte = (*key)[i];
    if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) return protocol_error();
    index_key[i] = static_cast<std::uint8_t>(byte.get<std::uint64_t>());
  }
  auto projection = std::make_unique<LocalFenceProjection>(*parsed, index_key);
  secure_zero(index_key.data(), index_key.size());
  for (const auto& [tag, ids] : events->items()) {
    if (!ids.is_array()) return protocol_error();
    std::set<std::string>& filed = projection->events_[tag];
    for (const nlohmann::json& id : ids) {
      if (!id.is_string()) return protocol_error();
      filed.insert(id.get<std::string>());
    }
  }
  return projection;
}

nlohmann::json LocalFenceProjection::write() const {
  nlohmann::json events = nlohmann::json::object();
  for (const auto& [tag, ids] : events_) events[tag] = ids;
  return {{"domain", privacy_domain_name(domain_)}, {"index_key", index_key_}, {"events", std::move(events)}};
}

Result<std::set<std::string>> LocalFenceProjection::context(std::string_view selector) const {
  auto parsed = selector_spec(domain_, selector);
  if (!parsed) return std::unexpected(parsed.error());
  auto tag = selector_tag(index_key_, domain_, parsed->kind, parsed->body);
  if (!tag) return std::unexpected(tag.error());
  const auto found = events_.find(tag_key(*tag));
  if (found == events_.end()) return std::set<std::string>{};
  return found->second;
}

Result<void> LocalFenceProjection::import(const PrivacyFenceEvent& event) {
  if (event.domain != domain_) return protocol_error();
  const auto id = canonical_uuid(event.event_id);
  if (!id) return protocol_error();
  for (const SelectorTag& tag : event.selectors) {
    if (tag.kind == 0 || tag.kind > highest_kind(domain_)) return protocol_error();
  }
  for (const SelectorTag& tag : event.selectors) events_[tag_key(tag)].insert(*id);
  return {};
}

}  // namespace zuv
