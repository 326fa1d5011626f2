// How every record that Zuv Cloud sends in the "data" member of its answers is read: one
// table of members per record (JSON name, presence, the record's member), read strictly on the
// product's JSON layer.
//
// The rules, shared by all cloud records:
// - A record is an object; keys are compared byte for byte. A listed key given twice fails at
//   once ("duplicate field `x`"), even with equal values; the first required key missing, in
//   declared order, fails ("missing field `x`").
// - Keys that are not listed are skipped whatever their value and however often they occur,
//   except by the records that refuse them ("unknown field `x`, expected …").
// - Types are strict: a text takes only a string, an integer only an integer token inside its
//   range (no sign, fraction, exponent or quotes), a boolean only true or false. null is taken
//   only where a member's presence says so.
// - In place of the object, an array of the values in declared order is read too; it may stop
//   after the last required member, and may not be longer than the table.
// - Any other JSON value fails with "invalid type: …, expected struct Name".
// Values get no test beyond their type: what a record's user accepts is the user's business.
//
// Secrets are read straight from the parse tree into SecretString, whose buffer is wiped when
// the record is dropped.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/base/json.hpp"
#include "zuv/base/secret.hpp"

namespace zuv::app {

// How a record is read from the JSON value of an answer's "data" member (or of one element of
// a list answer). Records declare `static json::Read<T> read(const json::Value&)`; a record type
// defined elsewhere gets a specialisation of RecordReader next to its reader instead.
template <class T>
struct RecordReader;

template <class T>
  requires requires(const json::Value& v) {
    { T::read(v) } -> std::same_as<json::Read<T>>;
  }
struct RecordReader<T> {
  static json::Read<T> read(const json::Value& value) { return T::read(value); }
};

template <class T>
concept WireRecord = requires(const json::Value& v) {
  { RecordReader<T>::read(v) } -> std::same_as<json::Read<T>>;
};

template <WireRecord T>
json::Read<T> read_record(const json::Value& value) {
  return RecordReader<T>::read(value);
}

// A list answer: the value must be an array ("invalid type: …, expected a sequence"); its
// elements are read in order, and the first one that fails fails the whole list.
template <WireRecord T>
json::Read<std::vector<T>> read_record_list(const json::Value& value) {
  return json::read_sequence(value, [](const json::Value& item) { return read_record<T>(item); });
}

namespace wire {

// What a record does when a member's key is absent or its value is null.
enum class Presence : std::uint8_t {
  Required,         // absent fails; null fails
  Optional,         // absent or null gives the member's default (none)
  OptionalNotNull,  // absent gives the default; null fails (a boolean that defaults to false)
};

template <class Record>
struct Field {
  std::string_view name;
  Presence presence = Presence::Required;
  json::Read<void> (*read)(Record&, const json::Value&) = nullptr;
  // Set only for members that a written record carries: adds the member to an object, or
  // nothing when it is an absent optional.
  void (*write)(nlohmann::json&, std::string_view, const Record&) = nullptr;
};

// ----- reading one member into its field, by the field's type --------------------------------

using json::read_into;  // strings, secrets, booleans and unsigned integers

inline json::Read<void> read_into(std::vector<SecretString>& out, const json::Value& v) {
  auto items = json::read_sequence(v, json::read_secret_string);
  if (!items) return std::unexpected(std::move(items.error()));
  out = std::move(*items);
  return {};
}

// A nested record, by its own reader.
template <WireRecord T>
json::Read<void> read_into(T& out, const json::Value& v) {
  auto record = read_record<T>(v);
  if (!record) return std::unexpected(std::move(record.error()));
  out = std::move(*record);
  return {};
}

// A list of nested records.
template <WireRecord T>
json::Read<void> read_into(std::vector<T>& out, const json::Value& v) {
  auto list = read_record_list<T>(v);
  if (!list) return std::unexpected(std::move(list.error()));
  out = std::move(*list);
  return {};
}

// ----- writing one member -----------------------------------------------------------------------

inline void put(nlohmann::json& object, std::string_view name, const std::string& text) {
  object[std::string(name)] = text;
}
template <class T>
  requires std::unsigned_integral<T> && (!std::same_as<T, bool>)
void put(nlohmann::json& object, std::string_view name, T n) {
  object[std::string(name)] = static_cast<std::uint64_t>(n);
}
template <class T>
  requires requires(nlohmann::json& object, const T& value) { put(object, std::string_view(), value); }
void put(nlohmann::json& object, std::string_view name, const std::optional<T>& value) {
  if (value) put(object, name, *value);
}

template <class T>
concept Writable = requires(nlohmann::json& object, const T& value) { put(object, std::string_view(), value); };

// ----- field tables ----------------------------------------------------------------------------

template <class R, class T>
R record_of(T R::*);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// One member of a record: `field<&Record::member>("json_name")`. An optional member is a
// std::optional (none when absent, and with Presence::Optional also when null) or a plain value
// whose default stands for absence (Presence::OptionalNotNull).
template <auto Member, Presence P = Presence::Required>
constexpr auto field(std::string_view name) {
  using R = decltype(record_of(Member));
  using T = std::remove_cvref_t<decltype(std::declval<R&>().*Member)>;
  static_assert(P != Presence::Optional || IsOptional<T>::value, "a member that may be null is a std::optional");
  Field<R> out{name, P, nullptr, nullptr};
  out.read = [](R& record, const json::Value& v) -> json::Read<void> {
    if constexpr (IsOptional<T>::value) {
      if (P == Presence::Optional && v.is_null()) {
        (record.*Member).reset();
        return {};
      }
      typename T::value_type item{};
      auto read = read_into(item, v);
      if (!read) return read;
      record.*Member = std::move(item);
      return {};
    } else {
      return read_into(record.*Member, v);
    }
  };
  if constexpr (Writable<T>) {
    out.write = [](nlohmann::json& object, std::string_view key, const R& record) { put(object, key, record.*Member); };
  }
  return out;
}

// A record of another subsystem carried inside this one, kept as the parsed JSON value until
// its own reader takes it. It must be an object ("invalid type: …, expected struct Name");
// with Presence::Optional the member is a std::optional and null reads as none.
template <auto Member, const std::string_view& Expected, Presence P = Presence::Required>
constexpr auto nested_object(std::string_view name) {
  using R = decltype(record_of(Member));
  using T = std::remove_cvref_t<decltype(std::declval<R&>().*Member)>;
  Field<R> out{name, P, nullptr, nullptr};
  out.read = [](R& record, const json::Value& v) -> json::Read<void> {
    if constexpr (IsOptional<T>::value) {
      if (v.is_null()) {
        (record.*Member).reset();
        return {};
      }
    }
    if (!v.is_object()) return std::unexpected(json::invalid_type(v, Expected));
    record.*Member = v;
    return {};
  };
  return out;
}

// Reads a record described by `fields` (declared order) from `v`, by the rules above; a
// failure drops the partly read record.
template <class R, std::size_t N>
json::Read<R> read_struct(const json::Value& v, std::string_view name, const std::array<Field<R>, N>& fields,
                          bool deny_unknown = false) {
  std::array<json::FieldSpec, N> specs{};
  for (std::size_t i = 0; i < N; ++i) {
    specs[i] = json::FieldSpec{fields[i].name, fields[i].presence == Presence::Required};
  }
  const json::StructSpec shape{name, specs, deny_unknown, /*allow_array=*/true};
  R out{};
  auto read = json::read_struct(v, shape, [&](std::size_t i, const json::Value& member) {
    return fields[i].read(out, member);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

// The record as an object of its written members (absent optionals left out). Every member of
// the table must be writable.
template <class R, std::size_t N>
nlohmann::json write_object(const std::array<Field<R>, N>& fields, const R& record) {
  nlohmann::json out = nlohmann::json::object();
  for (const Field<R>& f : fields) f.write(out, f.name, record);
  return out;
}

}  // namespace wire
}  // namespace zuv::app
