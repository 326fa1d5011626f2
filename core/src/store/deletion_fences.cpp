#include "zuv/store/deletion_fences.hpp"

#include <algorithm>
#include <array>

#include "zuv/base/encoding.hpp"
#include "zuv/base/hash.hpp"
#include "zuv/base/random.hpp"

namespace zuv {
namespace {

template <class Parts>
std::string hashed_selector(std::string_view name, const Parts& parts) {
  Sha256 digest;
  for (std::string_view part : parts) {
    std::array<std::uint8_t, 8> length{};
    const std::uint64_t n = part.size();
    for (std::size_t i = 0; i < length.size(); ++i) length[i] = static_cast<std::uint8_t>(n >> (8 * i));
    digest.update(length);
    digest.update(part);
  }
  std::string out(name);
  out.push_back(':');
  out += hex_encode(digest.finish());
  return out;
}

template <class Selectors>
DeletionFences::FenceIds context_of(const DeletionFences::Events& events,
                                    const std::optional<LocalFenceProjection>& privacy, const Selectors& selectors) {
  DeletionFences::FenceIds out;
  for (std::string_view selector : selectors) {
    const auto it = events.find(selector);
    if (it != events.end()) out.insert(it->second.begin(), it->second.end());
    if (privacy) {
      auto projected = privacy->context(selector);
      if (!projected) fatal("a store asked for the deletion context of a selector outside its privacy domain");
      out.insert(projected->begin(), projected->end());
    }
  }
  return out;
}

constexpr json::FieldSpec kFenceFields[] = {{"events"}};
constexpr json::StructSpec kFenceSpec{"DeletionFences", kFenceFields};

json::Read<DeletionFences::Events> read_events(const json::Value& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "a map"));
  DeletionFences::Events events;
  for (const json::Member& member : value.members()) {
    auto ids = json::read_sequence(member.value, [](const json::Value& item) -> json::Read<std::string> {
      auto text = json::read_string(item);
      if (!text) return std::unexpected(std::move(text.error()));
      return std::string(*text);
    });
    if (!ids) return std::unexpected(std::move(ids.error()));
    events.insert_or_assign(member.key, DeletionFences::FenceIds(ids->begin(), ids->end()));
  }
  return events;
}

}  // namespace

std::string deletion_selector(std::string_view name, std::initializer_list<std::string_view> parts) {
  return hashed_selector(name, parts);
}

std::string deletion_selector(std::string_view name, std::span<const std::string> parts) {
  return hashed_selector(name, parts);
}

void DeletionFences::remove(std::string selector) { events_[std::move(selector)].insert(new_uuid_v4()); }

DeletionFences::FenceIds DeletionFences::context(std::span<const std::string> selectors) const {
  return context_of(events_, privacy_, selectors);
}

DeletionFences::FenceIds DeletionFences::context(std::initializer_list<std::string_view> selectors) const {
  return context_of(events_, privacy_, selectors);
}

bool DeletionFences::survives(std::span<const std::string> selectors, const FenceIds& deletion_context) const {
  const FenceIds now = context(selectors);
  return std::includes(deletion_context.begin(), deletion_context.end(), now.begin(), now.end());
}

void DeletionFences::merge(const DeletionFences& other) {
  if (this == &other) return;
  for (const auto& [selector, ids] : other.events_) events_[selector].insert(ids.begin(), ids.end());
}

Result<std::vector<LocalDeletionEvent>> DeletionFences::export_events(PrivacyDomain domain) const {
  std::map<std::string, std::set<std::string>> selectors_by_event;
  for (const auto& [selector, ids] : events_) {
    if (auto parsed = selector_spec(domain, selector); !parsed) return fail(std::move(parsed.error()));
    for (const std::string& id : ids) {
      auto event_id = canonical_uuid(id);
      if (!event_id) return fail(ZuvError::state(std::string(kInvalidLocalPrivacyEvent)));
      selectors_by_event[*event_id].insert(selector);
    }
  }
  std::vector<LocalDeletionEvent> out;
  out.reserve(selectors_by_event.size());
  for (auto& [event_id, selectors] : selectors_by_event) {
    out.push_back(LocalDeletionEvent{domain, event_id, std::vector<std::string>(selectors.begin(), selectors.end())});
  }
  return out;
}

Result<void> DeletionFences::install_privacy(PrivacyDomain domain, const PrivacyIndexKey& index_key,
                                             std::span<const PrivacyFenceEvent> events) {
  if (!privacy_) {
    privacy_.emplace(domain, index_key);
  } else if (!privacy_->is_dataset(domain, index_key)) {
    return fail(ZuvError::state(std::string(kPrivacyKeyCannotBeReplaced)));
  }
  for (const PrivacyFenceEvent& event : events) {
    if (event.domain != domain) continue;
    if (auto imported = privacy_->import(event); !imported) return imported;
  }
  return {};
}

json::Read<DeletionFences> read_deletion_fences(const json::Value& value) {
  DeletionFences::Events events;
  auto read =
      json::read_struct(value, kFenceSpec, [&events](std::size_t, const json::Value& field) -> json::Read<void> {
        auto read_map = read_events(field);
        if (!read_map) return std::unexpected(std::move(read_map.error()));
        events = std::move(*read_map);
        return {};
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return DeletionFences(std::move(events));
}

}  // namespace zuv
