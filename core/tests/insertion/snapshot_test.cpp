#include "zuv/insertion/snapshot.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zuv/platform/fake_accessibility.hpp"

namespace zuv {
namespace {

using platform::FakeAccessibility;
namespace msg = snapshot_messages;

TEST(SnapshotByteRange, CountsUtf16UnitsOverUtf8Bytes) {
  const std::string emoji = "a\xF0\x9F\x98\x80";  // "a" and U+1F600: 3 UTF-16 units, 5 bytes
  struct Case {
    std::string text;
    std::int64_t location, length;
    std::optional<ByteRange> expected;
  };
  const Case cases[] = {
      {emoji, 3, 0, ByteRange{5, 5}},    // the caret after the emoji, at the very end
      {emoji, 1, 2, ByteRange{1, 5}},    // the emoji itself
      {emoji, 2, 0, std::nullopt},       // inside its surrogate pair
      {emoji, 1, 1, std::nullopt},       // ends inside it
      {emoji, 4, 0, std::nullopt},       // beyond the end
      {emoji, -1, 0, std::nullopt},
      {emoji, 0, -1, std::nullopt},
      {"", 0, 0, ByteRange{0, 0}},
      {"h\xC3\xA9llo", 2, 3, ByteRange{3, 6}},  // é is one unit, two bytes
      {"\xFF", 0, 1, std::nullopt},             // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.location) + "+" + std::to_string(c.length));
    EXPECT_EQ(snapshot::byte_range(c.text, c.location, c.length), c.expected);
  }
}

class SnapshotReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = std::make_shared<FakeAccessibility>();
    platform::set_accessibility_backend(fake_);
    const auto app = fake_->add_application(42, "Notes");
    field_ = fake_->add_text_field(fake_->add_element(app, "AXWindow"), "hello", {5, 0});
  }
  void TearDown() override { platform::set_accessibility_backend(nullptr); }

  Result<Snapshot> read() {
    return read_macos_snapshot(*AXUIElement::adopt(fake_->element(field_)));
  }

  std::shared_ptr<FakeAccessibility> fake_;
  FakeAccessibility::ElementId field_ = 0;
};

TEST_F(SnapshotReadTest, TwoReadsMustAgree) {
  auto snapshot = read();
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(*snapshot, (Snapshot{"hello", 5, 0}));

  // The user types between the two reads.
  fake_->before_call(3, [field = field_](FakeAccessibility& ax) { ax.type(field, "!"); });
  auto changed = read();
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error(), ZuvError::platform(std::string(msg::kChangedWhileChecked)));

  // A second read that fails.
  fake_->before_call(3, [field = field_](FakeAccessibility& ax) {
    ax.fail(field, FakeAccessibility::Call::Read, "AXValue", platform::kAxCannotComplete, 1);
  });
  auto failed = read();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), ZuvError::platform(std::string(msg::kChangedWhileChecked)));
}

TEST_F(SnapshotReadTest, AFieldThatCannotBeBoundedIsRefused) {
  const std::string limit(kMaxSnapshotBytes, 'x');
  fake_->set_text(field_, limit, {0, 0});
  auto at_limit = read();
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit->value.size(), kMaxSnapshotBytes);

  struct Case {
    const char* name;
    std::function<void()> shape;
  };
  const Case cases[] = {
      {"one byte more", [&] { fake_->set_text(field_, limit + "x", {0, 0}); }},
      {"no value", [&] { fake_->set_attribute_value(field_, "AXValue", nullptr); }},
      {"an unreadable range",
       [&] {
         fake_->set_text(field_, "hello", {5, 0});
         fake_->fail(field_, FakeAccessibility::Call::Read, "AXSelectedTextRange",
                     platform::kAxCannotComplete, 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.shape();
    auto refused = read();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ZuvError::platform(std::string(msg::kNoBoundedValue)));
  }
}

}  // namespace
}  // namespace zuv
