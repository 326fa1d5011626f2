#include "zuv/accessibility/ax_value.hpp"

#include <cstring>

#include "zuv/accessibility/ax_ui_element.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv {

namespace pf = platform;

std::optional<std::string> take_ax_string(pf::AxRef string) {
  if (string == nullptr) return std::nullopt;
  const std::int64_t length = pf::ax_string_len(string);
  std::string bytes(static_cast<std::size_t>(length) + 1, '\0');
  const bool copied = pf::ax_string_copy_utf8(string, bytes.data(), length + 1);
  pf::ax_string_release(string);
  if (!copied) return std::nullopt;
  bytes.resize(std::strlen(bytes.c_str()));
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

std::optional<AXValue> AXValue::adopt(pf::AxRef retained) {
  if (retained == nullptr) return std::nullopt;
  return AXValue(retained);
}

std::optional<AXValue> AXValue::from_range(std::int64_t location, std::int64_t length) {
  return adopt(pf::ax_value_create_range(location, length));
}

AXValue& AXValue::operator=(AXValue&& other) noexcept {
  if (this != &other) {
    pf::ax_value_release(ref_);
    ref_ = other.ref_;
    other.ref_ = nullptr;
  }
  return *this;
}

AXValue::~AXValue() { pf::ax_value_release(ref_); }

pf::AxValueKind AXValue::kind() const { return static_cast<pf::AxValueKind>(pf::ax_value_kind(ref_)); }

std::optional<std::string> AXValue::as_string() const {
  return take_ax_string(pf::ax_value_copy_string(ref_));
}

std::optional<AXUIElement> AXValue::as_element() const {
  if (kind() != pf::AxValueKind::Element) return std::nullopt;
  return AXUIElement::adopt(pf::ax_value_copy_element(ref_));
}

std::optional<std::vector<AXValue>> AXValue::as_array() const {
  if (kind() != pf::AxValueKind::Array) return std::nullopt;
  std::vector<AXValue> out;
  const std::int64_t count = pf::ax_value_array_len(ref_);
  for (std::int64_t i = 0; i < count; ++i) {
    if (auto entry = adopt(pf::ax_value_array_get(ref_, i))) {
      if (entry->kind() != pf::AxValueKind::Null) out.push_back(std::move(*entry));
    }
  }
  return out;
}

}  // namespace zuv
