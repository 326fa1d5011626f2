#include "zuv/platform/accessibility.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <cstring>
#include <string.h>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "utf16_text.hpp"
#include "zuv/platform/accessibility_backend.hpp"

namespace zuv::platform {

// One reference-counted bridge object. Only the fields of its kind are used.
struct AxObject {
  std::atomic<int> references{1};
  AxValueKind kind = AxValueKind::Null;
  std::string text;              // string, attributed string, URL, data, text marker
  bool boolean = false;
  std::int64_t integer = 0;
  double real = 0;
  AxRect geometry;               // point (x, y), size (width, height), rectangle
  AxRange range;
  std::int32_t error_code = 0;
  std::vector<AxRef> items;      // array entries; text marker range: start, end
  std::vector<AxRef> keys;       // dictionary keys, parallel to items
  // Elements.
  std::shared_ptr<AccessibilityBackend> backend;
  NodePtr node;
  std::atomic<float> timeout{0};
  bool system_wide = false;

  ~AxObject() {
    // Text read from other applications does not outlive its last reference.
    explicit_bzero(text.data(), text.size());
    for (AxRef item : items) ax_value_release(item);
    for (AxRef key : keys) ax_value_release(key);
  }
};

namespace {

std::mutex backend_mutex;
std::shared_ptr<AccessibilityBackend> current_backend;

AxRef make(AxValueKind kind) {
  auto* object = new AxObject;
  object->kind = kind;
  return object;
}

AxRef retain(AxRef object) {
  if (object) object->references.fetch_add(1, std::memory_order_relaxed);
  return object;
}

bool is(AxRef object, AxValueKind kind) { return object && object->kind == kind; }

bool is_text(AxRef object) {
  return object && (object->kind == AxValueKind::String ||
                    object->kind == AxValueKind::AttributedString ||
                    object->kind == AxValueKind::Url);
}

AxRef make_string(std::string text) {
  AxRef out = make(AxValueKind::String);
  out->text = std::move(text);
  return out;
}

AxRef make_bytes(AxValueKind kind, const std::uint8_t* bytes, std::int64_t length) {
  if (bytes == nullptr || length < 0) return nullptr;
  AxRef out = make(kind);
  out->text.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  return out;
}

bool copy_bytes(const std::string& bytes, std::uint8_t* buffer, std::int64_t capacity) {
  if (buffer == nullptr || capacity < 0 || static_cast<std::uint64_t>(capacity) < bytes.size()) {
    return false;
  }
  std::memcpy(buffer, bytes.data(), bytes.size());
  return true;
}

AxTimeout timeout_of(AxRef element) {
  const float seconds = element->timeout.load(std::memory_order_relaxed);
  if (seconds <= 0) return kAxDefaultMessagingTimeout;
  return std::chrono::duration_cast<AxTimeout>(std::chrono::duration<double>(seconds));
}

bool is_element(AxRef object) { return is(object, AxValueKind::Element) && object->node; }

AxRef string_array(const std::vector<std::string>& names) {
  AxRef out = make(AxValueKind::Array);
  out->items.reserve(names.size());
  for (const auto& name : names) out->items.push_back(make_string(name));
  return out;
}

// Dictionary entries whose key is text, in ascending key order.
std::vector<std::size_t> sorted_string_keys(AxRef dictionary) {
  std::vector<std::size_t> order;
  if (!is(dictionary, AxValueKind::Dictionary)) return order;
  for (std::size_t i = 0; i < dictionary->keys.size(); ++i) {
    if (is(dictionary->keys[i], AxValueKind::String)) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return dictionary->keys[a]->text < dictionary->keys[b]->text;
  });
  return order;
}

AxStatus read_system_wide(AxRef system_wide, const char* name, AxRef* out) {
  if (out) *out = nullptr;
  if (!is_element(system_wide) || out == nullptr) return kAxIllegalArgument;
  AxRef value = nullptr;
  const AxStatus status = ax_attribute_copy_value(system_wide, name, &value);
  if (status != kAxSuccess) return status;
  if (is(value, AxValueKind::Element)) {
    *out = value;
  } else {
    ax_value_release(value);
  }
  return kAxSuccess;
}

}  // namespace

// --- backend ----------------------------------------------------------------------------------

void set_accessibility_backend(std::shared_ptr<AccessibilityBackend> backend) {
  std::lock_guard lock(backend_mutex);
  current_backend = std::move(backend);
}

std::shared_ptr<AccessibilityBackend> accessibility_backend() {
  std::lock_guard lock(backend_mutex);
  return current_backend;
}

AxRef ax_element_create(std::shared_ptr<AccessibilityBackend> backend, NodePtr node) {
  if (!backend || !node) return nullptr;
  AxRef out = make(AxValueKind::Element);
  out->backend = std::move(backend);
  out->node = std::move(node);
  return out;
}

NodePtr ax_element_node(AxRef element) { return is_element(element) ? element->node : nullptr; }

// --- elements ---------------------------------------------------------------------------------

AxRef ax_ui_element_create_application(std::int32_t pid) {
  auto backend = accessibility_backend();
  if (!backend) return nullptr;
  NodePtr node = backend->application(pid);
  return ax_element_create(std::move(backend), std::move(node));
}

AxRef ax_ui_element_retain(AxRef element) { return retain(element); }
void ax_ui_element_release(AxRef element) { ax_value_release(element); }

AxStatus ax_ui_element_get_pid(AxRef element, std::int32_t* out_pid) {
  if (!is_element(element) || out_pid == nullptr) return kAxIllegalArgument;
  std::int32_t pid = 0;
  const AxStatus status = element->backend->pid(element->node, timeout_of(element), pid);
  if (status == kAxSuccess) *out_pid = pid;
  return status;
}

bool ax_ui_element_is_same(AxRef a, AxRef b) {
  if (!is_element(a) || !is_element(b) || a->backend != b->backend) return false;
  return a == b || a->backend->same_node(a->node, b->node);
}

AxStatus ax_ui_element_set_messaging_timeout(AxRef element, float seconds) {
  if (!is_element(element) || !std::isfinite(seconds) || seconds < 0) return kAxIllegalArgument;
  element->timeout.store(seconds, std::memory_order_relaxed);
  return kAxSuccess;
}

AxStatus ax_ui_element_copy_element_at_position(AxRef application, float x, float y,
                                                AxRef* out) {
  if (out) *out = nullptr;
  if (!is_element(application) || out == nullptr) return kAxIllegalArgument;
  NodePtr found;
  const AxStatus status =
      application->backend->element_at_position(application->node, x, y,
                                                timeout_of(application), found);
  if (status == kAxSuccess && found) *out = ax_element_create(application->backend, found);
  return status;
}

AxStatus ax_ui_element_post_keyboard_event(AxRef application, std::uint16_t, std::uint16_t,
                                           bool) {
  if (!is_element(application)) return kAxIllegalArgument;
  return kAxNotImplemented;
}

// --- attributes -------------------------------------------------------------------------------

namespace {

AxStatus copy_names(AxRef element, bool parameterized, AxRef* out_array) {
  if (out_array) *out_array = nullptr;
  if (!is_element(element)) return kAxIllegalArgument;
  std::vector<std::string> names;
  const AxStatus status =
      element->backend->attribute_names(element->node, parameterized, timeout_of(element), names);
  if (out_array == nullptr) return kAxIllegalArgument;
  if (status == kAxSuccess) *out_array = string_array(names);
  return status;
}

}  // namespace

AxStatus ax_attribute_copy_names(AxRef element, AxRef* out_array) {
  return copy_names(element, false, out_array);
}

AxStatus ax_attribute_copy_parameterized_names(AxRef element, AxRef* out_array) {
  return copy_names(element, true, out_array);
}

AxStatus ax_attribute_copy_value(AxRef element, const char* name, AxRef* out) {
  if (out) *out = nullptr;
  if (!is_element(element) || name == nullptr || out == nullptr) return kAxIllegalArgument;
  AxRef value = nullptr;
  const AxStatus status =
      element->backend->copy_attribute(element->node, name, timeout_of(element), value);
  if (status == kAxSuccess) {
    *out = value;
  } else {
    ax_value_release(value);
  }
  return status;
}

AxStatus ax_attribute_copy_values(AxRef element, const char* name, std::int64_t first_index,
                                  std::int64_t max_count, AxRef* out_array) {
  if (out_array) *out_array = nullptr;
  if (!is_element(element) || name == nullptr || out_array == nullptr || first_index < 0 ||
      max_count < 0) {
    return kAxIllegalArgument;
  }
  AxRef value = nullptr;
  const AxStatus status = ax_attribute_copy_value(element, name, &value);
  if (status != kAxSuccess) return status;
  if (!is(value, AxValueKind::Array)) {
    ax_value_release(value);
    return kAxIllegalArgument;
  }
  AxRef out = make(AxValueKind::Array);
  const auto size = static_cast<std::int64_t>(value->items.size());
  for (std::int64_t i = first_index; i < size && i - first_index < max_count; ++i) {
    out->items.push_back(retain(value->items[static_cast<std::size_t>(i)]));
  }
  ax_value_release(value);
  *out_array = out;
  return kAxSuccess;
}

AxStatus ax_attribute_copy_multiple_values(AxRef element, const char* const* names,
                                           std::int64_t count, std::uint32_t,
                                           AxRef* out_array) {
  if (out_array) *out_array = nullptr;
  if (!is_element(element) || names == nullptr || count < 0 || out_array == nullptr) {
    return kAxIllegalArgument;
  }
  AxRef out = make(AxValueKind::Array);
  for (std::int64_t i = 0; i < count; ++i) {
    if (names[i] == nullptr) continue;
    AxRef value = nullptr;
    const AxStatus status = ax_attribute_copy_value(element, names[i], &value);
    if (status == kAxSuccess && value == nullptr) value = ax_value_create_null();
    out->items.push_back(status == kAxSuccess ? value : ax_value_create_error_code(status));
  }
  *out_array = out;
  return kAxSuccess;
}

AxStatus ax_attribute_copy_parameterized_value(AxRef element, const char* name, AxRef parameter,
                                               AxRef* out) {
  if (out) *out = nullptr;
  if (!is_element(element) || name == nullptr || parameter == nullptr || out == nullptr) {
    return kAxIllegalArgument;
  }
  AxRef value = nullptr;
  const AxStatus status = element->backend->copy_parameterized_attribute(
      element->node, name, parameter, timeout_of(element), value);
  if (status == kAxSuccess) {
    *out = value;
  } else {
    ax_value_release(value);
  }
  return status;
}

AxStatus ax_attribute_get_value_count(AxRef element, const char* name, std::int64_t* out_count) {
  if (out_count) *out_count = 0;
  if (!is_element(element) || name == nullptr || out_count == nullptr) return kAxIllegalArgument;
  AxRef value = nullptr;
  const AxStatus status = ax_attribute_copy_value(element, name, &value);
  if (status != kAxSuccess) return status;
  *out_count = is(value, AxValueKind::Array) ? static_cast<std::int64_t>(value->items.size()) : 0;
  ax_value_release(value);
  return kAxSuccess;
}

AxStatus ax_attribute_is_settable(AxRef element, const char* name, bool* out_settable) {
  if (out_settable) *out_settable = false;
  if (!is_element(element) || name == nullptr || out_settable == nullptr) {
    return kAxIllegalArgument;
  }
  bool settable = false;
  const AxStatus status =
      element->backend->is_settable(element->node, name, timeout_of(element), settable);
  if (status == kAxSuccess) *out_settable = settable;
  return status;
}

AxStatus ax_attribute_set_value(AxRef element, const char* name, AxRef value) {
  if (!is_element(element) || name == nullptr || value == nullptr) return kAxIllegalArgument;
  return element->backend->set_attribute(element->node, name, value, timeout_of(element));
}

// --- actions ----------------------------------------------------------------------------------

AxStatus ax_action_copy_names(AxRef element, AxRef* out_array) {
  if (out_array) *out_array = nullptr;
  if (!is_element(element) || out_array == nullptr) return kAxIllegalArgument;
  std::vector<std::string> names;
  const AxStatus status = element->backend->action_names(element->node, timeout_of(element), names);
  if (status == kAxSuccess) *out_array = string_array(names);
  return status;
}

AxStatus ax_action_copy_description(AxRef element, const char* action, AxRef* out_string) {
  if (out_string) *out_string = nullptr;
  if (!is_element(element) || action == nullptr || out_string == nullptr) {
    return kAxIllegalArgument;
  }
  std::string description;
  const AxStatus status = element->backend->action_description(element->node, action,
                                                               timeout_of(element), description);
  if (status == kAxSuccess) *out_string = make_string(std::move(description));
  return status;
}

AxStatus ax_action_perform(AxRef element, const char* action) {
  if (!is_element(element) || action == nullptr) return kAxIllegalArgument;
  return element->backend->perform_action(element->node, action, timeout_of(element));
}

// --- errors -----------------------------------------------------------------------------------

AxRef ax_error_copy_description(AxStatus status) {
  static constexpr const char* kNames[] = {
      "success",
      "failure",
      "illegal argument",
      "invalid UI element",
      "invalid UI element observer",
      "cannot complete",
      "attribute unsupported",
      "action unsupported",
      "notification unsupported",
      "not implemented",
      "notification already registered",
      "notification not registered",
      "api disabled",
      "no value",
      "parameterized attribute unsupported",
      "not enough precision",
  };
  if (status == 0) return make_string(kNames[0]);
  if (status <= kAxFailure && status >= kAxNotEnoughPrecision) {
    return make_string(kNames[1 + (kAxFailure - status)]);
  }
  return make_string("unknown ax error");
}

// --- text markers -----------------------------------------------------------------------------

AxRef ax_text_marker_create(const std::uint8_t* bytes, std::int64_t length) {
  return make_bytes(AxValueKind::TextMarker, bytes, length);
}
AxRef ax_text_marker_retain(AxRef marker) { return retain(marker); }
void ax_text_marker_release(AxRef marker) { ax_value_release(marker); }

std::int64_t ax_text_marker_len(AxRef marker) {
  return is(marker, AxValueKind::TextMarker) ? static_cast<std::int64_t>(marker->text.size()) : 0;
}

bool ax_text_marker_copy_bytes(AxRef marker, std::uint8_t* buffer, std::int64_t capacity) {
  return is(marker, AxValueKind::TextMarker) && copy_bytes(marker->text, buffer, capacity);
}

AxRef ax_text_marker_range_create(AxRef start, AxRef end) {
  if (!is(start, AxValueKind::TextMarker) || !is(end, AxValueKind::TextMarker)) return nullptr;
  AxRef out = make(AxValueKind::TextMarkerRange);
  out->items = {retain(start), retain(end)};
  return out;
}

AxRef ax_text_marker_range_create_with_bytes(const std::uint8_t* start, std::int64_t start_length,
                                             const std::uint8_t* end, std::int64_t end_length) {
  AxRef first = ax_text_marker_create(start, start_length);
  AxRef last = ax_text_marker_create(end, end_length);
  AxRef out = ax_text_marker_range_create(first, last);
  ax_value_release(first);
  ax_value_release(last);
  return out;
}

AxRef ax_text_marker_range_retain(AxRef range) { return retain(range); }
void ax_text_marker_range_release(AxRef range) { ax_value_release(range); }

AxRef ax_text_marker_range_copy_start_marker(AxRef range) {
  return is(range, AxValueKind::TextMarkerRange) ? retain(range->items[0]) : nullptr;
}

AxRef ax_text_marker_range_copy_end_marker(AxRef range) {
  return is(range, AxValueKind::TextMarkerRange) ? retain(range->items[1]) : nullptr;
}

// --- strings ----------------------------------------------------------------------------------

AxRef ax_string_retain(AxRef string) { return retain(string); }
void ax_string_release(AxRef string) { ax_value_release(string); }

std::int64_t ax_string_len(AxRef string) {
  return is(string, AxValueKind::String) ? static_cast<std::int64_t>(string->text.size()) : 0;
}

bool ax_string_copy_utf8(AxRef string, char* buffer, std::int64_t capacity) {
  if (!is(string, AxValueKind::String) || buffer == nullptr || capacity <= 0) return false;
  if (static_cast<std::uint64_t>(capacity) < string->text.size() + 1) return false;
  std::memcpy(buffer, string->text.data(), string->text.size());
  buffer[string->text.size()] = '\0';
  return true;
}

// --- values, reading --------------------------------------------------------------------------

AxRef ax_value_retain(AxRef value) { return retain(value); }

void ax_value_release(AxRef value) {
  if (value && value->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete value;
}

std::uint32_t ax_value_kind(AxRef value) {
  return static_cast<std::uint32_t>(value ? value->kind : AxValueKind::Null);
}

AxRef ax_value_copy_string(AxRef value) { return is_text(value) ? make_string(value->text) : nullptr; }

bool ax_value_get_bool(AxRef value, bool* out) {
  if (!is(value, AxValueKind::Boolean) || out == nullptr) return false;
  *out = value->boolean;
  return true;
}

bool ax_value_get_i64(AxRef value, std::int64_t* out) {
  if (!is(value, AxValueKind::Integer) || out == nullptr) return false;
  *out = value->integer;
  return true;
}

bool ax_value_get_f64(AxRef value, double* out) {
  if (out == nullptr) return false;
  if (is(value, AxValueKind::Integer)) {
    *out = static_cast<double>(value->integer);
    return true;
  }
  if (is(value, AxValueKind::Float)) {
    *out = value->real;
    return true;
  }
  return false;
}

bool ax_value_get_point(AxRef value, AxPoint* out) {
  if (!is(value, AxValueKind::Point) || out == nullptr) return false;
  *out = {value->geometry.x, value->geometry.y};
  return true;
}

bool ax_value_get_size(AxRef value, AxSize* out) {
  if (!is(value, AxValueKind::Size) || out == nullptr) return false;
  *out = {value->geometry.width, value->geometry.height};
  return true;
}

bool ax_value_get_rect(AxRef value, AxRect* out) {
  if (!is(value, AxValueKind::Rect) || out == nullptr) return false;
  *out = value->geometry;
  return true;
}

bool ax_value_get_range(AxRef value, AxRange* out) {
  if (!is(value, AxValueKind::Range) || out == nullptr) return false;
  *out = value->range;
  return true;
}

bool ax_value_get_error_code(AxRef value, std::int32_t* out) {
  if (!is(value, AxValueKind::Error) || out == nullptr) return false;
  *out = value->error_code;
  return true;
}

AxRef ax_value_copy_element(AxRef value) { return is_element(value) ? retain(value) : nullptr; }

std::int64_t ax_value_array_len(AxRef value) {
  return is(value, AxValueKind::Array) ? static_cast<std::int64_t>(value->items.size()) : 0;
}

AxRef ax_value_array_get(AxRef value, std::int64_t index) {
  if (index < 0 || index >= ax_value_array_len(value)) return nullptr;
  return retain(value->items[static_cast<std::size_t>(index)]);
}

std::int64_t ax_value_dictionary_len(AxRef value) {
  return static_cast<std::int64_t>(sorted_string_keys(value).size());
}

AxRef ax_value_dictionary_key_at(AxRef value, std::int64_t index) {
  const auto order = sorted_string_keys(value);
  if (index < 0 || static_cast<std::size_t>(index) >= order.size()) return nullptr;
  return retain(value->keys[order[static_cast<std::size_t>(index)]]);
}

AxRef ax_value_dictionary_value_at(AxRef value, std::int64_t index) {
  const auto order = sorted_string_keys(value);
  if (index < 0 || static_cast<std::size_t>(index) >= order.size()) return nullptr;
  return retain(value->items[order[static_cast<std::size_t>(index)]]);
}

std::int64_t ax_value_data_len(AxRef value) {
  return is(value, AxValueKind::Data) ? static_cast<std::int64_t>(value->text.size()) : 0;
}

bool ax_value_copy_data_bytes(AxRef value, std::uint8_t* buffer, std::int64_t capacity) {
  return is(value, AxValueKind::Data) && copy_bytes(value->text, buffer, capacity);
}

bool ax_value_verify_layout() { return true; }

// --- values, creating -------------------------------------------------------------------------

AxRef ax_value_create_null() { return make(AxValueKind::Null); }

AxRef ax_value_create_string(const char* utf8) { return utf8 ? make_string(utf8) : nullptr; }

AxRef ax_value_create_bool(bool value) {
  AxRef out = make(AxValueKind::Boolean);
  out->boolean = value;
  return out;
}

AxRef ax_value_create_i64(std::int64_t value) {
  AxRef out = make(AxValueKind::Integer);
  out->integer = value;
  return out;
}

AxRef ax_value_create_f64(double value) {
  AxRef out = make(AxValueKind::Float);
  out->real = value;
  return out;
}

AxRef ax_value_create_point(double x, double y) {
  AxRef out = make(AxValueKind::Point);
  out->geometry = {x, y, 0, 0};
  return out;
}

AxRef ax_value_create_size(double width, double height) {
  AxRef out = make(AxValueKind::Size);
  out->geometry = {0, 0, width, height};
  return out;
}

AxRef ax_value_create_rect(double x, double y, double width, double height) {
  AxRef out = make(AxValueKind::Rect);
  out->geometry = {x, y, width, height};
  return out;
}

AxRef ax_value_create_range(std::int64_t location, std::int64_t length) {
  AxRef out = make(AxValueKind::Range);
  out->range = {location, length};
  return out;
}

AxRef ax_value_create_error_code(std::int32_t status) {
  AxRef out = make(AxValueKind::Error);
  out->error_code = status;
  return out;
}

AxRef ax_value_create_data(const std::uint8_t* bytes, std::int64_t length) {
  return make_bytes(AxValueKind::Data, bytes, length);
}

AxRef ax_value_create_array(const AxRef* values, std::int64_t count) {
  if (values == nullptr || count < 0) return nullptr;
  AxRef out = make(AxValueKind::Array);
  for (std::int64_t i = 0; i < count; ++i) {
    out->items.push_back(values[i] ? retain(values[i]) : ax_value_create_null());
  }
  return out;
}

AxRef ax_value_create_dictionary(const char* const* keys, const AxRef* values,
                                 std::int64_t count) {
  if (keys == nullptr || values == nullptr || count < 0) return nullptr;
  AxRef out = make(AxValueKind::Dictionary);
  for (std::int64_t i = 0; i < count; ++i) {
    if (keys[i] == nullptr) continue;
    out->keys.push_back(make_string(keys[i]));
    out->items.push_back(values[i] ? retain(values[i]) : ax_value_create_null());
  }
  return out;
}

AxRef ax_value_create_dictionary_with_keys(const AxRef* keys, const AxRef* values,
                                           std::int64_t count) {
  if (keys == nullptr || values == nullptr || count < 0) return nullptr;
  AxRef out = make(AxValueKind::Dictionary);
  for (std::int64_t i = 0; i < count; ++i) {
    if (keys[i] == nullptr) continue;
    out->keys.push_back(retain(keys[i]));
    out->items.push_back(values[i] ? retain(values[i]) : ax_value_create_null());
  }
  return out;
}

AxRef ax_value_create_element(AxRef element) { return retain(element); }
AxRef ax_value_create_text_marker(AxRef marker) { return retain(marker); }
AxRef ax_value_create_text_marker_range(AxRef range) { return retain(range); }

AxRef ax_value_create_url(const char* absolute_string) {
  if (absolute_string == nullptr) return nullptr;
  AxRef out = make(AxValueKind::Url);
  out->text = absolute_string;
  return out;
}

AxRef ax_value_create_attributed_string(const char* plain_text) {
  if (plain_text == nullptr) return nullptr;
  AxRef out = make(AxValueKind::AttributedString);
  out->text = plain_text;
  return out;
}

// --- process trust ----------------------------------------------------------------------------

bool ax_process_trust_api_enabled() {
  auto backend = accessibility_backend();
  return backend && backend->api_enabled();
}

bool ax_process_trust_is_trusted() { return true; }
bool ax_process_trust_is_trusted_with_prompt(bool) { return true; }

AxStatus ax_process_trust_make_process_trusted(const char* executable_path) {
  if (executable_path == nullptr || !decode_utf8_strict(executable_path)) return kAxIllegalArgument;
  return kAxNotImplemented;
}

// --- the system-wide element ------------------------------------------------------------------

AxRef ax_system_wide_create() {
  auto backend = accessibility_backend();
  if (!backend) return nullptr;
  NodePtr node = backend->system_wide();
  AxRef out = ax_element_create(std::move(backend), std::move(node));
  if (out) out->system_wide = true;
  return out;
}

AxStatus ax_system_wide_copy_focused_application(AxRef system_wide, AxRef* out) {
  return read_system_wide(system_wide, "AXFocusedApplication", out);
}

AxStatus ax_system_wide_copy_focused_ui_element(AxRef system_wide, AxRef* out) {
  return read_system_wide(system_wide, "AXFocusedUIElement", out);
}

AxStatus ax_system_wide_copy_focused_window(AxRef system_wide, AxRef* out) {
  return read_system_wide(system_wide, "AXFocusedWindow", out);
}

}  // namespace zuv::platform

// --- observers and run loops ------------------------------------------------------------------

namespace zuv::platform {

namespace {

// A thread's run loop: the deliveries posted to it, run while the thread runs it.
struct RunLoop {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool stop = false;

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex);
      tasks.push_back(std::move(task));
    }
    wake.notify_one();
  }
};

std::shared_ptr<RunLoop>& current_run_loop() {
  thread_local std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
  return loop;
}

}  // namespace

struct AxObserverBox {
  struct Registration {
    std::shared_ptr<AccessibilityBackend> backend;
    std::uint64_t token = 0;
  };

  std::int32_t pid = 0;
  AxObserverCallback callback = nullptr;
  AxObserverInfoCallback info_callback = nullptr;
  std::mutex mutex;
  std::shared_ptr<RunLoop> run_loop;  // where it is scheduled; none at first
  std::map<std::pair<const AxObject*, std::string>, Registration> notifications;
};

namespace {

// Every live observer; the pointer handed out stays valid until ax_observer_release.
std::mutex registry_mutex;
std::map<AxObserverBox*, std::shared_ptr<AxObserverBox>>& registry() {
  static std::map<AxObserverBox*, std::shared_ptr<AxObserverBox>> observers;
  return observers;
}

std::shared_ptr<AxObserverBox> find_observer(AxObserverBox* observer) {
  std::lock_guard lock(registry_mutex);
  auto it = registry().find(observer);
  return it == registry().end() ? nullptr : it->second;
}

AxStatus create_observer(std::int32_t pid, AxObserverCallback callback,
                         AxObserverInfoCallback info_callback, AxObserverBox** out) {
  if (out) *out = nullptr;
  if (out == nullptr || (callback == nullptr && info_callback == nullptr)) {
    return kAxIllegalArgument;
  }
  auto box = std::make_shared<AxObserverBox>();
  box->pid = pid;
  box->callback = callback;
  box->info_callback = info_callback;
  std::lock_guard lock(registry_mutex);
  registry()[box.get()] = box;
  *out = box.get();
  return kAxSuccess;
}

// One notification on its way to a run loop; what the callback did not receive is released.
struct Delivery {
  std::weak_ptr<AxObserverBox> observer;
  AxRef element = nullptr;
  std::string notification;
  void* context = nullptr;
  Delivery() = default;
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;
  ~Delivery() { ax_value_release(element); }

  void run() {
    auto box = observer.lock();
    if (!box) return;
    AxRef name = make_string(notification);
    AxRef handed = std::exchange(element, nullptr);
    if (box->callback) {
      box->callback(box.get(), handed, name, context);
    } else {
      box->info_callback(box.get(), handed, name, make(AxValueKind::Dictionary), context);
    }
  }
};

}  // namespace

AxStatus ax_observer_create(std::int32_t pid, AxObserverCallback callback, AxObserverBox** out) {
  return create_observer(pid, callback, nullptr, out);
}

AxStatus ax_observer_create_with_info(std::int32_t pid, AxObserverInfoCallback callback,
                                      AxObserverBox** out) {
  return create_observer(pid, nullptr, callback, out);
}

void ax_observer_release(AxObserverBox* observer) {
  auto box = find_observer(observer);
  if (!box) return;
  ax_observer_unschedule_from_run_loop(observer);
  std::map<std::pair<const AxObject*, std::string>, AxObserverBox::Registration> registrations;
  {
    std::lock_guard lock(box->mutex);
    registrations.swap(box->notifications);
  }
  for (auto& [key, registration] : registrations) {
    registration.backend->remove_notification(registration.token);
  }
  std::lock_guard lock(registry_mutex);
  registry().erase(observer);
}

void ax_observer_release_callback(AxRef object) { ax_value_release(object); }

void ax_observer_schedule_on_current_run_loop(AxObserverBox* observer) {
  auto box = find_observer(observer);
  if (!box) return;
  std::lock_guard lock(box->mutex);
  if (!box->run_loop) box->run_loop = current_run_loop();
}

void ax_observer_unschedule_from_run_loop(AxObserverBox* observer) {
  auto box = find_observer(observer);
  if (!box) return;
  std::lock_guard lock(box->mutex);
  box->run_loop.reset();
}

AxStatus ax_notification_add(AxObserverBox* observer, AxRef element, const char* notification,
                             void* context) {
  auto box = find_observer(observer);
  if (!box || !is_element(element) || notification == nullptr) return kAxIllegalArgument;
  const auto key = std::make_pair(static_cast<const AxObject*>(element), std::string(notification));
  {
    std::lock_guard lock(box->mutex);
    if (box->notifications.contains(key)) return kAxNotificationAlreadyRegistered;
  }
  std::weak_ptr<AxObserverBox> weak = box;
  auto backend = element->backend;
  auto sink = [weak, backend, name = key.second, context](NodePtr source) {
    auto target = weak.lock();
    if (!target || !source) return;
    std::shared_ptr<RunLoop> loop;
    {
      std::lock_guard lock(target->mutex);
      loop = target->run_loop;
    }
    if (!loop) return;  // not scheduled: dropped
    auto delivery = std::make_shared<Delivery>();
    delivery->observer = weak;
    delivery->element = ax_element_create(backend, std::move(source));
    delivery->notification = name;
    delivery->context = context;
    loop->post([delivery] { delivery->run(); });
  };
  std::uint64_t token = 0;
  const AxStatus status = backend->add_notification(element->node, key.second, sink, token);
  if (status != kAxSuccess) return status;
  std::lock_guard lock(box->mutex);
  box->notifications[key] = {backend, token};
  return kAxSuccess;
}

AxStatus ax_notification_remove(AxObserverBox* observer, AxRef element, const char* notification) {
  auto box = find_observer(observer);
  if (!box || !is_element(element) || notification == nullptr) return kAxIllegalArgument;
  AxObserverBox::Registration registration;
  {
    std::lock_guard lock(box->mutex);
    auto it = box->notifications.find(
        std::make_pair(static_cast<const AxObject*>(element), std::string(notification)));
    if (it == box->notifications.end()) return kAxNotificationNotRegistered;
    registration = it->second;
    box->notifications.erase(it);
  }
  registration.backend->remove_notification(registration.token);
  return kAxSuccess;
}

void ax_run_current_run_loop() {
  auto loop = current_run_loop();
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(loop->mutex);
      loop->wake.wait(lock, [&] { return loop->stop || !loop->tasks.empty(); });
      if (loop->stop) {
        loop->stop = false;
        return;
      }
      task = std::move(loop->tasks.front());
      loop->tasks.pop_front();
    }
    task();
  }
}

void ax_stop_current_run_loop() {
  auto loop = current_run_loop();
  {
    std::lock_guard lock(loop->mutex);
    loop->stop = true;
  }
  loop->wake.notify_all();
}

}  // namespace zuv::platform
