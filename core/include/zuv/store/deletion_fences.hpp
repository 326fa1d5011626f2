// Deletion selectors and fences: what keeps a forgotten item forgotten on every device.
//
// Forgetting issues a fence: a random UUID filed under a deletion selector, a text naming what
// was forgotten. Each record remembers the fences known for its selectors when it was created
// or last recorded (its deletion context) and survives only while every fence now known for
// those selectors is among them. Fences travel with the synchronised stores and merge as a
// union, so a deletion reaches every device while an item recreated afterwards lives on.
//
// A store's fences may also hold an installed privacy projection: the cloud's verified deletion
// history of one privacy domain, whose events count as fences for the selectors they name.
//
// JSON form (compact): {"events":{"<selector>":["<fence id>",…],…}}, selectors and ids in
// ascending byte order. Reading also accepts a one-element array holding the "events" value
// and skips other keys; a repeated identifier counts once. The projection is not part of this
// form (the stores that keep one write it beside the fences) and reading never yields one.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/base/error.hpp"
#include "zuv/base/json.hpp"
#include "zuv/store/privacy_delete.hpp"

namespace zuv {

// The hashed selector "name:<64 lower-case hex digits>": SHA-256 over each part in order as
// its byte length (u64 little-endian) followed by its bytes; nothing else enters the digest.
std::string deletion_selector(std::string_view name, std::initializer_list<std::string_view> parts);
std::string deletion_selector(std::string_view name, std::span<const std::string> parts);

inline constexpr std::string_view kInvalidLocalPrivacyEvent = "invalid local privacy event";
inline constexpr std::string_view kPrivacyKeyCannotBeReplaced = "privacy dataset key cannot be replaced";

class DeletionFences {
 public:
  using FenceIds = std::set<std::string, std::less<>>;
  using Events = std::map<std::string, FenceIds, std::less<>>;

  DeletionFences() = default;
  explicit DeletionFences(Events events) : events_(std::move(events)) {}

  const Events& events() const { return events_; }
  // The installed privacy projection, if any.
  const std::optional<LocalFenceProjection>& privacy() const { return privacy_; }

  // Issues one new fence (a random UUID v4, lower-case) under `selector`. Never fails.
  void remove(std::string selector);

  // Every fence identifier known for any of `selectors` (order of the selectors is irrelevant):
  // the local ones and, with a projection installed, the events it files under them. Every
  // selector must be a form of the projection's domain; the stores pass only their own, so
  // another one is a fault of the program and ends it rather than letting a deleted record
  // through.
  FenceIds context(std::span<const std::string> selectors) const;
  FenceIds context(std::initializer_list<std::string_view> selectors) const;

  // The drop rule: a record with these selectors and this remembered deletion context stays
  // only if every fence now known for its selectors is in the remembered context.
  bool survives(std::span<const std::string> selectors, const FenceIds& deletion_context) const;

  // Adds every fence of `other` (a union; fences only grow). The other set's projection is
  // ignored and this one's is kept.
  void merge(const DeletionFences& other);

  // The local fences as deletion events of `domain`, one per fence identifier (its hyphenated
  // lower-case form) with all the selectors it was issued under, in ascending order of
  // identifier and selector. Nothing is exported when a selector is not a form of the domain
  // (the protocol's InvalidInput kPrivacyProtocolError) or an identifier is not a UUID (State
  // kInvalidLocalPrivacyEvent). The projection's events are never exported.
  Result<std::vector<LocalDeletionEvent>> export_events(PrivacyDomain domain) const;

  // Installs the projection of `domain` under `index_key` when none is installed, then imports
  // the events of that domain in order (others are skipped). A projection of another domain or
  // key already installed: State kPrivacyKeyCannotBeReplaced and nothing changes. The first
  // import error is returned; the events imported before it stay.
  Result<void> install_privacy(PrivacyDomain domain, const PrivacyIndexKey& index_key,
                               std::span<const PrivacyFenceEvent> events);

  // Puts back the projection a store kept beside these fences (none takes it away). Only for
  // a store reading its own file; a projection arriving from the cloud goes through
  // install_privacy.
  void restore_privacy(std::optional<LocalFenceProjection> projection) { privacy_ = std::move(projection); }

  // Equal fences and either no projection on both sides or equal projections (domain, index
  // key and events).
  friend bool operator==(const DeletionFences&, const DeletionFences&) = default;

 private:
  Events events_;
  std::optional<LocalFenceProjection> privacy_;
};

// Reads the JSON form. Errors are the JSON reader's: "missing field `events`", "duplicate field
// `events`", "invalid type: …, expected struct DeletionFences", and the map, sequence and
// string type errors of the inner values. A selector repeated inside "events" keeps its last
// value.
json::Read<DeletionFences> read_deletion_fences(const json::Value& value);

// Writes the JSON form.
template <class Out>
void write_deletion_fences(json::Writer<Out>& writer, const DeletionFences& fences) {
  writer.begin_object().key("events").begin_object();
  for (const auto& [selector, ids] : fences.events()) {
    writer.key(selector).begin_array();
    for (const std::string& id : ids) writer.string(id);
    writer.end_array();
  }
  writer.end_object().end_object();
}

}  // namespace zuv
