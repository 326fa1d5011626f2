// The accessibility bridge: the one door through which the program reads and writes other
// applications' user-interface elements. Plain functions over opaque, reference-counted
// objects (elements, values, strings, text markers), named "ax_…", with the statuses, value
// kinds, attribute names ("AXRole", "AXValue", …) and roles ("AXTextField", …) that the
// insertion and correction code is written against. The backend that answers element calls is
// chosen at run time (set_accessibility_backend, accessibility_backend.hpp): AT-SPI 2 on Linux,
// an in-memory fake in tests.
//
// Conventions of every function here:
// - Status functions return an AxStatus: 0 is success; kAxIllegalArgument when a required
//   pointer (element, name, parameter, out-pointer) is null or a count is negative, and then
//   the backend is not called; anything else is the backend's own answer.
// - Out-pointers receive a retained reference on success with a value, null otherwise.
// - Functions whose names contain "_copy_" or "_create" hand over one reference; the caller
//   gives it back with a release function. The release functions of all families are
//   interchangeable and accept null. A retain function adds a reference and returns its
//   argument. The byte copies (ax_string_copy_utf8, ax_text_marker_copy_bytes,
//   ax_value_copy_data_bytes) fill the caller's buffer and return a boolean instead.
// - A getter applied to an object of another kind returns false (or 0) and leaves its
//   out-pointer untouched.
// - Texts cross as zero-terminated UTF-8. Text positions and lengths ("AXSelectedTextRange",
//   "AXNumberOfCharacters", "AXStringForRange") count UTF-16 code units.
// - Every element call blocks for at most the element's messaging time-out (0: the default,
//   kAxDefaultMessagingTimeout); an answer that comes later is dropped and the call fails with
//   kAxCannotComplete.
// Every function may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace zuv::platform {

struct AxObject;
// Any bridge object: element, value, string, text marker or text marker range.
using AxRef = AxObject*;
using AxStatus = std::int32_t;

inline constexpr AxStatus kAxSuccess = 0;
inline constexpr AxStatus kAxFailure = -25200;
inline constexpr AxStatus kAxIllegalArgument = -25201;
inline constexpr AxStatus kAxInvalidUIElement = -25202;
inline constexpr AxStatus kAxInvalidUIElementObserver = -25203;
inline constexpr AxStatus kAxCannotComplete = -25204;
inline constexpr AxStatus kAxAttributeUnsupported = -25205;
inline constexpr AxStatus kAxActionUnsupported = -25206;
inline constexpr AxStatus kAxNotificationUnsupported = -25207;
inline constexpr AxStatus kAxNotImplemented = -25208;
inline constexpr AxStatus kAxNotificationAlreadyRegistered = -25209;
inline constexpr AxStatus kAxNotificationNotRegistered = -25210;
inline constexpr AxStatus kAxApiDisabled = -25211;
inline constexpr AxStatus kAxNoValue = -25212;
inline constexpr AxStatus kAxParameterizedAttributeUnsupported = -25213;
inline constexpr AxStatus kAxNotEnoughPrecision = -25214;

// The time-out of an element call whose element has a messaging time-out of 0.
inline constexpr std::chrono::milliseconds kAxDefaultMessagingTimeout{1000};

// What ax_value_kind reports.
enum class AxValueKind : std::uint32_t {
  Null = 0,
  String = 1,
  Boolean = 2,
  Integer = 3,
  Float = 4,
  Element = 5,
  Array = 6,
  Point = 7,
  Size = 8,
  Rect = 9,
  Range = 10,
  Error = 11,
  TextMarker = 12,
  TextMarkerRange = 13,
  Data = 14,
  Dictionary = 15,
  AttributedString = 16,
  Url = 17,
  Unknown = 255,
};

struct AxPoint {
  double x = 0;
  double y = 0;
};
struct AxSize {
  double width = 0;
  double height = 0;
};
struct AxRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};
struct AxRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
};

// --- elements -------------------------------------------------------------------------------
// The application element of a process; no call is made until it is used.
AxRef ax_ui_element_create_application(std::int32_t pid);
AxRef ax_ui_element_retain(AxRef element);
void ax_ui_element_release(AxRef element);
AxStatus ax_ui_element_get_pid(AxRef element, std::int32_t* out_pid);
// Whether two element objects stand for the same element (two reads of one element give two
// objects). No call is made; false when either is not an element or their backends differ.
bool ax_ui_element_is_same(AxRef a, AxRef b);
// The time-out of every later call on this element object and on every reference to it
// (retains share it; two reads of the same element give two objects). Negative or not finite:
// kAxIllegalArgument. 0 restores the default.
AxStatus ax_ui_element_set_messaging_timeout(AxRef element, float seconds);
AxStatus ax_ui_element_copy_element_at_position(AxRef application, float x, float y, AxRef* out);
// Linux has no keyboard events addressed to one element: kAxNotImplemented.
AxStatus ax_ui_element_post_keyboard_event(AxRef application, std::uint16_t character,
                                           std::uint16_t virtual_key, bool key_down);

// --- attributes -----------------------------------------------------------------------------
// The name lists check their out-pointer only after the backend answered.
AxStatus ax_attribute_copy_names(AxRef element, AxRef* out_array);
AxStatus ax_attribute_copy_parameterized_names(AxRef element, AxRef* out_array);
AxStatus ax_attribute_copy_value(AxRef element, const char* name, AxRef* out);
// Entries first_index … first_index + max_count - 1 of an array attribute.
AxStatus ax_attribute_copy_values(AxRef element, const char* name, std::int64_t first_index,
                                  std::int64_t max_count, AxRef* out_array);
// One entry per name, in order: the value, or an error value with the status of that read.
// Null names are skipped. `options` is accepted and has no effect.
AxStatus ax_attribute_copy_multiple_values(AxRef element, const char* const* names,
                                           std::int64_t count, std::uint32_t options,
                                           AxRef* out_array);
AxStatus ax_attribute_copy_parameterized_value(AxRef element, const char* name, AxRef parameter,
                                               AxRef* out);
// The count is written also on failure (0).
AxStatus ax_attribute_get_value_count(AxRef element, const char* name, std::int64_t* out_count);
// The answer is written also on failure (false).
AxStatus ax_attribute_is_settable(AxRef element, const char* name, bool* out_settable);
AxStatus ax_attribute_set_value(AxRef element, const char* name, AxRef value);

// --- actions --------------------------------------------------------------------------------
AxStatus ax_action_copy_names(AxRef element, AxRef* out_array);
AxStatus ax_action_copy_description(AxRef element, const char* action, AxRef* out_string);
AxStatus ax_action_perform(AxRef element, const char* action);

// --- errors ---------------------------------------------------------------------------------
// "success", "failure", "illegal argument", … "not enough precision"; "unknown ax error".
AxRef ax_error_copy_description(AxStatus status);

// --- observers and run loops ------------------------------------------------------------------
// An observer delivers notifications ("AXFocusedUIElementChanged", "AXValueChanged",
// "AXSelectedTextChanged", …) of one process's elements to a callback, on the thread whose run
// loop it is scheduled on, while that thread runs ax_run_current_run_loop. Notifications that
// arrive while it is not scheduled are dropped. A backend without a counterpart for a
// notification refuses to add it with kAxNotificationUnsupported.
struct AxObserverBox;
// The element and the notification name (and the information dictionary) are references the
// callback owns and gives back with ax_observer_release_callback; the observer is borrowed.
using AxObserverCallback = void (*)(AxObserverBox* observer, AxRef element, AxRef notification,
                                    void* context);
using AxObserverInfoCallback = void (*)(AxObserverBox* observer, AxRef element,
                                        AxRef notification, AxRef info, void* context);

// Null callback or out-pointer: kAxIllegalArgument. The observer stays valid until released.
AxStatus ax_observer_create(std::int32_t pid, AxObserverCallback callback, AxObserverBox** out);
AxStatus ax_observer_create_with_info(std::int32_t pid, AxObserverInfoCallback callback,
                                      AxObserverBox** out);
// Unschedules, removes every notification and frees the observer; null is ignored.
void ax_observer_release(AxObserverBox* observer);
void ax_observer_release_callback(AxRef object);
// Nothing for null or an observer already scheduled.
void ax_observer_schedule_on_current_run_loop(AxObserverBox* observer);
void ax_observer_unschedule_from_run_loop(AxObserverBox* observer);
// kAxNotificationAlreadyRegistered for the same element object and name twice;
// kAxNotificationNotRegistered when removing one never added.
AxStatus ax_notification_add(AxObserverBox* observer, AxRef element, const char* notification,
                             void* context);
AxStatus ax_notification_remove(AxObserverBox* observer, AxRef element, const char* notification);
// Runs the calling thread's run loop until ax_stop_current_run_loop is called on this thread.
void ax_run_current_run_loop();
void ax_stop_current_run_loop();

// --- text markers (opaque bytes) -------------------------------------------------------------
AxRef ax_text_marker_create(const std::uint8_t* bytes, std::int64_t length);
AxRef ax_text_marker_retain(AxRef marker);
void ax_text_marker_release(AxRef marker);
std::int64_t ax_text_marker_len(AxRef marker);
bool ax_text_marker_copy_bytes(AxRef marker, std::uint8_t* buffer, std::int64_t capacity);
AxRef ax_text_marker_range_create(AxRef start, AxRef end);
AxRef ax_text_marker_range_create_with_bytes(const std::uint8_t* start, std::int64_t start_length,
                                             const std::uint8_t* end, std::int64_t end_length);
AxRef ax_text_marker_range_retain(AxRef range);
void ax_text_marker_range_release(AxRef range);
AxRef ax_text_marker_range_copy_start_marker(AxRef range);
AxRef ax_text_marker_range_copy_end_marker(AxRef range);

// --- strings --------------------------------------------------------------------------------
AxRef ax_string_retain(AxRef string);
void ax_string_release(AxRef string);
// Length in UTF-8 bytes; 0 for null or a non-string.
std::int64_t ax_string_len(AxRef string);
// True when the bytes and a terminating zero fit into `capacity` and were copied.
bool ax_string_copy_utf8(AxRef string, char* buffer, std::int64_t capacity);

// --- values, reading ------------------------------------------------------------------------
AxRef ax_value_retain(AxRef value);
void ax_value_release(AxRef value);
std::uint32_t ax_value_kind(AxRef value);
// The text itself, the plain text of an attributed string, or a URL's absolute string.
AxRef ax_value_copy_string(AxRef value);
bool ax_value_get_bool(AxRef value, bool* out);
// Only a number that is neither boolean nor floating.
bool ax_value_get_i64(AxRef value, std::int64_t* out);
// Any number that is not a boolean.
bool ax_value_get_f64(AxRef value, double* out);
bool ax_value_get_point(AxRef value, AxPoint* out);
bool ax_value_get_size(AxRef value, AxSize* out);
bool ax_value_get_rect(AxRef value, AxRect* out);
bool ax_value_get_range(AxRef value, AxRange* out);
bool ax_value_get_error_code(AxRef value, std::int32_t* out);
AxRef ax_value_copy_element(AxRef value);
std::int64_t ax_value_array_len(AxRef value);
AxRef ax_value_array_get(AxRef value, std::int64_t index);
// Dictionaries show only their string keys, sorted ascending by their UTF-8 bytes.
std::int64_t ax_value_dictionary_len(AxRef value);
AxRef ax_value_dictionary_key_at(AxRef value, std::int64_t index);
AxRef ax_value_dictionary_value_at(AxRef value, std::int64_t index);
std::int64_t ax_value_data_len(AxRef value);
bool ax_value_copy_data_bytes(AxRef value, std::uint8_t* buffer, std::int64_t capacity);
bool ax_value_verify_layout();

// --- values, creating -----------------------------------------------------------------------
AxRef ax_value_create_null();
AxRef ax_value_create_string(const char* utf8);
AxRef ax_value_create_bool(bool value);
AxRef ax_value_create_i64(std::int64_t value);
AxRef ax_value_create_f64(double value);
AxRef ax_value_create_point(double x, double y);
AxRef ax_value_create_size(double width, double height);
AxRef ax_value_create_rect(double x, double y, double width, double height);
AxRef ax_value_create_range(std::int64_t location, std::int64_t length);
AxRef ax_value_create_error_code(std::int32_t status);
AxRef ax_value_create_data(const std::uint8_t* bytes, std::int64_t length);
AxRef ax_value_create_array(const AxRef* values, std::int64_t count);
AxRef ax_value_create_dictionary(const char* const* keys, const AxRef* values, std::int64_t count);
AxRef ax_value_create_element(AxRef element);
AxRef ax_value_create_text_marker(AxRef marker);
AxRef ax_value_create_text_marker_range(AxRef range);
// Values this bridge makes beyond the ones above: a URL (its absolute string), attributed
// text (its plain text), and a key of another kind than text for dictionaries.
AxRef ax_value_create_url(const char* absolute_string);
AxRef ax_value_create_attributed_string(const char* plain_text);
AxRef ax_value_create_dictionary_with_keys(const AxRef* keys, const AxRef* values,
                                           std::int64_t count);

// --- process trust --------------------------------------------------------------------------
// Whether the accessibility service answers.
bool ax_process_trust_api_enabled();
// Linux has no per-process accessibility permission: true.
bool ax_process_trust_is_trusted();
bool ax_process_trust_is_trusted_with_prompt(bool show_prompt);
// kAxIllegalArgument for null or text that is not UTF-8; otherwise kAxNotImplemented.
AxStatus ax_process_trust_make_process_trusted(const char* executable_path);

// --- the system-wide element ----------------------------------------------------------------
// Null when no backend is set.
AxRef ax_system_wide_create();
// Read "AXFocusedApplication", "AXFocusedUIElement", "AXFocusedWindow". A value that is not an
// element is released and gives kAxSuccess with a null result.
AxStatus ax_system_wide_copy_focused_application(AxRef system_wide, AxRef* out);
AxStatus ax_system_wide_copy_focused_ui_element(AxRef system_wide, AxRef* out);
AxStatus ax_system_wide_copy_focused_window(AxRef system_wide, AxRef* out);

}  // namespace zuv::platform
