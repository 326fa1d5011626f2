#include "zuv/base/json.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <optional>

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
Value Value::array(Items items) { return Value(Data(std::in_place_index<6>, std::move(items))); }
Value Value::object(Members members) { return Value(Data(std::in_place_index<7>, std::move(members))); }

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
        if constexpr (std::is_same_v<T, Items>) {
          for (Value& item : data) item.wipe();
        } else if constexpr (std::is_same_v<T, Members>) {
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
      Items items;
      items.reserve(dom.size());
      for (const auto& item : dom) items.push_back(from_dom(item));
      return array(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      Members members;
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

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`", or the given text for an empty list.
std::string one_of(std::span<const std::string_view> names, std::string_view none) {
  if (names.empty()) return std::string(none);
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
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
//
// Our own tokenizer and parser rather than a general-purpose library's: every buffer a token
// passes through is zeroing storage (string contents go straight into SecretString, numbers
// are converted from the text in place), so reading a record that holds secrets leaves no copy
// of them in freed memory, whether the reading succeeds or fails half-way.

namespace {

constexpr std::size_t kMaxDepth = 128;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Read<Value> run() {
    if (text_.starts_with("\xEF\xBB\xBF")) return fail_at("expected value", 1);
    Token token;
    if (!next(token)) return fail();
    Value root;
    if (!value(token, root)) return fail();
    // Whatever follows is read as one more token, and reported where that token ends (or
    // where reading it failed).
    skip_white_space();
    if (i_ < text_.size()) {
      Token trailing;
      if (!next(trailing)) {
        error_->message = "trailing characters";
        return fail();
      }
      return fail_at("trailing characters", i_);
    }
    return root;
  }

 private:
  enum class Kind : std::uint8_t { End, String, Number, True, False, Null, BeginObject, EndObject, BeginArray,
                                   EndArray, Colon, Comma };
  struct Token {
    Kind kind = Kind::End;
    std::size_t start = 0;  // of a number's text
    SecretString text;      // a string's decoded contents
  };

  // ----- errors ------------------------------------------------------------------------------

  std::unexpected<ReadError> fail() {
    ReadError error = std::move(*error_);
    return std::unexpected(std::move(error));
  }
  std::unexpected<ReadError> fail_at(std::string message, std::size_t offset) {
    error_ = ReadError{std::move(message), position_of(offset)};
    return fail();
  }
  bool error_at(std::string message, std::size_t offset) {
    if (!error_) error_ = ReadError{std::move(message), position_of(offset)};
    return false;
  }
  // Input ended inside a token or where a value or a delimiter had to come.
  bool end_of_input(bool in_string) {
    std::string message;
    if (in_string) {
      message = "EOF while parsing a string";
    } else if (depth_ == 0) {
      message = "EOF while parsing a value";
    } else {
      message = open_[depth_ - 1] ? "EOF while parsing an object" : "EOF while parsing a list";
    }
    return error_at(std::move(message), text_.size());
  }
  // A complete token that may not stand here: reported just after it.
  bool unexpected_token(const Token& token, std::string message) {
    if (token.kind == Kind::End) return end_of_input(false);
    return error_at(std::move(message), i_);
  }

  // ----- the tokenizer ---------------------------------------------------------------------------

  void skip_white_space() {
    while (i_ < text_.size() && (text_[i_] == ' ' || text_[i_] == '\t' || text_[i_] == '\n' || text_[i_] == '\r')) {
      ++i_;
    }
  }

  bool at_end() const { return i_ >= text_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(text_[i_]); }

  bool next(Token& token) {
    skip_white_space();
    token.text.clear();
    if (at_end()) {
      token.kind = Kind::End;
      return true;
    }
    const char c = text_[i_];
    switch (c) {
      case '{': ++i_; token.kind = Kind::BeginObject; return true;
      case '}': ++i_; token.kind = Kind::EndObject; return true;
      case '[': ++i_; token.kind = Kind::BeginArray; return true;
      case ']': ++i_; token.kind = Kind::EndArray; return true;
      case ':': ++i_; token.kind = Kind::Colon; return true;
      case ',': ++i_; token.kind = Kind::Comma; return true;
      case '"': ++i_; token.kind = Kind::String; return string(token.text);
      case 't': token.kind = Kind::True; return literal("true");
      case 'f': token.kind = Kind::False; return literal("false");
      case 'n': token.kind = Kind::Null; return literal("null");
      default: break;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      token.kind = Kind::Number;
      token.start = i_;
      return number();
    }
    ++i_;
    return error_at("expected value", i_);
  }

  bool literal(std::string_view word) {
    for (char expected : word) {
      if (at_end()) return end_of_input(false);
      const char c = text_[i_++];
      if (c != expected) return error_at("expected value", i_);
    }
    return true;
  }

  bool digits_follow(bool required) {
    if (at_end()) return required ? end_of_input(false) : true;
    if (!std::isdigit(peek())) {
      if (!required) return true;
      ++i_;
      return error_at("invalid number", i_);
    }
    while (!at_end() && std::isdigit(peek())) ++i_;
    return true;
  }

  bool number() {
    if (text_[i_] == '-') ++i_;
    if (at_end()) return end_of_input(false);
    if (text_[i_] == '0') {
      ++i_;
    } else if (!digits_follow(true)) {
      return false;
    }
    if (!at_end() && text_[i_] == '.') {
      ++i_;
      if (!digits_follow(true)) return false;
    }
    if (!at_end() && (text_[i_] == 'e' || text_[i_] == 'E')) {
      ++i_;
      if (!at_end() && (text_[i_] == '+' || text_[i_] == '-')) ++i_;
      if (!digits_follow(true)) return false;
    }
    return true;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u".
  bool code_unit(std::uint32_t& unit) {
    unit = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return end_of_input(true);
      const int digit = hex_digit(text_[i_++]);
      if (digit < 0) return error_at("invalid string", i_);
      unit = unit << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  static void append_utf8(SecretString& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | cp >> 18));
      out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool escape(SecretString& out) {
    if (at_end()) return end_of_input(true);
    const char c = text_[i_++];
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return error_at("invalid string", i_);
    }
    std::uint32_t unit = 0;
    if (!code_unit(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return error_at("invalid string", i_);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      for (char expected : {'\\', 'u'}) {
        if (at_end()) return end_of_input(true);
        if (text_[i_++] != expected) return error_at("invalid string", i_);
      }
      std::uint32_t low = 0;
      if (!code_unit(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return error_at("invalid string", i_);
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, unit);
    return true;
  }

  // One UTF-8 sequence whose lead byte is at i_ (not ASCII), copied as it is.
  bool multibyte(SecretString& out) {
    const unsigned char lead = peek();
    unsigned char low = 0x80, high = 0xBF;
    int continuation = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuation = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuation = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      continuation = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      ++i_;
      return error_at("invalid string", i_);
    }
    const std::size_t start = i_++;
    for (int k = 0; k < continuation; ++k) {
      if (at_end()) return end_of_input(true);
      const unsigned char byte = peek();
      ++i_;
      if (byte < low || byte > high) return error_at("invalid string", i_);
      low = 0x80;
      high = 0xBF;
    }
    out.append(text_.substr(start, i_ - start));
    return true;
  }

  bool string(SecretString& out) {
    for (;;) {
      if (at_end()) return end_of_input(true);
      const unsigned char c = peek();
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\\') {
        ++i_;
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        ++i_;
        return error_at("invalid string", i_);
      } else if (c < 0x80) {
        // A run of plain characters at once.
        const std::size_t start = i_;
        while (!at_end() && peek() >= 0x20 && peek() < 0x80 && peek() != '"' && peek() != '\\') ++i_;
        out.append(text_.substr(start, i_ - start));
      } else if (!multibyte(out)) {
        return false;
      }
    }
  }

  // The number whose text runs from token.start to i_.
  Value number_value(const Token& token) const {
    const std::string_view text = text_.substr(token.start, i_ - token.start);
    const bool integer = text.find_first_of(".eE") == std::string_view::npos;
    if (integer && text.front() != '-') {
      std::uint64_t n = 0;
      if (std::from_chars(text.data(), text.data() + text.size(), n).ec == std::errc()) {
        return Value::unsigned_number(n);
      }
    } else if (integer) {
      std::int64_t n = 0;
      if (std::from_chars(text.data(), text.data() + text.size(), n).ec == std::errc()) {
        // "-0" is a negative zero, which only a floating-point number can hold.
        return n == 0 ? Value::float_number(-0.0) : Value::signed_number(n);
      }
    }
    double d = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), d);
    if (parsed.ec == std::errc::result_out_of_range) {
      // Too large or too small for a double: the nearest value, as strtod gives it.
      const std::string copy(text);
      d = std::strtod(copy.c_str(), nullptr);
    }
    return Value::float_number(d);
  }

  // ----- the grammar -------------------------------------------------------------------------------

  bool value(Token& token, Value& out) {
    switch (token.kind) {
      case Kind::String: out = Value::string(std::move(token.text)); break;
      case Kind::Number: out = number_value(token); break;
      case Kind::True: out = Value::boolean(true); break;
      case Kind::False: out = Value::boolean(false); break;
      case Kind::Null: out = Value::null(); break;
      case Kind::BeginArray: return array(out);
      case Kind::BeginObject: return object(out);
      default: return unexpected_token(token, "expected value");
    }
    out.set_end(position_of(i_));
    return true;
  }

  bool open(bool is_object) {
    if (depth_ >= kMaxDepth) return error_at("recursion limit exceeded", i_);
    open_[depth_++] = is_object;
    return true;
  }

  bool array(Value& out) {
    if (!open(false)) return false;
    Value::Items items;
    Token token;
    if (!next(token)) return false;
    if (token.kind != Kind::EndArray) {
      for (;;) {
        Value item;
        if (!value(token, item)) return false;
        items.push_back(std::move(item));
        if (!next(token)) return false;
        if (token.kind == Kind::EndArray) break;
        if (token.kind != Kind::Comma) return unexpected_token(token, "expected `,` or `]`");
        if (!next(token)) return false;
      }
    }
    --depth_;
    out = Value::array(std::move(items));
    out.set_end(position_of(i_));
    return true;
  }

  bool object(Value& out) {
    if (!open(true)) return false;
    Value::Members members;
    Token token;
    if (!next(token)) return false;
    if (token.kind != Kind::EndObject) {
      for (;;) {
        if (token.kind != Kind::String) return unexpected_token(token, "key must be a string");
        Member member{std::string(token.text.view()), position_of(i_), Value()};
        if (!next(token)) return false;
        if (token.kind != Kind::Colon) return unexpected_token(token, "expected `:`");
        if (!next(token)) return false;
        if (!value(token, member.value)) return false;
        members.push_back(std::move(member));
        if (!next(token)) return false;
        if (token.kind == Kind::EndObject) break;
        if (token.kind != Kind::Comma) return unexpected_token(token, "expected `,` or `}`");
        if (!next(token)) return false;
      }
    }
    --depth_;
    out = Value::object(std::move(members));
    out.set_end(position_of(i_));
    return true;
  }

  // Positions are asked for in text order, so lines are counted incrementally (restarting
  // from the top in the rare case of a step back).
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

  std::string_view text_;
  std::size_t i_ = 0;
  std::size_t line_cursor_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  std::array<bool, kMaxDepth> open_{};  // per open container: an object (else a list)
  std::size_t depth_ = 0;
  std::optional<ReadError> error_;
};

}  // namespace

Read<Value> parse(std::string_view text) { return Parser(text).run(); }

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

void wipe_dom(nlohmann::json& dom) noexcept {
  switch (dom.type()) {
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_float: dom = 0U; break;
    case nlohmann::json::value_t::string: {
      auto& text = dom.get_ref<std::string&>();
      secure_zero(text.data(), text.size());
      break;
    }
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      for (auto& item : dom) wipe_dom(item);
      break;
    default: break;
  }
}

}  // namespace zuv::json
