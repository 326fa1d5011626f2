// Strict JSON reading and exact JSON writing, shared by every stored record, wire message and
// command argument.
//
// Reading happens in two steps. `parse` turns text into a `Value` tree that keeps everything a
// strict reader must see: members in document order with repeated keys kept (so each record
// decides whether a repeat is an error), the kind of every number (unsigned, negative, or with
// a fraction or exponent), and where each value ends in the text. Then records are read from
// the tree with `read_struct` and the primitive readers below, which produce the error texts
// quoted throughout the product: "missing field `x`", "duplicate field `x`", "unknown field
// `x`, expected …", "unknown variant `x`, expected one of …", "invalid type: …, expected …",
// "invalid length N, expected …", followed by " at line L column C" when the value came from
// text. String values are never quoted in an error: they may be secrets and errors can reach
// the interface.
//
// The tree lives in zeroing storage (its strings, and the arrays and member lists that hold its
// numbers), and the tokenizer keeps no buffer of its own outside it, so a secret read through
// this layer leaves no copy in freed memory once the tree is gone, also when reading fails
// half-way.
//
// Writing is always compact and escapes exactly like the rest of the product expects: `"` and
// `\` escaped, \b \f \n \r \t by name, other control characters as \u00XX, nothing else.
// Numbers with a fraction are written in the shortest form that reads back to the same value.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/base/secret.hpp"

namespace zuv::json {

// Where a value ends in the text: 1-based line, and the number of bytes of that line read so
// far. A value that did not come from text has no position.
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct ReadError {
  std::string message;
  std::optional<Position> position;

  // The message, followed by " at line L column C" when the position is known.
  std::string text() const;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <class T>
using Read = std::expected<T, ReadError>;

struct Member;

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  Value();
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  static Value null();
  static Value boolean(bool b);
  static Value unsigned_number(std::uint64_t n);
  // Integers below zero; the parser makes every non-negative integer Unsigned.
  static Value signed_number(std::int64_t n);
  static Value float_number(double d);
  static Value string(std::string_view s);
  static Value string(SecretString s);
  // Arrays and member lists release their memory wiped: numbers (key bytes written as arrays
  // of integers) live inside them.
  using Items = std::vector<Value, ZeroingAllocator<Value>>;
  using Members = std::vector<Member, ZeroingAllocator<Member>>;

  static Value array(Items items);
  static Value object(Members members);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors for a value already known to be of that kind (checked by the caller).
  bool as_bool() const;
  std::uint64_t as_unsigned() const;
  std::int64_t as_signed() const;
  double as_float() const;
  std::string_view as_string() const;
  std::span<const Value> items() const;
  std::span<const Member> members() const;

  // The last member with this key (a later repeat wins, as in a plain map), or null.
  const Value* find(std::string_view key) const;

  // Overwrites every number and boolean of the tree with zero and wipes every string, in
  // place, keeping the shape. Numbers live in plain storage, so a reader that took secret
  // bytes out of a tree (a key written as an array of integers) wipes the tree before dropping
  // it.
  void wipe() noexcept;

  std::optional<Position> end() const { return end_; }
  void set_end(std::optional<Position> end) { end_ = end; }

  // A plain DOM copy, for payloads handed to code that edits JSON. A repeated key keeps the
  // later value. Never use this for values that may hold secrets.
  nlohmann::json to_dom() const;
  static Value from_dom(const nlohmann::json& dom);

 private:
  using Data = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, SecretString,
                            Items, Members>;
  explicit Value(Data data);

  Data data_;
  std::optional<Position> end_;
};

struct Member {
  std::string key;
  std::optional<Position> key_end;  // just after the key's closing quote
  Value value;
};

// Parses one JSON document. Only white space may follow it ("trailing characters"); nesting
// deeper than 128 fails ("recursion limit exceeded"); a byte-order mark is not accepted.
Read<Value> parse(std::string_view text);

// --- errors, worded as the product's reader words them -------------------------------------

// "string", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string unexpected(const Value& v);
ReadError invalid_type(const Value& v, std::string_view expected);
ReadError invalid_value(std::string_view unexpected_text, std::string_view expected, std::optional<Position> at);
ReadError invalid_length(std::size_t length, std::string_view expected, std::optional<Position> at);
ReadError missing_field(std::string_view name, std::optional<Position> at);
ReadError duplicate_field(std::string_view name, std::optional<Position> at);
ReadError unknown_field(std::string_view name, std::span<const std::string_view> expected, std::optional<Position> at);
ReadError unknown_variant(std::string_view name, std::span<const std::string_view> expected, std::optional<Position> at);
ReadError custom_error(std::string message, std::optional<Position> at);

// --- primitive readers ---------------------------------------------------------------------

Read<bool> read_bool(const Value& v);                 // expects "a boolean"
Read<std::string_view> read_string(const Value& v);   // expects "a string"; borrowed from v
Read<SecretString> read_secret_string(const Value& v);
Read<double> read_f64(const Value& v);                // any number

// Integers: only integer tokens; fractions and exponents are an invalid type, values out of
// the type's range an invalid value. Expected names are "u8" … "u64", "i8" … "i64".
Read<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view name);
Read<std::int64_t> read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view name);

template <class T>
  requires std::integral<T> && (!std::same_as<T, bool>)
Read<T> read_integer(const Value& v) {
  constexpr std::string_view name = [] {
    if constexpr (std::unsigned_integral<T>) {
      return sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
    } else {
      return sizeof(T) == 1 ? "i8" : sizeof(T) == 2 ? "i16" : sizeof(T) == 4 ? "i32" : "i64";
    }
  }();
  // (GCC 12's std::expected has no transform.)
  if constexpr (std::unsigned_integral<T>) {
    auto n = read_unsigned(v, std::numeric_limits<T>::max(), name);
    if (!n) return std::unexpected(std::move(n.error()));
    return static_cast<T>(*n);
  } else {
    auto n = read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name);
    if (!n) return std::unexpected(std::move(n.error()));
    return static_cast<T>(*n);
  }
}

// Readers of one value into an existing field, for stored forms read member by member.
inline Read<void> read_into(std::string& out, const Value& v) {
  auto text = read_string(v);
  if (!text) return std::unexpected(std::move(text.error()));
  out.assign(*text);
  return {};
}

// Straight from the tree's zeroing storage into the secret's: no plain string in between.
inline Read<void> read_into(SecretString& out, const Value& v) {
  auto text = read_secret_string(v);
  if (!text) return std::unexpected(std::move(text.error()));
  out = std::move(*text);
  return {};
}

inline Read<void> read_into(bool& out, const Value& v) {
  auto b = read_bool(v);
  if (!b) return std::unexpected(std::move(b.error()));
  out = *b;
  return {};
}

template <class T>
  requires std::unsigned_integral<T> && (!std::same_as<T, bool>)
Read<void> read_into(T& out, const Value& v) {
  auto n = read_integer<T>(v);
  if (!n) return std::unexpected(std::move(n.error()));
  out = *n;
  return {};
}

// A JSON array of exactly N integers 0..255; any other length fails with "invalid length L,
// expected an array of length N".
Read<std::vector<std::uint8_t>> read_byte_array(const Value& v, std::size_t n);

template <std::size_t N>
Read<std::array<std::uint8_t, N>> read_byte_array(const Value& v) {
  auto bytes = read_byte_array(v, N);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::array<std::uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  secure_zero(bytes->data(), bytes->size());
  return out;
}

// An array whose elements are read one by one ("a sequence").
template <class F>
auto read_sequence(const Value& v, F&& read_item)
    -> Read<std::vector<typename std::invoke_result_t<F, const Value&>::value_type>> {
  using Item = typename std::invoke_result_t<F, const Value&>::value_type;
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<Item> out;
  out.reserve(v.items().size());
  for (const Value& item : v.items()) {
    auto read = read_item(item);
    if (!read) return std::unexpected(std::move(read.error()));
    out.push_back(std::move(*read));
  }
  return out;
}

// A unit-like enumeration written as a string: the index of `name` in `variants`, or
// "unknown variant `x`, expected one of …". Other JSON types are an invalid type.
Read<std::size_t> read_variant(const Value& v, std::span<const std::string_view> variants);

// --- records ---------------------------------------------------------------------------------

struct FieldSpec {
  std::string_view name;
  // A required member that is missing fails with "missing field"; an optional one is simply
  // not reported to the callback (and may be left out at the end of the array form).
  bool required = true;
};

struct StructSpec {
  std::string_view name;              // as in "expected struct {name}"
  std::span<const FieldSpec> fields;  // in declared order (also the order of the array form)
  bool deny_unknown = false;          // "unknown field" instead of skipping other members
  bool allow_array = true;            // accept [v0, v1, …] in field order
};

// Walks a record's members in document order and hands each declared member to
// `on_field(field_index, value)`, which reads it and returns Read<void>. A declared member given
// twice fails with "duplicate field" as soon as the repeat is met; undeclared members are
// skipped, or refused when the record shape says so; at the end the first required member missing, in
// declared order, fails with "missing field". In the array form the elements are the fields in
// declared order: too few for the required fields fail with "invalid length N, expected struct
// X with M elements" ("element" when M is 1), more elements than fields with "invalid length N, expected fewer
// elements in array". Any other JSON type fails with "invalid type: …, expected struct X".
template <class OnField>
Read<void> read_struct(const Value& v, const StructSpec& shape, OnField&& on_field);

// --- writing ---------------------------------------------------------------------------------

// Appends a JSON string literal for `text` to `out`.
template <class Out>
void write_escaped(Out& out, std::string_view text);

// The shortest text that reads back as `d`, with a decimal point or exponent always present
// ("1.0", "0.1", "1e21", "1.5e-7"). Non-finite values are written as null.
std::string format_float(double d);

// A compact JSON writer appending to a std::string or a SecretString. Commas and colons are
// placed for the caller; it is the caller's job to balance begin/end calls.
template <class Out>
class Writer {
 public:
  explicit Writer(Out& out) : out_(out) {}

  Writer& begin_object() { return open('{'); }
  Writer& end_object() { return close('}'); }
  Writer& begin_array() { return open('['); }
  Writer& end_array() { return close(']'); }
  Writer& key(std::string_view name) {
    separate();
    write_escaped(out_, name);
    out_.push_back(':');
    after_key_ = true;
    return *this;
  }
  Writer& null() { return raw("null"); }
  Writer& boolean(bool b) { return raw(b ? "true" : "false"); }
  Writer& number(std::uint64_t n) { return raw(std::to_string(n)); }
  Writer& number(std::int64_t n) { return raw(std::to_string(n)); }
  Writer& number(double d) { return raw(format_float(d)); }
  Writer& string(std::string_view s) {
    separate();
    write_escaped(out_, s);
    return *this;
  }
  // A DOM value written in its own member order (sorted for nlohmann::json, insertion order
  // for nlohmann::ordered_json).
  template <class Dom>
    requires requires(const Dom& d) { d.is_discarded(); }
  Writer& dom(const Dom& value);
  Writer& value(const Value& value);

 private:
  Writer& open(char c) {
    separate();
    out_.push_back(c);
    first_.push_back(true);
    return *this;
  }
  Writer& close(char c) {
    out_.push_back(c);
    first_.pop_back();
    return *this;
  }
  Writer& raw(std::string_view text) {
    separate();
    out_.append(text);
    return *this;
  }
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_.empty()) {
      if (!first_.back()) out_.push_back(',');
      first_.back() = false;
    }
  }

  Out& out_;
  std::vector<bool> first_;
  bool after_key_ = false;
};

// Compact text of a DOM value: keys sorted at every level for nlohmann::json, declared order
// for nlohmann::ordered_json.
template <class Dom>
std::string dump(const Dom& value) {
  std::string out;
  Writer<std::string>(out).dom(value);
  return out;
}

// JSON equality that also tells 1 from 1.0 (and 1 from -1 stored as signed): numbers are equal
// only when they are of the same kind and value; objects compare member by member.
bool strict_equal(const nlohmann::json& a, const nlohmann::json& b);

// --- records described once ----------------------------------------------------------------

// One member of a record: its JSON name, whether a text must carry it, and how it is read,
// written and compared. A record's table of these, in declared order, drives its strict
// reader (read_fields), its writer (write_fields) and its equality (fields_equal), so the
// three cannot list different members.
template <class Record, class Out>
struct Field {
  std::string_view name;
  bool required = true;
  Read<void> (*read)(Record&, const Value&) = nullptr;
  void (*write)(Writer<Out>&, const Record&) = nullptr;
  bool (*equal)(const Record&, const Record&) = nullptr;
};

// Reads `out`'s members from the object `v` as read_struct does (no array form); `seen`, when
// given (sized like `fields`), records which members the text carried. On failure the
// partly read record is dropped.
template <class Record, class Out, std::size_t N>
Read<Record> read_fields(const Value& v, std::string_view name, const std::array<Field<Record, Out>, N>& fields,
                         bool deny_unknown, Record out, std::vector<bool>* seen = nullptr) {
  std::array<FieldSpec, N> specs{};
  for (std::size_t i = 0; i < N; ++i) specs[i] = FieldSpec{fields[i].name, fields[i].required};
  const StructSpec shape{name, specs, deny_unknown, /*allow_array=*/false};
  auto read = read_struct(v, shape, [&](std::size_t i, const Value& member) {
    if (seen != nullptr) (*seen)[i] = true;
    return fields[i].read(out, member);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

// The record as an object with every member of the table, in the table's order.
template <class Record, class Out, std::size_t N>
void write_fields(Writer<Out>& w, const std::array<Field<Record, Out>, N>& fields, const Record& record) {
  w.begin_object();
  for (const Field<Record, Out>& field : fields) {
    w.key(field.name);
    field.write(w, record);
  }
  w.end_object();
}

template <class Record, class Out, std::size_t N>
bool fields_equal(const std::array<Field<Record, Out>, N>& fields, const Record& a, const Record& b) {
  for (const Field<Record, Out>& field : fields) {
    if (!field.equal(a, b)) return false;
  }
  return true;
}

// ===== implementation of the templates ======================================================

template <class OnField>
Read<void> read_struct(const Value& v, const StructSpec& shape, OnField&& on_field) {
  const std::size_t field_count = shape.fields.size();
  if (v.is_object()) {
    std::vector<bool> seen(field_count, false);
    for (const Member& member : v.members()) {
      std::size_t index = field_count;
      for (std::size_t i = 0; i < field_count; ++i) {
        if (shape.fields[i].name == member.key) {
          index = i;
          break;
        }
      }
      if (index == field_count) {
        if (shape.deny_unknown) {
          std::vector<std::string_view> names;
          for (const FieldSpec& f : shape.fields) names.push_back(f.name);
          return std::unexpected(unknown_field(member.key, names, member.key_end));
        }
        continue;
      }
      if (seen[index]) return std::unexpected(duplicate_field(member.key, member.key_end));
      seen[index] = true;
      Read<void> read = on_field(index, member.value);
      if (!read) return read;
    }
    for (std::size_t i = 0; i < field_count; ++i) {
      if (shape.fields[i].required && !seen[i]) return std::unexpected(missing_field(shape.fields[i].name, v.end()));
    }
    return {};
  }
  const std::string expected_struct = "struct " + std::string(shape.name);
  if (v.is_array() && shape.allow_array) {
    const auto items = v.items();
    for (std::size_t i = 0; i < field_count; ++i) {
      if (i >= items.size()) {
        bool rest_optional = true;
        for (std::size_t j = i; j < field_count; ++j) rest_optional = rest_optional && !shape.fields[j].required;
        if (rest_optional) break;
        return std::unexpected(invalid_length(
            items.size(),
            expected_struct + " with " + std::to_string(field_count) + (field_count == 1 ? " element" : " elements"),
            v.end()));
      }
      Read<void> read = on_field(i, items[i]);
      if (!read) return read;
    }
    if (items.size() > field_count) {
      return std::unexpected(invalid_length(items.size(), "fewer elements in array", v.end()));
    }
    return {};
  }
  return std::unexpected(invalid_type(v, expected_struct));
}

template <class Out>
void write_escaped(Out& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(std::string_view(escape, sizeof escape));
      }
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

template <class Out>
template <class Dom>
  requires requires(const Dom& d) { d.is_discarded(); }
Writer<Out>& Writer<Out>::dom(const Dom& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: return null();
    case nlohmann::json::value_t::boolean: return boolean(value.template get<bool>());
    case nlohmann::json::value_t::number_unsigned: return number(value.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: return number(value.template get<std::int64_t>());
    case nlohmann::json::value_t::number_float: return number(value.template get<double>());
    case nlohmann::json::value_t::string: return string(value.template get_ref<const typename Dom::string_t&>());
    case nlohmann::json::value_t::array:
      begin_array();
      for (const auto& item : value) dom(item);
      return end_array();
    case nlohmann::json::value_t::object:
      begin_object();
      for (auto it = value.begin(); it != value.end(); ++it) {
        key(it.key());
        dom(it.value());
      }
      return end_object();
    case nlohmann::json::value_t::binary: return null();
  }
  return *this;
}

template <class Out>
Writer<Out>& Writer<Out>::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return null();
    case Value::Kind::Bool: return boolean(v.as_bool());
    case Value::Kind::Unsigned: return number(v.as_unsigned());
    case Value::Kind::Signed: return number(v.as_signed());
    case Value::Kind::Float: return number(v.as_float());
    case Value::Kind::String: return string(v.as_string());
    case Value::Kind::Array:
      begin_array();
      for (const Value& item : v.items()) value(item);
      return end_array();
    case Value::Kind::Object:
      begin_object();
      for (const Member& m : v.members()) {
        key(m.key);
        value(m.value);
      }
      return end_object();
  }
  return *this;
}

// Overwrites every number and string of a parsed document in place, for documents that held key
// material or personal text: nlohmann's storage does not wipe itself when it is released.
void wipe_dom(nlohmann::json& dom) noexcept;

}  // namespace zuv::json
