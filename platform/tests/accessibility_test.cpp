#include "zuv/platform/accessibility.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zuv/platform/fake_accessibility.hpp"

namespace zuv::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Owns one bridge reference for the length of a test.
struct Ref {
  AxRef ref = nullptr;
  Ref() = default;
  explicit Ref(AxRef r) : ref(r) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { ax_value_release(ref); }
  AxRef* out() {
    ax_value_release(ref);
    ref = nullptr;
    return &ref;
  }
  operator AxRef() const { return ref; }
};

std::string text_of(AxRef value) {
  Ref string(ax_value_copy_string(value));
  if (string.ref == nullptr) return "<none>";
  std::string out(static_cast<std::size_t>(ax_string_len(string)) + 1, '\0');
  EXPECT_TRUE(ax_string_copy_utf8(string, out.data(), static_cast<std::int64_t>(out.size())));
  out.pop_back();
  return out;
}

class AxBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = std::make_shared<FakeAccessibility>();
    set_accessibility_backend(fake_);
    app_ = fake_->add_application(42, "Notes");
    window_ = fake_->add_element(app_, "AXWindow");
    field_ = fake_->add_text_field(window_, "hello", {5, 0});
  }
  void TearDown() override { set_accessibility_backend(nullptr); }

  std::shared_ptr<FakeAccessibility> fake_;
  FakeAccessibility::ElementId app_ = 0, window_ = 0, field_ = 0;
};

TEST_F(AxBridgeTest, NullArgumentsAreIllegalAndNeverReachTheBackend) {
  Ref element(fake_->element(field_));
  Ref range(ax_value_create_range(0, 1));
  AxRef out = nullptr;
  bool flag = true;
  std::int32_t pid = 0;
  std::int64_t count = 7;
  const std::vector<std::function<AxStatus()>> calls = {
      [&] { return ax_ui_element_get_pid(nullptr, &pid); },
      [&] { return ax_ui_element_get_pid(element, nullptr); },
      [&] { return ax_attribute_copy_value(nullptr, "AXRole", &out); },
      [&] { return ax_attribute_copy_value(element, nullptr, &out); },
      [&] { return ax_attribute_copy_value(element, "AXRole", nullptr); },
      [&] { return ax_attribute_copy_parameterized_value(element, "AXStringForRange", nullptr, &out); },
      [&] { return ax_attribute_copy_parameterized_value(nullptr, "AXStringForRange", range, &out); },
      [&] { return ax_attribute_is_settable(element, nullptr, &flag); },
      [&] { return ax_attribute_is_settable(element, "AXValue", nullptr); },
      [&] { return ax_attribute_set_value(element, "AXValue", nullptr); },
      [&] { return ax_attribute_set_value(nullptr, "AXValue", range); },
      [&] { return ax_attribute_get_value_count(element, nullptr, &count); },
      [&] { return ax_attribute_copy_values(element, "AXChildren", -1, 2, &out); },
      [&] { return ax_attribute_copy_multiple_values(element, nullptr, 1, 0, &out); },
      [&] { return ax_action_perform(element, nullptr); },
      [&] { return ax_action_copy_names(nullptr, &out); },
      [&] { return ax_system_wide_copy_focused_ui_element(nullptr, &out); },
      [&] { return ax_ui_element_copy_element_at_position(nullptr, 1, 1, &out); },
      [&] { return ax_process_trust_make_process_trusted(nullptr); },
      [&] { return ax_process_trust_make_process_trusted("\xff/bin/x"); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i](), kAxIllegalArgument) << "call " << i;
  }
  EXPECT_EQ(fake_->call_count(), 0u);
  EXPECT_FALSE(flag);      // written also on failure
  EXPECT_EQ(count, 0);     // written also on failure
  EXPECT_EQ(out, nullptr);
  // The name lists ask the backend first and only then look at the out-pointer.
  EXPECT_EQ(ax_attribute_copy_names(element, nullptr), kAxIllegalArgument);
  EXPECT_EQ(fake_->call_count(), 1u);
}

TEST(BridgeValues, KindsOfEveryValueThatCanBeMade) {
  const std::uint8_t bytes[] = {1, 2};
  Ref marker(ax_text_marker_create(bytes, 2));
  struct Case {
    AxRef value;
    AxValueKind kind;
  };
  const std::vector<Case> cases = {
      {ax_value_create_null(), AxValueKind::Null},
      {ax_value_create_string("a"), AxValueKind::String},
      {ax_value_create_bool(true), AxValueKind::Boolean},
      {ax_value_create_i64(3), AxValueKind::Integer},
      {ax_value_create_f64(0.5), AxValueKind::Float},
      {ax_value_create_array(nullptr, 0), AxValueKind::Null},  // null array: no value at all
      {ax_value_create_point(1, 2), AxValueKind::Point},
      {ax_value_create_size(1, 2), AxValueKind::Size},
      {ax_value_create_rect(1, 2, 3, 4), AxValueKind::Rect},
      {ax_value_create_range(1, 2), AxValueKind::Range},
      {ax_value_create_error_code(-25204), AxValueKind::Error},
      {ax_value_create_text_marker(marker), AxValueKind::TextMarker},
      {ax_text_marker_range_create(marker, marker), AxValueKind::TextMarkerRange},
      {ax_value_create_data(bytes, 2), AxValueKind::Data},
      {ax_value_create_dictionary(nullptr, nullptr, 0), AxValueKind::Null},
      {ax_value_create_attributed_string("a"), AxValueKind::AttributedString},
      {ax_value_create_url("https://example.org/"), AxValueKind::Url},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(ax_value_kind(cases[i].value), static_cast<std::uint32_t>(cases[i].kind)) << i;
    ax_value_release(cases[i].value);
  }
  const AxRef none[] = {nullptr};
  Ref array(ax_value_create_array(none, 1));
  EXPECT_EQ(ax_value_kind(array), 6u);
  Ref entry(ax_value_array_get(array, 0));
  EXPECT_EQ(ax_value_kind(entry), 0u);  // a null entry became a null object
  EXPECT_EQ(ax_value_array_get(array, 1), nullptr);
  EXPECT_EQ(ax_value_array_get(array, -1), nullptr);
}

TEST(BridgeValues, NumbersAnswerOnlyTheGettersOfTheirKind) {
  Ref yes(ax_value_create_bool(true));
  Ref three(ax_value_create_i64(3));
  Ref half(ax_value_create_f64(0.5));
  std::int64_t i = 99;
  double f = 0;
  bool b = false;
  EXPECT_FALSE(ax_value_get_i64(yes, &i));
  EXPECT_EQ(i, 99);  // untouched
  EXPECT_FALSE(ax_value_get_f64(yes, &f));
  EXPECT_FALSE(ax_value_get_bool(three, &b));
  ASSERT_TRUE(ax_value_get_f64(three, &f));
  EXPECT_EQ(f, 3.0);
  EXPECT_FALSE(ax_value_get_i64(half, &i));
  ASSERT_TRUE(ax_value_get_i64(three, &i));
  EXPECT_EQ(i, 3);
  AxRange range;
  EXPECT_FALSE(ax_value_get_range(three, &range));
}

TEST(BridgeValues, StringCopyNeedsRoomForTheTerminatingZero) {
  Ref hello(ax_value_create_string("hello"));
  EXPECT_EQ(ax_string_len(hello), 5);
  char five[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_FALSE(ax_string_copy_utf8(hello, five, 5));
  EXPECT_EQ(five[0], 'x');
  char six[6];
  std::memset(six, 'x', sizeof six);
  ASSERT_TRUE(ax_string_copy_utf8(hello, six, 6));
  EXPECT_STREQ(six, "hello");
  EXPECT_FALSE(ax_string_copy_utf8(nullptr, six, 6));
  EXPECT_FALSE(ax_string_copy_utf8(hello, six, 0));
  // Multi-byte text counts bytes, not characters.
  Ref emoji(ax_value_create_string("a\xF0\x9F\x98\x80"));
  EXPECT_EQ(ax_string_len(emoji), 5);
}

TEST(BridgeValues, CopiedStringsOfTextAttributedTextAndUrlsButNothingElse) {
  Ref url(ax_value_create_url("https://example.org/a?b=1"));
  Ref attributed(ax_value_create_attributed_string("plain"));
  Ref number(ax_value_create_i64(1));
  EXPECT_EQ(text_of(url), "https://example.org/a?b=1");
  EXPECT_EQ(text_of(attributed), "plain");
  EXPECT_EQ(text_of(number), "<none>");
  // ax_string_len counts only strings: a URL must be copied to a string first.
  EXPECT_EQ(ax_string_len(url), 0);
}

TEST(BridgeValues, DictionaryKeysAreTheStringKeysInAscendingOrder) {
  Ref one(ax_value_create_i64(1));
  Ref two(ax_value_create_i64(2));
  Ref three(ax_value_create_i64(3));
  Ref four(ax_value_create_i64(4));
  Ref key_c(ax_value_create_string("c"));
  Ref key_number(ax_value_create_i64(0));
  Ref key_a(ax_value_create_string("a"));
  Ref key_b(ax_value_create_string("B"));
  const AxRef keys[] = {key_c, key_number, key_a, key_b};
  const AxRef values[] = {one, two, three, four};
  Ref dictionary(ax_value_create_dictionary_with_keys(keys, values, 4));
  ASSERT_EQ(ax_value_dictionary_len(dictionary), 3);
  std::vector<std::string> seen;
  std::vector<std::int64_t> numbers;
  for (std::int64_t i = 0; i < 3; ++i) {
    Ref key(ax_value_dictionary_key_at(dictionary, i));
    Ref value(ax_value_dictionary_value_at(dictionary, i));
    seen.push_back(text_of(key));
    std::int64_t n = 0;
    ax_value_get_i64(value, &n);
    numbers.push_back(n);
  }
  EXPECT_THAT(seen, ElementsAre("B", "a", "c"));  // byte order: upper case first
  EXPECT_THAT(numbers, ElementsAre(4, 3, 1));
  EXPECT_EQ(ax_value_dictionary_key_at(dictionary, 3), nullptr);

  const char* names[] = {"z", nullptr, "m"};
  const AxRef entries[] = {one, two, nullptr};
  Ref made(ax_value_create_dictionary(names, entries, 3));
  ASSERT_EQ(ax_value_dictionary_len(made), 2);
  Ref first(ax_value_dictionary_key_at(made, 0));
  Ref first_value(ax_value_dictionary_value_at(made, 0));
  EXPECT_EQ(text_of(first), "m");
  EXPECT_EQ(ax_value_kind(first_value), 0u);  // a null value became a null object
}

TEST(BridgeValues, ByteCopiesOfMarkersAndData) {
  const std::uint8_t bytes[] = {9, 8, 7};
  Ref marker(ax_text_marker_create(bytes, 3));
  Ref data(ax_value_create_data(bytes, 3));
  std::uint8_t buffer[3] = {};
  EXPECT_FALSE(ax_text_marker_copy_bytes(marker, buffer, 2));
  EXPECT_EQ(buffer[0], 0);
  ASSERT_TRUE(ax_text_marker_copy_bytes(marker, buffer, 3));
  EXPECT_EQ(buffer[2], 7);
  EXPECT_EQ(ax_value_data_len(data), 3);
  EXPECT_FALSE(ax_value_copy_data_bytes(marker, buffer, 3));
  EXPECT_EQ(ax_text_marker_create(nullptr, 1), nullptr);
  EXPECT_EQ(ax_text_marker_create(bytes, -1), nullptr);
  Ref range(ax_text_marker_range_create_with_bytes(bytes, 1, bytes + 1, 2));
  Ref end(ax_text_marker_range_copy_end_marker(range));
  EXPECT_EQ(ax_text_marker_len(end), 2);
  EXPECT_EQ(ax_text_marker_range_create(marker, nullptr), nullptr);
}

TEST(BridgeValues, ErrorDescriptions) {
  const std::vector<std::pair<AxStatus, std::string>> cases = {
      {0, "success"},
      {-25200, "failure"},
      {-25202, "invalid UI element"},
      {-25212, "no value"},
      {-25214, "not enough precision"},
      {-25215, "unknown ax error"},
      {-25199, "unknown ax error"},
      {1, "unknown ax error"},
  };
  for (const auto& [status, name] : cases) {
    Ref description(ax_error_copy_description(status));
    EXPECT_EQ(text_of(description), name) << status;
  }
}

TEST_F(AxBridgeTest, TheTimeOutBelongsToTheElementObjectAndItsRetains) {
  AxRef element = fake_->element(field_);
  AxRef copy = ax_ui_element_retain(element);
  std::int32_t pid = 0;
  ASSERT_EQ(ax_ui_element_get_pid(copy, &pid), kAxSuccess);
  EXPECT_EQ(pid, 42);
  EXPECT_EQ(fake_->last_timeout(field_), kAxDefaultMessagingTimeout);
  ASSERT_EQ(ax_ui_element_set_messaging_timeout(element, 0.025f), kAxSuccess);
  ax_ui_element_get_pid(copy, &pid);
  const auto seen = *fake_->last_timeout(field_);
  EXPECT_NEAR(std::chrono::duration<double>(seen).count(), 0.025, 1e-6);
  // Another object of the same element has its own time-out.
  Ref other(fake_->element(field_));
  ax_ui_element_get_pid(other, &pid);
  EXPECT_EQ(fake_->last_timeout(field_), kAxDefaultMessagingTimeout);
  EXPECT_EQ(ax_ui_element_set_messaging_timeout(element, -1.0f), kAxIllegalArgument);
  EXPECT_EQ(ax_ui_element_set_messaging_timeout(element, NAN), kAxIllegalArgument);
  ax_ui_element_set_messaging_timeout(element, 0);
  ax_ui_element_get_pid(copy, &pid);
  EXPECT_EQ(fake_->last_timeout(field_), kAxDefaultMessagingTimeout);
  ax_ui_element_release(copy);
  ax_ui_element_release(element);
}

TEST_F(AxBridgeTest, SystemWideReadersGiveOnlyElements) {
  Ref system(ax_system_wide_create());
  Ref out;
  EXPECT_EQ(ax_system_wide_copy_focused_ui_element(system, out.out()), kAxNoValue);
  fake_->focus(field_);
  ASSERT_EQ(ax_system_wide_copy_focused_ui_element(system, out.out()), kAxSuccess);
  EXPECT_EQ(fake_->id_of(out), field_);
  ASSERT_EQ(ax_system_wide_copy_focused_window(system, out.out()), kAxSuccess);
  EXPECT_EQ(fake_->id_of(out), window_);
  ASSERT_EQ(ax_system_wide_copy_focused_application(system, out.out()), kAxSuccess);
  EXPECT_EQ(fake_->id_of(out), app_);
  // A focused-window attribute that holds something else: success with no element.
  fake_->set_string(FakeAccessibility::kSystemWide, "AXFocusedWindow", "not an element");
  EXPECT_EQ(ax_system_wide_copy_focused_window(system, out.out()), kAxSuccess);
  EXPECT_EQ(out.ref, nullptr);
}

TEST_F(AxBridgeTest, MultipleValuesCarryEachReadsStatus) {
  Ref element(fake_->element(field_));
  const char* names[] = {"AXRole", nullptr, "AXNope"};
  Ref values;
  ASSERT_EQ(ax_attribute_copy_multiple_values(element, names, 3, 0, values.out()), kAxSuccess);
  ASSERT_EQ(ax_value_array_len(values), 2);
  Ref role(ax_value_array_get(values, 0));
  Ref error(ax_value_array_get(values, 1));
  EXPECT_EQ(text_of(role), "AXTextField");
  std::int32_t code = 0;
  ASSERT_TRUE(ax_value_get_error_code(error, &code));
  EXPECT_EQ(code, kAxAttributeUnsupported);
}

TEST(BridgeTrust, LinuxHasNoPerProcessPermission) {
  EXPECT_TRUE(ax_process_trust_is_trusted());
  EXPECT_TRUE(ax_process_trust_is_trusted_with_prompt(true));
  EXPECT_EQ(ax_process_trust_make_process_trusted("/usr/bin/zuv-desktop"), kAxNotImplemented);
  set_accessibility_backend(nullptr);
  EXPECT_FALSE(ax_process_trust_api_enabled());
  EXPECT_EQ(ax_system_wide_create(), nullptr);
  auto fake = std::make_shared<FakeAccessibility>();
  set_accessibility_backend(fake);
  EXPECT_TRUE(ax_process_trust_api_enabled());
  // Keyboard events addressed to one application have no Linux counterpart.
  fake->add_application(42, "Notes");
  Ref app(ax_ui_element_create_application(42));
  EXPECT_EQ(ax_ui_element_post_keyboard_event(app, 'v', 9, true), kAxNotImplemented);
  EXPECT_EQ(ax_ui_element_post_keyboard_event(nullptr, 'v', 9, true), kAxIllegalArgument);
  fake->set_api_enabled(false);
  EXPECT_FALSE(ax_process_trust_api_enabled());
  set_accessibility_backend(nullptr);
}

// --- the fake as a test vehicle -----------------------------------------------------------------

TEST_F(AxBridgeTest, TextPositionsCountUtf16UnitsAcrossEmojiAndCombiningMarks) {
  // "a😀e\u0301b": a (1), 😀 (2 units), e (1), combining acute (1), b (1) = 6 units.
  const std::string text = "a\xF0\x9F\x98\x80" "e\xCC\x81" "b";
  fake_->set_text(field_, text, {3, 2});
  Ref element(fake_->element(field_));
  Ref value;
  ASSERT_EQ(ax_attribute_copy_value(element, "AXNumberOfCharacters", value.out()), kAxSuccess);
  std::int64_t n = 0;
  ASSERT_TRUE(ax_value_get_i64(value, &n));
  EXPECT_EQ(n, 6);
  ASSERT_EQ(ax_attribute_copy_value(element, "AXSelectedText", value.out()), kAxSuccess);
  EXPECT_EQ(text_of(value), "e\xCC\x81");
  Ref range(ax_value_create_range(1, 2));
  ASSERT_EQ(ax_attribute_copy_parameterized_value(element, "AXStringForRange", range, value.out()),
            kAxSuccess);
  EXPECT_EQ(text_of(value), "\xF0\x9F\x98\x80");
  // Half a surrogate pair has no counterpart in the text.
  Ref half(ax_value_create_range(2, 1));
  EXPECT_EQ(ax_attribute_copy_parameterized_value(element, "AXStringForRange", half, value.out()),
            kAxIllegalArgument);
  EXPECT_EQ(ax_attribute_set_value(element, "AXSelectedTextRange", half), kAxIllegalArgument);
}

TEST_F(AxBridgeTest, WriteBehavioursOfSloppyApplications) {
  using Kind = FakeAccessibility::WriteBehaviour::Kind;
  struct Case {
    FakeAccessibility::WriteBehaviour behaviour;
    std::string text_after;
    AxRange selection_after;
  };
  const std::vector<Case> cases = {
      {{Kind::ApplyNow, {}, {}}, "hi there!", {8, 0}},
      {{Kind::Ignore, {}, {}}, "hi you!", {3, 3}},
      {{Kind::Transform, {}, [](const std::string& t) { return t + " "; }}, "hi there !", {9, 0}},
      {{Kind::LeaveSelected, {}, {}}, "hi there!", {3, 5}},
      {{Kind::ApplyLater, 200ms, {}}, "hi you!", {3, 3}},
  };
  for (const auto& c : cases) {
    fake_->set_text(field_, "hi you!", {3, 3});
    fake_->set_write_behaviour(field_, c.behaviour);
    Ref element(fake_->element(field_));
    Ref text(ax_value_create_string("there"));
    ASSERT_EQ(ax_attribute_set_value(element, "AXSelectedText", text), kAxSuccess);
    EXPECT_EQ(fake_->text(field_), c.text_after);
    EXPECT_EQ(fake_->selection(field_).location, c.selection_after.location);
    EXPECT_EQ(fake_->selection(field_).length, c.selection_after.length);
  }
  // The late write lands once its time has come on the fake clock.
  fake_->advance(200ms);
  EXPECT_EQ(fake_->text(field_), "hi there!");
}

TEST_F(AxBridgeTest, LatencyAgainstTheTimeOutOnTheFakeClock) {
  fake_->set_latency(field_, 30ms);
  Ref element(fake_->element(field_));
  ax_ui_element_set_messaging_timeout(element, 0.025f);
  const auto start = fake_->now();
  Ref value;
  EXPECT_EQ(ax_attribute_copy_value(element, "AXValue", value.out()), kAxCannotComplete);
  EXPECT_EQ(value.ref, nullptr);
  const auto waited = fake_->now() - start;
  EXPECT_NEAR(std::chrono::duration<double>(waited).count(), 0.025, 1e-6);
  ax_ui_element_set_messaging_timeout(element, 0.05f);
  ASSERT_EQ(ax_attribute_copy_value(element, "AXValue", value.out()), kAxSuccess);
  EXPECT_EQ(fake_->now() - start, waited + 30ms);
}

TEST_F(AxBridgeTest, ScriptedFailuresGoneElementsAndTheScriptedUser) {
  Ref element(fake_->element(field_));
  Ref value;
  fake_->fail(field_, FakeAccessibility::Call::Read, "AXRole", kAxCannotComplete, 2);
  EXPECT_EQ(ax_attribute_copy_value(element, "AXRole", value.out()), kAxCannotComplete);
  EXPECT_EQ(ax_attribute_copy_value(element, "AXValue", value.out()), kAxSuccess);
  EXPECT_EQ(ax_attribute_copy_value(element, "AXRole", value.out()), kAxCannotComplete);
  EXPECT_EQ(ax_attribute_copy_value(element, "AXRole", value.out()), kAxSuccess);

  // The user types between our second and third call.
  fake_->before_call(3, [&](FakeAccessibility& ax) { ax.type(field_, "!"); });
  ax_attribute_copy_value(element, "AXValue", value.out());
  ax_attribute_copy_value(element, "AXValue", value.out());
  EXPECT_EQ(text_of(value), "hello");
  ax_attribute_copy_value(element, "AXValue", value.out());
  EXPECT_EQ(text_of(value), "hello!");

  fake_->remove(field_);
  std::int32_t pid = 0;
  EXPECT_EQ(ax_ui_element_get_pid(element, &pid), kAxInvalidUIElement);
  Ref nobody(ax_ui_element_create_application(7));
  EXPECT_EQ(ax_attribute_copy_value(nobody, "AXRole", value.out()), kAxInvalidUIElement);
}

// --- observers ------------------------------------------------------------------------------------

struct Seen {
  std::vector<FakeAccessibility::ElementId> elements;
  std::vector<std::string> names;
  std::vector<std::uint32_t> info_kinds;
  std::vector<std::thread::id> threads;
  FakeAccessibility* fake = nullptr;
};

void record(AxObserverBox*, AxRef element, AxRef notification, void* context) {
  auto* seen = static_cast<Seen*>(context);
  seen->elements.push_back(seen->fake->id_of(element));
  seen->names.push_back(text_of(notification));
  seen->threads.push_back(std::this_thread::get_id());
  ax_observer_release_callback(element);
  ax_observer_release_callback(notification);
  ax_stop_current_run_loop();
}

void record_with_info(AxObserverBox* observer, AxRef element, AxRef notification, AxRef info,
                      void* context) {
  static_cast<Seen*>(context)->info_kinds.push_back(ax_value_kind(info));
  ax_observer_release_callback(info);
  record(observer, element, notification, context);
}

TEST_F(AxBridgeTest, ObserversDeliverOnTheRunLoopTheyAreScheduledOn) {
  AxObserverBox* observer = nullptr;
  EXPECT_EQ(ax_observer_create(42, nullptr, &observer), kAxIllegalArgument);
  ASSERT_EQ(ax_observer_create(42, record, &observer), kAxSuccess);
  Ref app(fake_->element(app_));
  Seen seen;
  seen.fake = fake_.get();
  ASSERT_EQ(ax_notification_add(observer, app, "AXValueChanged", &seen), kAxSuccess);
  EXPECT_EQ(ax_notification_add(observer, app, "AXValueChanged", &seen),
            kAxNotificationAlreadyRegistered);
  // Not scheduled yet: dropped.
  fake_->post_notification(field_, "AXValueChanged");
  ax_observer_schedule_on_current_run_loop(observer);
  // Another process's element and another notification do not reach it.
  const auto other_app = fake_->add_application(7, "Other");
  const auto other_field = fake_->add_text_field(other_app, "", {0, 0});
  std::thread poster([&] {
    fake_->post_notification(other_field, "AXValueChanged");
    fake_->post_notification(field_, "AXTitleChanged");
    fake_->post_notification(field_, "AXValueChanged");
  });
  ax_run_current_run_loop();  // the callback stops it
  poster.join();
  EXPECT_THAT(seen.elements, ElementsAre(field_));
  EXPECT_THAT(seen.names, ElementsAre("AXValueChanged"));
  EXPECT_THAT(seen.threads, ElementsAre(std::this_thread::get_id()));

  EXPECT_EQ(ax_notification_remove(observer, app, "AXValueChanged"), kAxSuccess);
  EXPECT_EQ(ax_notification_remove(observer, app, "AXValueChanged"), kAxNotificationNotRegistered);
  EXPECT_EQ(fake_->notification_count(), 0u);
  ASSERT_EQ(ax_notification_add(observer, app, "AXValueChanged", &seen), kAxSuccess);
  ax_observer_release(observer);
  EXPECT_EQ(fake_->notification_count(), 0u);
  EXPECT_EQ(ax_notification_add(observer, app, "AXValueChanged", &seen), kAxIllegalArgument);
}

TEST_F(AxBridgeTest, TheInformationCallbackGetsADictionaryAndUnscheduledObserversGetNothing) {
  AxObserverBox* observer = nullptr;
  ASSERT_EQ(ax_observer_create_with_info(42, record_with_info, &observer), kAxSuccess);
  Ref field(fake_->element(field_));
  Seen seen;
  seen.fake = fake_.get();
  ASSERT_EQ(ax_notification_add(observer, field, "AXSelectedTextChanged", &seen), kAxSuccess);
  ax_observer_schedule_on_current_run_loop(observer);
  ax_observer_unschedule_from_run_loop(observer);
  fake_->post_notification(field_, "AXSelectedTextChanged");  // dropped
  ax_observer_schedule_on_current_run_loop(observer);
  fake_->post_notification(field_, "AXSelectedTextChanged");
  ax_run_current_run_loop();
  EXPECT_THAT(seen.elements, ElementsAre(field_));
  EXPECT_THAT(seen.info_kinds, ElementsAre(static_cast<std::uint32_t>(AxValueKind::Dictionary)));
  ax_observer_release(observer);
  ax_observer_release(nullptr);
}

}  // namespace
}  // namespace zuv::platform
