#include "zuv/base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

namespace zuv::json {

// ----- Value -------------------------------------------------------------------------------

Value::Value() = default;
Value::Value(Data data) : data_(std::move(data)) {}
Value::Value(const Value& other) = default;
Value::Value(Value&& other) noexcept = default;
Value& Value::operator=(const Value& other) = default;
Value& Value::operator=(Value&& other) noexcept = default;
Value::~Value() = default;

Value Value::null() { return Value(); }
Value Value::boolean(bool b) { return Value(Data(std::in_place_index<1>, b)); }
Value Value::unsigned_number(std::uint64_t n) { return Value(Data(std::in_place_index<2>, n)); }
Value Value::signed_number(std::int64_t n) { return Value(Data(std::in_place_index<3>, n)); }
Value Value::float_number(double d) { return Value(Data(std::in_place_index<4>, d)); }
Value Value::string(std::string_view s) { return Value(Data(std::in_place_index<5>, SecretString(s))); }
Value Value::string(SecretString s) { return Value(Data(std::in_place_index<5>, std::move(s))); }
Value Value::array(std::vector<Value> items) { return Value(Data(std::in_place_index<6>, std::move(items))); }
Value Value::object(std::vector<Member> members) { return Value(Data(std::in_place_index<7>, std::move(members))); }

bool Value::as_bool() const { return std::get<1>(data_); }
std::uint64_t Value::as_unsigned() const { return std::get<2>(data_); }
std::int64_t Value::as_signed() const { return std::get<3>(data_); }
double Value::as_float() const { return std::get<4>(data_); }
std::string_view Value::as_string() const { return std::get<5>(data_).view(); }
std::span<const Value> Value::items() const { return std::get<6>(data_); }
std::span<const Member> Value::members() const { return std::get<7>(data_); }

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto ms = members();
  for (auto it = ms.rbegin(); it != ms.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

void Value::wipe() noexcept {
  std::visit(
      [](auto& data) {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, std::vector<Value>>) {
          for (Value& item : data) item.wipe();
        } else if constexpr (std::is_same_v<T, std::vector<Member>>) {
          for (Member& member : data) member.value.wipe();
        } else if constexpr (std::is_same_v<T, SecretString>) {
          data.clear();
        } else if constexpr (!std::is_same_v<T, std::monostate>) {
          secure_zero(&data, sizeof data);
        }
      },
      data_);
}

nlohmann::json Value::to_dom() const {
  switch (kind()) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return as_bool();
    case Kind::Unsigned: return as_unsigned();
    case Kind::Signed: return as_signed();
    case Kind::Float: return as_float();
    case Kind::String: return std::string(as_string());
    case Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const Value& item : items()) out.push_back(item.to_dom());
      return out;
    }
    case Kind::Object: {
      nlohmann::json out = nlohmann::json::object();
      for (const Member& m : members()) out[m.key] = m.value.to_dom();
      return out;
    }
  }
  return nullptr;
}

Value Value::from_dom(const nlohmann::json& dom) {
  switch (dom.type()) {
    case nlohmann::json::value_t::boolean: return boolean(dom.get<bool>());
    case nlohmann::json::value_t::number_unsigned: return unsigned_number(dom.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: {
      const auto n = dom.get<std::int64_t>();
      return n >= 0 ? unsigned_number(static_cast<std::uint64_t>(n)) : signed_number(n);
    }
    case nlohmann::json::value_t::number_float: return float_number(dom.get<double>());
    case nlohmann::json::value_t::string: return string(std::string_view(dom.get_ref<const std::string&>()));
    case nlohmann::json::value_t::array: {
      std::vector<Value> items;
      items.reserve(dom.size());
      for (const auto& item : dom) items.push_back(from_dom(item));
      return array(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      std::vector<Member> members;
      members.reserve(dom.size());
      for (auto it = dom.begin(); it != dom.end(); ++it) members.push_back(Member{it.key(), std::nullopt, from_dom(it.value())});
      return object(std::move(members));
    }
    default: return null();
  }
}

// ----- errors ------------------------------------------------------------------------------

std::string ReadError::text() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

std::string unexpected(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Unsigned: return "integer `" + std::to_string(v.as_unsigned()) + "`";
    case Value::Kind::Signed: return "integer `" + std::to_string(v.as_signed()) + "`";
    case Value::Kind::Float: return "floating point `" + format_float(v.as_float()) + "`";
    case Value::Kind::String: return "string";  // never the text itself: it may be a secret
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "value";
}

ReadError custom_error(std::string message, std::optional<Position> at) { return ReadError{std::move(message), at}; }

ReadError invalid_type(const Value& v, std::string_view expected) {
  return custom_error("invalid type: " + unexpected(v) + ", expected " + std::string(expected), v.end());
}

ReadError invalid_value(std::string_view unexpected_text, std::string_view expected, std::optional<Position> at) {
  return custom_error("invalid value: " + std::string(unexpected_text) + ", expected " + std::string(expected), at);
}

ReadError invalid_length(std::size_t length, std::string_view expected, std::optional<Position> at) {
  return custom_error("invalid length " + std::to_string(length) + ", expected " + std::string(expected), at);
}

ReadError missing_field(std::string_view name, std::optional<Position> at) {
  return custom_error("missing field `" + std::string(name) + "`", at);
}

ReadError duplicate_field(std::string_view name, std::optional<Position> at) {
  return custom_error("duplicate field `" + std::string(name) + "`", at);
}

namespace {

// "`a`", "one of `a`, `b`", or the given text for an empty list.
std::string one_of(std::span<const std::string_view> names, std::string_view none) {
  if (names.empty()) return std::string(none);
  std::string out = names.size() == 1 ? "" : "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

}  // namespace

ReadError unknown_field(std::string_view name, std::span<const std::string_view> expected, std::optional<Position> at) {
  const std::string tail = expected.empty() ? "there are no fields" : "expected " + one_of(expected, "");
  return custom_error("unknown field `" + std::string(name) + "`, " + tail, at);
}

ReadError unknown_variant(std::string_view name, std::span<const std::string_view> expected,
                          std::optional<Position> at) {
  const std::string tail = expected.empty() ? "there are no variants" : "expected " + one_of(expected, "");
  return custom_error("unknown variant `" + std::string(name) + "`, " + tail, at);
}

// ----- primitive readers -------------------------------------------------------------------

Read<bool> read_bool(const Value& v) {
  if (v.kind() != Value::Kind::Bool) return std::unexpected(invalid_type(v, "a boolean"));
  return v.as_bool();
}

Read<std::string_view> read_string(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.as_string();
}

Read<SecretString> read_secret_string(const Value& v) {
  auto text = read_string(v);
  if (!text) return std::unexpected(std::move(text.error()));
  return SecretString(*text);
}

Read<double> read_f64(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Unsigned: return static_cast<double>(v.as_unsigned());
    case Value::Kind::Signed: return static_cast<double>(v.as_signed());
    case Value::Kind::Float: return v.as_float();
    default: return std::unexpected(invalid_type(v, "f64"));
  }
}

Read<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view name) {
  switch (v.kind()) {
    case Value::Kind::Unsigned:
      if (v.as_unsigned() <= max) return v.as_unsigned();
      return std::unexpected(invalid_value(unexpected(v), name, v.end()));
    case Value::Kind::Signed: return std::unexpected(invalid_value(unexpected(v), name, v.end()));
    default: return std::unexpected(invalid_type(v, name));
  }
}

Read<std::int64_t> read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view name) {
  switch (v.kind()) {
    case Value::Kind::Unsigned:
      if (v.as_unsigned() <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(v.as_unsigned());
      return std::unexpected(invalid_value(unexpected(v), name, v.end()));
    case Value::Kind::Signed:
      if (v.as_signed() >= min && v.as_signed() <= max) return v.as_signed();
      return std::unexpected(invalid_value(unexpected(v), name, v.end()));
    default: return std::unexpected(invalid_type(v, name));
  }
}

Read<std::vector<std::uint8_t>> read_byte_array(const Value& v, std::size_t n) {
  const std::string expected = "an array of length " + std::to_string(n);
  if (!v.is_array()) return std::unexpected(invalid_type(v, expected));
  const auto items = v.items();
  // Too long is as wrong as too short: both name the length the array must have.
  if (items.size() != n) return std::unexpected(invalid_length(items.size(), expected, v.end()));
  std::vector<std::uint8_t> out;
  out.reserve(n);
  for (const Value& item : items) {
    auto byte = read_integer<std::uint8_t>(item);
    if (!byte) {
      secure_zero(out.data(), out.size());
      return std::unexpected(std::move(byte.error()));
    }
    out.push_back(*byte);
  }
  return out;
}

Read<std::size_t> read_variant(const Value& v, std::span<const std::string_view> variants) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "variant identifier"));
  const auto name = v.as_string();
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i] == name) return i;
  }
  return std::unexpected(unknown_variant(name, variants, v.end()));
}

// ----- parsing -----------------------------------------------------------------------------

namespace {

constexpr std::size_t kMaxDepth = 128;

// Hands the text to nlohmann's lexer one byte at a time and remembers how far it has read, so
// every SAX event knows where in the text it happened.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, const char** progress) : p_(p), progress_(progress) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    if (progress_ != nullptr) *progress_ = p_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.p_ == b.p_; }

 private:
  const char* p_ = nullptr;
  const char** progress_ = nullptr;
};

// Our wording for the parser's complaint. Only the kind of problem is taken from its text,
// never the token it quotes (that may be part of a secret).
std::string describe_syntax_error(std::string_view what) {
  struct Pattern {
    std::string_view needle;
    std::string_view message;
  };
  static constexpr Pattern kPatterns[] = {
      {"invalid string", "invalid string"},
      {"invalid number", "invalid number"},
      {"; expected ':'", "expected `:`"},
      {"; expected '}'", "expected `,` or `}`"},
      {"; expected ']'", "expected `,` or `]`"},
      {"; expected string literal", "key must be a string"},
  };
  for (const auto& p : kPatterns) {
    if (what.find(p.needle) != std::string_view::npos) return std::string(p.message);
  }
  return "expected value";
}

bool is_number_byte(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

class TreeBuilder {
 public:
  using string_t = nlohmann::json::string_t;
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using binary_t = nlohmann::json::binary_t;

  explicit TreeBuilder(std::string_view text) : text_(text), progress_(text.data()) {}

  const char** progress() { return &progress_; }

  bool null() { return add(Value::null(), consumed()); }
  bool boolean(bool b) { return add(Value::boolean(b), consumed()); }
  bool number_integer(number_integer_t n) {
    // "-0" is a negative zero, which only a floating-point number can hold.
    Value v = n == 0 ? Value::float_number(-0.0) : Value::signed_number(n);
    return add(std::move(v), number_end());
  }
  bool number_unsigned(number_unsigned_t n) { return add(Value::unsigned_number(n), number_end()); }
  bool number_float(number_float_t d, const string_t&) { return add(Value::float_number(d), number_end()); }
  bool string(string_t& s) {
    Value v = Value::string(std::string_view(s));
    wipe(s);  // the lexer's buffer: leave no copy of a possible secret behind
    return add(std::move(v), consumed());
  }
  bool binary(binary_t&) { return fail_with("syntax error", consumed()); }
  bool key(string_t& s) {
    frames_.back().pending_key = s;
    frames_.back().pending_key_end = position_of(consumed());
    return true;
  }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
    if (error_) return false;
    std::string message;
    if (root_done_) {
      message = "trailing characters";
    } else if (position > text_.size()) {  // the lexer counts the end of input as one more read
      if (!last_token.empty() && last_token.front() == '"') {
        message = "EOF while parsing a string";
      } else if (frames_.empty()) {
        message = "EOF while parsing a value";
      } else {
        message = frames_.back().is_object ? "EOF while parsing an object" : "EOF while parsing a list";
      }
    } else {
      message = describe_syntax_error(ex.what());
    }
    error_ = ReadError{std::move(message), position_of(std::min(position, text_.size()))};
    return false;
  }

  Read<Value> finish(bool ok) {
    if (error_) return std::unexpected(std::move(*error_));
    if (!ok || !root_) return std::unexpected(ReadError{"syntax error", position_of(consumed())});
    return std::move(*root_);
  }

  bool fail_with(std::string message, std::size_t offset) {
    error_ = ReadError{std::move(message), position_of(offset)};
    return false;
  }

 private:
  struct Frame {
    bool is_object;
    std::vector<Value> items;
    std::vector<Member> members;
    std::string pending_key;
    std::optional<Position> pending_key_end;
  };

  std::size_t consumed() const { return static_cast<std::size_t>(progress_ - text_.data()); }

  // The lexer reads one byte past a number to see where it ends; that byte is not part of it.
  std::size_t number_end() const {
    const std::size_t n = consumed();
    return (n > 0 && !is_number_byte(text_[n - 1])) ? n - 1 : n;
  }

  // Events arrive in text order, so lines are counted incrementally from the last position
  // asked for (restarting from the top in the rare case of a step back).
  Position position_of(std::size_t offset) {
    if (offset < line_cursor_) {
      line_cursor_ = 0;
      line_ = 1;
      line_start_ = 0;
    }
    for (; line_cursor_ < offset; ++line_cursor_) {
      if (text_[line_cursor_] == '\n') {
        ++line_;
        line_start_ = line_cursor_ + 1;
      }
    }
    return Position{line_, offset - line_start_};
  }

  bool open(bool is_object) {
    if (frames_.size() >= kMaxDepth) return fail_with("recursion limit exceeded", consumed());
    frames_.push_back(Frame{is_object, {}, {}, {}, std::nullopt});
    return true;
  }

  bool close() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    Value v = frame.is_object ? Value::object(std::move(frame.members)) : Value::array(std::move(frame.items));
    return add(std::move(v), consumed());
  }

  bool add(Value v, std::size_t end_offset) {
    v.set_end(position_of(end_offset));
    if (frames_.empty()) {
      root_ = std::move(v);
      root_done_ = true;
      return true;
    }
    Frame& top = frames_.back();
    if (top.is_object) {
      top.members.push_back(Member{std::move(top.pending_key), top.pending_key_end, std::move(v)});
      top.pending_key.clear();
    } else {
      top.items.push_back(std::move(v));
    }
    return true;
  }

  std::string_view text_;
  const char* progress_;
  std::size_t line_cursor_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  std::vector<Frame> frames_;
  std::optional<Value> root_;
  bool root_done_ = false;
  std::optional<ReadError> error_;
};

}  // namespace

Read<Value> parse(std::string_view text) {
  TreeBuilder builder(text);
  if (text.starts_with("\xEF\xBB\xBF")) {
    builder.fail_with("expected value", 1);
    return builder.finish(false);
  }
  CountingIterator first(text.data(), builder.progress());
  CountingIterator last(text.data() + text.size(), nullptr);
  const bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
  return builder.finish(ok);
}

// ----- writing -----------------------------------------------------------------------------

std::string format_float(double d) {
  if (!std::isfinite(d)) return "null";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // e.g. "-1.2345e-07"
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  const auto exp_text = sci.substr(e_pos + 1);
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);
  // value = 0.d1d2… × 10^kk, and the last digit's weight is 10^k.
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;
  const int k = kk - length;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits.substr(0, 1);
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

bool strict_equal(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case nlohmann::json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!strict_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case nlohmann::json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        const auto other = b.find(it.key());
        if (other == b.end() || !strict_equal(it.value(), *other)) return false;
      }
      return true;
    }
    default: return a == b;
  }
}

}  // namespace zuv::json
