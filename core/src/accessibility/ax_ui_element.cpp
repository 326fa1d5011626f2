#include "zuv/accessibility/ax_ui_element.hpp"

#include <string>

namespace zuv {

namespace pf = platform;

namespace {

// The zero-terminated form of a name, or the IllegalArgument that a zero byte inside it gives.
AXResult<std::string> c_name(std::string_view name) {
  const std::size_t zero = name.find('\0');
  if (zero != std::string_view::npos) {
    return std::unexpected(AXError::from_status(
        pf::kAxIllegalArgument, "name contains a zero byte at position " + std::to_string(zero)));
  }
  return std::string(name);
}

AXError error(pf::AxStatus status, std::string_view name) {
  return AXError::from_status(status, name);
}

// Reads a typed value out of an attribute read; values of another kind give nothing.
template <class T, class Get>
AXResult<std::optional<T>> typed(const AXResult<std::optional<AXValue>>& read, Get get) {
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::nullopt;
  T out{};
  if (!get((*read)->raw(), &out)) return std::nullopt;
  return out;
}

AXResult<std::vector<std::string>> names(pf::AxRef element, bool parameterized) {
  pf::AxRef array = nullptr;
  const pf::AxStatus status = parameterized
                                  ? pf::ax_attribute_copy_parameterized_names(element, &array)
                                  : pf::ax_attribute_copy_names(element, &array);
  const char* label = parameterized ? "parameterized_attribute_names" : "attribute_names";
  if (status != pf::kAxSuccess) {
    pf::ax_value_release(array);
    return std::unexpected(error(status, label));
  }
  std::vector<std::string> out;
  const auto value = AXValue::adopt(array);
  if (!value) return out;
  const std::int64_t count = pf::ax_value_array_len(value->raw());
  for (std::int64_t i = 0; i < count; ++i) {
    if (auto text = take_ax_string(pf::ax_value_array_get(value->raw(), i))) {
      out.push_back(std::move(*text));
    }
  }
  return out;
}

}  // namespace

std::optional<AXUIElement> AXUIElement::adopt(pf::AxRef retained) {
  if (retained == nullptr) return std::nullopt;
  return AXUIElement(retained);
}

std::optional<AXUIElement> AXUIElement::from_pid(std::int32_t pid) {
  return adopt(pf::ax_ui_element_create_application(pid));
}

AXUIElement::AXUIElement(const AXUIElement& other) : ref_(pf::ax_ui_element_retain(other.ref_)) {}

AXUIElement& AXUIElement::operator=(const AXUIElement& other) {
  if (this != &other) {
    pf::AxRef kept = pf::ax_ui_element_retain(other.ref_);
    pf::ax_ui_element_release(ref_);
    ref_ = kept;
  }
  return *this;
}

AXUIElement& AXUIElement::operator=(AXUIElement&& other) noexcept {
  if (this != &other) {
    pf::ax_ui_element_release(ref_);
    ref_ = other.ref_;
    other.ref_ = nullptr;
  }
  return *this;
}

AXUIElement::~AXUIElement() { pf::ax_ui_element_release(ref_); }

AXResult<std::optional<AXValue>> AXUIElement::attribute(std::string_view name) const {
  auto c = c_name(name);
  if (!c) return std::unexpected(c.error());
  pf::AxRef out = nullptr;
  const pf::AxStatus status = pf::ax_attribute_copy_value(ref_, c->c_str(), &out);
  if (status == pf::kAxNoValue) return std::nullopt;
  if (status != pf::kAxSuccess) return std::unexpected(error(status, name));
  return AXValue::adopt(out);
}

AXResult<std::optional<std::string>> AXUIElement::string_attribute(std::string_view name) const {
  auto read = attribute(name);
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::nullopt;
  return (*read)->as_string();
}

AXResult<std::optional<bool>> AXUIElement::bool_attribute(std::string_view name) const {
  return typed<bool>(attribute(name), pf::ax_value_get_bool);
}

AXResult<std::optional<std::int64_t>> AXUIElement::i64_attribute(std::string_view name) const {
  return typed<std::int64_t>(attribute(name), pf::ax_value_get_i64);
}

AXResult<std::optional<AXPoint>> AXUIElement::point_attribute(std::string_view name) const {
  return typed<AXPoint>(attribute(name), pf::ax_value_get_point);
}

AXResult<std::optional<AXSize>> AXUIElement::size_attribute(std::string_view name) const {
  return typed<AXSize>(attribute(name), pf::ax_value_get_size);
}

AXResult<std::optional<AXRange>> AXUIElement::range_attribute(std::string_view name) const {
  return typed<AXRange>(attribute(name), pf::ax_value_get_range);
}

AXResult<std::optional<AXUIElement>> AXUIElement::element_attribute(std::string_view name) const {
  auto read = attribute(name);
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::nullopt;
  return (*read)->as_element();
}

AXResult<std::optional<AXValue>> AXUIElement::parameterized_attribute(
    std::string_view name, const AXValue& parameter) const {
  auto c = c_name(name);
  if (!c) return std::unexpected(c.error());
  pf::AxRef out = nullptr;
  const pf::AxStatus status =
      pf::ax_attribute_copy_parameterized_value(ref_, c->c_str(), parameter.raw(), &out);
  if (status == pf::kAxNoValue) return std::nullopt;
  if (status != pf::kAxSuccess) return std::unexpected(error(status, name));
  return AXValue::adopt(out);
}

AXResult<std::vector<std::string>> AXUIElement::attribute_names() const {
  return names(ref_, false);
}

AXResult<std::vector<std::string>> AXUIElement::parameterized_attribute_names() const {
  return names(ref_, true);
}

AXResult<bool> AXUIElement::is_attribute_settable(std::string_view name) const {
  auto c = c_name(name);
  if (!c) return std::unexpected(c.error());
  bool settable = false;
  const pf::AxStatus status = pf::ax_attribute_is_settable(ref_, c->c_str(), &settable);
  if (status == pf::kAxNoValue) return false;
  if (status != pf::kAxSuccess) return std::unexpected(error(status, name));
  return settable;
}

AXResult<void> AXUIElement::set_attribute(std::string_view name, const AXValue& value) const {
  auto c = c_name(name);
  if (!c) return std::unexpected(c.error());
  const pf::AxStatus status = pf::ax_attribute_set_value(ref_, c->c_str(), value.raw());
  if (status != pf::kAxSuccess) return std::unexpected(error(status, name));
  return {};
}

AXResult<void> AXUIElement::set_string_attribute(std::string_view name,
                                                 std::string_view text) const {
  auto c_text = c_name(text);
  if (!c_text) return std::unexpected(c_text.error());
  auto value = AXValue::adopt(pf::ax_value_create_string(c_text->c_str()));
  if (!value) return std::unexpected(error(pf::kAxFailure, name));
  return set_attribute(name, *value);
}

AXResult<void> AXUIElement::set_range_attribute(std::string_view name, std::int64_t location,
                                                std::int64_t length) const {
  auto value = AXValue::from_range(location, length);
  if (!value) return std::unexpected(error(pf::kAxFailure, name));
  return set_attribute(name, *value);
}

AXResult<std::int32_t> AXUIElement::pid() const {
  std::int32_t out = 0;
  const pf::AxStatus status = pf::ax_ui_element_get_pid(ref_, &out);
  if (status != pf::kAxSuccess) return std::unexpected(error(status, "AXUIElementGetPid"));
  return out;
}

AXResult<void> AXUIElement::set_timeout(float seconds) const {
  const pf::AxStatus status = pf::ax_ui_element_set_messaging_timeout(ref_, seconds);
  if (status != pf::kAxSuccess) return std::unexpected(error(status, "set_timeout"));
  return {};
}

}  // namespace zuv
