#include "zuv/app/cloud/envelope.hpp"

namespace zuv::app {
namespace envelope_detail {
namespace {

// Levels of arrays and objects, the value itself counted when it is one.
std::size_t depth(const json::Value& v) {
  std::size_t deepest = 0;
  if (v.is_array()) {
    for (const json::Value& item : v.items()) deepest = std::max(deepest, depth(item));
    return deepest + 1;
  }
  if (v.is_object()) {
    for (const json::Member& member : v.members()) deepest = std::max(deepest, depth(member.value));
    return deepest + 1;
  }
  return 0;
}

}  // namespace

std::optional<Located> locate(std::string_view body, std::string_view member) {
  auto parsed = json::parse(body);  // one value, white space only around it
  if (!parsed) return std::nullopt;
  Located located{std::move(*parsed), nullptr};
  const json::Value& top = located.tree;
  if (depth(top) > kEnvelopeMaxDepth) return std::nullopt;
  if (top.is_array()) {
    if (top.items().size() != 1) return std::nullopt;
    located.member = &top.items()[0];
    return located;
  }
  if (!top.is_object()) return std::nullopt;
  for (const json::Member& m : top.members()) {
    if (m.key != member) continue;
    if (located.member != nullptr) return std::nullopt;  // twice, even with the same value
    located.member = &m.value;
  }
  if (located.member == nullptr) return std::nullopt;
  return located;
}

}  // namespace envelope_detail

std::optional<ErrorEnvelope> ErrorEnvelope::read(std::string_view body) {
  const auto located = envelope_detail::locate(body, "error");
  if (!located || !located->member->is_string()) return std::nullopt;
  return ErrorEnvelope{std::string(located->member->as_string())};
}

}  // namespace zuv::app
