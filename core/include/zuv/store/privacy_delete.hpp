// The parts of the privacy deletion protocol that the personal stores use: privacy domains,
// the selector texts each domain accepts, keyed selector tags, verified and local deletion
// events, and the local projection of a domain's verified cloud deletion history.
//
// Every refusal is InvalidInput "invalid privacy deletion protocol data"; no error carries a key.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/base/error.hpp"

namespace zuv {

inline constexpr std::string_view kPrivacyProtocolError = "invalid privacy deletion protocol data";

enum class PrivacyDomain : std::uint16_t { Learning = 1, Vocabulary = 2, Graph = 3, Snippets = 4 };

// "Learning", "Vocabulary", "Graph", "Snippets".
std::string_view privacy_domain_name(PrivacyDomain domain);

struct SelectorSpec {
  std::uint16_t kind = 0;
  std::vector<std::uint8_t> body;
  friend bool operator==(const SelectorSpec&, const SelectorSpec&) = default;
};

// The kind and the identifying bytes of a selector text in a domain. Learning: "key:", "group:",
// "replacement-subject:", "replacement-scope-subject:", "preference:", "replacement-value:" with
// 64 lower-case hex digits (kinds 1-6, the whole text), "all" (7), "replacements" (8);
// Vocabulary: "entry:" + 64 hex (1), "all" (2); Graph: "graph-record:" + 64 hex (1),
// "graph-auto-suppression:" + 64 hex (2), the "graph-clear-automatic" selector (3, empty);
// Snippets: a UUID in any standard text form (1, its 16 bytes), "all" (2).
Result<SelectorSpec> selector_spec(PrivacyDomain domain, std::string_view selector);

using PrivacyIndexKey = std::array<std::uint8_t, 32>;

struct SelectorTag {
  std::uint16_t kind = 0;
  std::array<std::uint8_t, 32> tag{};
  friend bool operator==(const SelectorTag&, const SelectorTag&) = default;
};

// HMAC-SHA-256 under the index key of "zuv-privacy-selector-v1\0" || u16be(domain) ||
// u16be(kind) || u32be(body length) || body. Refuses kind 0, a kind above the domain's highest,
// and a body longer than 512 bytes.
Result<SelectorTag> selector_tag(const PrivacyIndexKey& index_key, PrivacyDomain domain, std::uint16_t kind,
                                 std::span<const std::uint8_t> body);

// A UUID in any standard text form (32 hex digits; 8-4-4-4-12; in braces; "urn:uuid:" form),
// either case, as its hyphenated lower-case text; none for anything else.
std::optional<std::string> canonical_uuid(std::string_view text);

// A verified deletion event of the cloud.
struct PrivacyFenceEvent {
  PrivacyDomain domain = PrivacyDomain::Learning;
  std::string event_id;  // UUID text
  std::vector<SelectorTag> selectors;
};

// A deletion made on this device, awaiting upload.
struct LocalDeletionEvent {
  PrivacyDomain domain = PrivacyDomain::Learning;
  std::string event_id;                // hyphenated lower-case UUID text
  std::vector<std::string> selectors;  // selector texts
  friend bool operator==(const LocalDeletionEvent&, const LocalDeletionEvent&) = default;
};

// One store's copy of a domain's verified deletion history: event identifiers filed by
// "<kind>:<tag in URL-safe Base64 without padding>". The index key is wiped when released.
class LocalFenceProjection {
 public:
  LocalFenceProjection(PrivacyDomain domain, const PrivacyIndexKey& index_key);
  LocalFenceProjection(const LocalFenceProjection&) = default;
  LocalFenceProjection& operator=(const LocalFenceProjection&) = default;
  ~LocalFenceProjection();

  // {"domain": name, "index_key": [32 integers], "events": {tag key: [UUID texts]}}; refuses any
  // other shape.
  static Result<std::unique_ptr<LocalFenceProjection>> read(const nlohmann::json& value);
  nlohmann::json write() const;

  // The event identifiers filed under the selector's tag; empty when none.
  Result<std::set<std::string>> context(std::string_view selector) const;
  // Files the event's identifier (hyphenated lower case) under each of its tags. Refuses an
  // event of another domain, an identifier that is not a UUID, or a kind not of the domain.
  Result<void> import(const PrivacyFenceEvent& event);

  PrivacyDomain domain() const { return domain_; }
  // Whether this projection is of `domain` under `index_key` (the key compared in constant
  // time).
  bool is_dataset(PrivacyDomain domain, const PrivacyIndexKey& index_key) const;
  const std::map<std::string, std::set<std::string>>& events() const { return events_; }

  friend bool operator==(const LocalFenceProjection&, const LocalFenceProjection&) = default;

 private:
  PrivacyDomain domain_;
  PrivacyIndexKey index_key_;
  std::map<std::string, std::set<std::string>> events_;
};

}  // namespace zuv
