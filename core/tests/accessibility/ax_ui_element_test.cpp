#include "zuv/accessibility/ax_ui_element.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zuv/accessibility/ax_error.hpp"
#include "zuv/accessibility/ax_value.hpp"
#include "zuv/accessibility/process_trust.hpp"
#include "zuv/accessibility/system_wide.hpp"
#include "zuv/platform/fake_accessibility.hpp"

namespace zuv {
namespace {

using platform::FakeAccessibility;
using ::testing::ElementsAre;
using Kind = AXError::Kind;

class AXUIElementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = std::make_shared<FakeAccessibility>();
    platform::set_accessibility_backend(fake_);
    app_ = fake_->add_application(42, "Notes");
    window_ = fake_->add_element(app_, "AXWindow");
    field_ = fake_->add_text_field(window_, "hello", {5, 0});
  }
  void TearDown() override { platform::set_accessibility_backend(nullptr); }

  AXUIElement element(FakeAccessibility::ElementId id) {
    return *AXUIElement::adopt(fake_->element(id));
  }

  std::shared_ptr<FakeAccessibility> fake_;
  FakeAccessibility::ElementId app_ = 0, window_ = 0, field_ = 0;
};

// Each reader, reduced to "had a value / had none / failed with this status".
struct Reader {
  const char* name;
  std::function<AXResult<bool>(const AXUIElement&, std::string_view)> read;  // true: a value
};

template <class F>
Reader reader(const char* name, F f) {
  return {name, [f](const AXUIElement& e, std::string_view attribute) -> AXResult<bool> {
            auto r = f(e, attribute);
            if (!r) return std::unexpected(r.error());
            return r->has_value();
          }};
}

std::vector<Reader> all_readers() {
  return {
      reader("attribute", [](const AXUIElement& e, std::string_view n) { return e.attribute(n); }),
      reader("string", [](const AXUIElement& e, std::string_view n) { return e.string_attribute(n); }),
      reader("bool", [](const AXUIElement& e, std::string_view n) { return e.bool_attribute(n); }),
      reader("i64", [](const AXUIElement& e, std::string_view n) { return e.i64_attribute(n); }),
      reader("point", [](const AXUIElement& e, std::string_view n) { return e.point_attribute(n); }),
      reader("size", [](const AXUIElement& e, std::string_view n) { return e.size_attribute(n); }),
      reader("range", [](const AXUIElement& e, std::string_view n) { return e.range_attribute(n); }),
      reader("element",
             [](const AXUIElement& e, std::string_view n) { return e.element_attribute(n); }),
  };
}

TEST_F(AXUIElementTest, NoValueIsSuccessWithNothingWhileOtherStatusesAreErrors) {
  const auto field = element(field_);
  fake_->set_attribute_value(field_, "AXEmpty", nullptr);  // present, no current value
  fake_->fail(field_, FakeAccessibility::Call::Read, "AXSlow", platform::kAxCannotComplete);
  fake_->set_attribute_value(field_, "AXSlow", nullptr);
  for (const auto& r : all_readers()) {
    SCOPED_TRACE(r.name);
    auto empty = r.read(field, "AXEmpty");
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(*empty);

    auto slow = r.read(field, "AXSlow");
    ASSERT_FALSE(slow.has_value());
    EXPECT_EQ(slow.error().kind(), Kind::CannotComplete);
    EXPECT_EQ(slow.error().status(), -25204);
    EXPECT_EQ(slow.error().name(), std::nullopt);

    auto missing = r.read(field, "AXNope");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), Kind::AttributeUnsupported);
    EXPECT_EQ(missing.error().name(), "AXNope");
  }
  fake_->remove(field_);
  auto gone = field.string_attribute("AXValue");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().status(), -25202);
}

TEST_F(AXUIElementTest, TypedReadersRefuseValuesOfAnotherKind) {
  const auto field = element(field_);
  fake_->set_attribute_value(field_, "AXOne", platform::ax_value_create_i64(1));
  fake_->set_attribute_value(field_, "AXHalf", platform::ax_value_create_f64(0.5));
  fake_->set_bool(field_, "AXYes", true);
  fake_->set_attribute_value(field_, "AXSize", platform::ax_value_create_size(3, 4));
  fake_->set_attribute_value(field_, "AXLink", platform::ax_value_create_url("https://a.example/x?y"));
  fake_->set_attribute_value(field_, "AXRich", platform::ax_value_create_attributed_string("rich"));

  EXPECT_EQ(field.bool_attribute("AXOne").value(), std::nullopt);  // 1 is not true
  EXPECT_EQ(field.i64_attribute("AXYes").value(), std::nullopt);   // true is not 1
  EXPECT_EQ(field.i64_attribute("AXHalf").value(), std::nullopt);  // floats do not count
  EXPECT_EQ(field.i64_attribute("AXOne").value(), 1);
  EXPECT_EQ(field.bool_attribute("AXYes").value(), true);
  EXPECT_EQ(field.string_attribute("AXOne").value(), std::nullopt);
  EXPECT_FALSE(field.point_attribute("AXSize").value().has_value());
  EXPECT_FALSE(field.range_attribute("AXSize").value().has_value());
  EXPECT_FALSE(field.element_attribute("AXValue").value().has_value());
  const auto size = field.size_attribute("AXSize").value();
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, 3);
  EXPECT_EQ(size->height, 4);
  // Text of every kind reads as text: a URL gives its absolute string.
  EXPECT_EQ(field.string_attribute("AXLink").value(), "https://a.example/x?y");
  EXPECT_EQ(field.string_attribute("AXRich").value(), "rich");
  // Text that is not UTF-8 gives no text, not an error.
  fake_->set_string(field_, "AXBroken", "a\xC3");
  EXPECT_EQ(field.string_attribute("AXBroken").value(), std::nullopt);
  // Elements come back retained and usable.
  const auto parent = field.element_attribute("AXParent").value();
  ASSERT_TRUE(parent.has_value());
  EXPECT_EQ(parent->string_attribute("AXRole").value(), "AXWindow");
}

TEST_F(AXUIElementTest, SettableIsFalseForNoValueAndAnErrorOtherwise) {
  const auto field = element(field_);
  EXPECT_EQ(field.is_attribute_settable("AXSelectedText").value(), true);
  EXPECT_EQ(field.is_attribute_settable("AXRole").value(), false);
  fake_->fail(field_, FakeAccessibility::Call::Settable, "AXValue", platform::kAxNoValue, 1);
  EXPECT_EQ(field.is_attribute_settable("AXValue").value(), false);
  fake_->fail(field_, FakeAccessibility::Call::Settable, "AXValue", platform::kAxCannotComplete, 1);
  auto failed = field.is_attribute_settable("AXValue");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().status(), -25204);
}

TEST_F(AXUIElementTest, ANameWithAZeroByteFailsBeforeAnyCall) {
  const auto field = element(field_);
  const std::string name("AXVa\0lue", 8);
  const std::vector<std::function<AXResult<void>()>> calls = {
      [&]() -> AXResult<void> {
        auto r = field.attribute(name);
        if (!r) return std::unexpected(r.error());
        return {};
      },
      [&]() -> AXResult<void> {
        auto r = field.is_attribute_settable(name);
        if (!r) return std::unexpected(r.error());
        return {};
      },
      [&] { return field.set_string_attribute(name, "x"); },
      [&] { return field.set_string_attribute("AXSelectedText", name); },
      [&] { return field.set_range_attribute(name, 0, 0); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto result = calls[i]();
    ASSERT_FALSE(result.has_value()) << i;
    EXPECT_EQ(result.error().kind(), Kind::IllegalArgument) << i;
    EXPECT_THAT(result.error().name().value_or(""), ::testing::HasSubstr("position 4")) << i;
  }
  EXPECT_EQ(fake_->call_count(), 0u);
}

TEST_F(AXUIElementTest, NameListsSkipEntriesThatAreNotText) {
  const auto field = element(field_);
  fake_->set_string(field_, "AX\xFFodd", "x");  // a name that is no text
  const auto names = field.attribute_names().value();
  EXPECT_THAT(names, ElementsAre("AXEditable", "AXEnabled", "AXFocused", "AXNumberOfCharacters",
                                 "AXParent", "AXProtectedContent", "AXRole", "AXSelectedText",
                                 "AXSelectedTextRange", "AXValue"));
  EXPECT_THAT(field.parameterized_attribute_names().value(), ElementsAre("AXStringForRange"));
  fake_->fail(field_, FakeAccessibility::Call::AttributeNames, "", platform::kAxCannotComplete, 1);
  auto failed = field.attribute_names();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), Kind::CannotComplete);
  fake_->fail(field_, FakeAccessibility::Call::ParameterizedAttributeNames, "",
              platform::kAxAttributeUnsupported, 1);
  EXPECT_EQ(field.parameterized_attribute_names().error().name(), "parameterized_attribute_names");
}

TEST_F(AXUIElementTest, WritesAndTheParameterisedReadBack) {
  const auto field = element(field_);
  ASSERT_TRUE(field.set_range_attribute("AXSelectedTextRange", 0, 5).has_value());
  ASSERT_TRUE(field.set_string_attribute("AXSelectedText", "bye").has_value());
  EXPECT_EQ(fake_->text(field_), "bye");
  const auto range = field.range_attribute("AXSelectedTextRange").value();
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->location, 3);
  EXPECT_EQ(range->length, 0);
  const auto parameter = AXValue::from_range(1, 2);
  ASSERT_TRUE(parameter.has_value());
  const auto read = field.parameterized_attribute("AXStringForRange", *parameter).value();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->as_string(), "ye");
  auto refused = field.set_string_attribute("AXRole", "AXButton");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Kind::AttributeUnsupported);
  EXPECT_EQ(refused.error().name(), "AXRole");
}

TEST_F(AXUIElementTest, CopiesShareTheElementAndItsTimeOut) {
  auto first = element(field_);
  const AXUIElement copy = first;
  ASSERT_TRUE(first.set_timeout(0.025f).has_value());
  ASSERT_EQ(copy.pid().value(), 42);
  EXPECT_NEAR(std::chrono::duration<double>(*fake_->last_timeout(field_)).count(), 0.025, 1e-6);
  EXPECT_EQ(first.set_timeout(-1).error().name(), "set_timeout");
  { const AXUIElement dropped = copy; }
  ASSERT_TRUE(copy.set_timeout(0).has_value());
  EXPECT_EQ(first.pid().value(), 42);
  EXPECT_EQ(fake_->last_timeout(field_), platform::kAxDefaultMessagingTimeout);
  fake_->remove(field_);
  EXPECT_EQ(copy.pid().error().kind(), Kind::InvalidUIElement);
}

TEST_F(AXUIElementTest, ApplicationsSystemWideFocusAndTrust) {
  const auto app = AXUIElement::from_pid(42);
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->string_attribute("AXTitle").value(), "Notes");
  EXPECT_EQ(app->bool_attribute("AXFrontmost").value(), false);
  const auto system = SystemWideElement::create();
  ASSERT_TRUE(system.has_value());
  EXPECT_EQ(system->focused_ui_element().value(), std::nullopt);
  fake_->focus(field_);
  const auto focused = system->focused_ui_element().value();
  ASSERT_TRUE(focused.has_value());
  EXPECT_EQ(focused->bool_attribute("AXFocused").value(), true);
  EXPECT_EQ(app->bool_attribute("AXFrontmost").value(), true);
  fake_->fail(FakeAccessibility::kSystemWide, FakeAccessibility::Call::Read, "",
              platform::kAxApiDisabled, 1);
  auto failed = system->focused_ui_element();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), Kind::ApiDisabled);
  EXPECT_TRUE(is_process_trusted());
  EXPECT_TRUE(is_process_trusted_with_prompt());
  platform::set_accessibility_backend(nullptr);
  EXPECT_FALSE(SystemWideElement::create().has_value());
  EXPECT_FALSE(AXUIElement::from_pid(42).has_value());
}

TEST(AXValueTest, ArraysSkipNullEntriesAndOnlyElementsAreElements) {
  platform::AxRef one = platform::ax_value_create_i64(1);
  platform::AxRef null = platform::ax_value_create_null();
  const platform::AxRef entries[] = {one, nullptr, null, one};
  auto array = AXValue::adopt(platform::ax_value_create_array(entries, 4));
  platform::ax_value_release(one);
  platform::ax_value_release(null);
  ASSERT_TRUE(array.has_value());
  const auto items = array->as_array();
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(items->size(), 2u);
  EXPECT_FALSE(array->as_element().has_value());
  EXPECT_FALSE(array->as_string().has_value());
  EXPECT_FALSE(AXValue::from_range(1, 2)->as_array().has_value());
  EXPECT_FALSE(AXValue::adopt(nullptr).has_value());
}

TEST(AXErrorTest, EveryStatusHasItsVariantAndOnlyFourCarryTheName) {
  struct Case {
    std::int32_t status;
    Kind kind;
    bool named;
  };
  const std::vector<Case> cases = {
      {-25200, Kind::Failure, false},
      {-25201, Kind::IllegalArgument, true},
      {-25202, Kind::InvalidUIElement, false},
      {-25203, Kind::InvalidUIElementObserver, false},
      {-25204, Kind::CannotComplete, false},
      {-25205, Kind::AttributeUnsupported, true},
      {-25206, Kind::ActionUnsupported, true},
      {-25207, Kind::NotificationUnsupported, false},
      {-25208, Kind::NotImplemented, false},
      {-25209, Kind::NotificationAlreadyRegistered, false},
      {-25210, Kind::NotificationNotRegistered, false},
      {-25211, Kind::ApiDisabled, false},
      {-25212, Kind::NoValue, false},
      {-25213, Kind::ParameterizedAttributeUnsupported, true},
      {-25214, Kind::NotEnoughPrecision, false},
      {-25215, Kind::Unknown, false},
      {-25199, Kind::Unknown, false},
      {12345, Kind::Unknown, false},
  };
  for (const auto& c : cases) {
    const auto e = AXError::from_status(c.status, "AXRole");
    EXPECT_EQ(e.kind(), c.kind) << c.status;
    EXPECT_EQ(e.status(), c.status);
    EXPECT_EQ(e.name().has_value(), c.named) << c.status;
  }
  EXPECT_EQ(AXError::from_status(-25205, "AX\xFFRole").name(), "AX\xEF\xBF\xBDRole");
}

}  // namespace
}  // namespace zuv
