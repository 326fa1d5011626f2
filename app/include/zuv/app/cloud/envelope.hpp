// The two JSON envelopes of every cloud answer: ApiEnvelope around the payload of a 2xx answer,
// ErrorEnvelope around the service's error code of any other answer.
//
// Both are read all or nothing from the whole body: one JSON text (white space around it
// allowed), either an object or an array of exactly one element standing for the member; the
// member ("data" or "error") exactly once, keys compared after their escapes; other members
// parsed and dropped; at most 127 levels of arrays and objects, the envelope counted. The
// parsed tree lives in zeroing storage, so a token or password in a body leaves no copy once
// the read is over, also when it fails.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/base/json.hpp"

namespace zuv::app {

// The deepest nesting an envelope may carry, the envelope itself counted.
inline constexpr std::size_t kEnvelopeMaxDepth = 127;

// How "data" is read for a payload type: a record by its own reader (`T::read`, an object
// required), a list of records element by element (an array required, one bad element fails
// it all), or an untyped JSON value taken as it is (null included).
template <class T>
struct PayloadReader {
  static json::Read<T> read(const json::Value& v) {
    if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a record"));
    return T::read(v);
  }
};

template <class T>
struct PayloadReader<std::vector<T>> {
  static json::Read<std::vector<T>> read(const json::Value& v) {
    return json::read_sequence(v, [](const json::Value& item) { return PayloadReader<T>::read(item); });
  }
};

template <>
struct PayloadReader<json::Value> {
  static json::Read<json::Value> read(const json::Value& v) { return v; }
};

namespace envelope_detail {
// The parsed body and the one member value, checked by the rules above; nullopt when the body
// breaks them. `member` is "data" or "error".
struct Located {
  json::Value tree;
  const json::Value* member = nullptr;
};
std::optional<Located> locate(std::string_view body, std::string_view member);
}  // namespace envelope_detail

// ApiEnvelope<T>: the payload of a success body.
template <class T>
struct ApiEnvelope {
  T data;

  // The envelope of `body`, or nullopt when it cannot be read (the executor chooses the code).
  static std::optional<ApiEnvelope> read(std::string_view body) {
    auto located = envelope_detail::locate(body, "data");
    if (!located) return std::nullopt;
    auto payload = PayloadReader<T>::read(*located->member);
    located->tree.wipe();
    if (!payload) return std::nullopt;
    return ApiEnvelope{std::move(*payload)};
  }
};

// ErrorEnvelope: the service's error code of a failure body.
struct ErrorEnvelope {
  std::string error;

  static std::optional<ErrorEnvelope> read(std::string_view body);
};

}  // namespace zuv::app
