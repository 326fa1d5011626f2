#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "zuv/insertion/editor_validation.hpp"
#include "zuv/insertion/insertion_target.hpp"
#include "zuv/insertion/snapshot.hpp"
#include "zuv/platform/fake_accessibility.hpp"

namespace zuv {
namespace {

using platform::FakeAccessibility;
using Id = FakeAccessibility::ElementId;
namespace msg = snapshot_messages;

TEST(SnapshotReplacing, PredictsTheFieldAfterAReplacement) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  struct Case {
    const char* name;
    Snapshot field;
    std::string text;
    std::optional<Snapshot> expected;
  };
  const Case cases[] = {
      {"at a caret", {"hello", 5, 0}, " world", Snapshot{"hello world", 11, 0}},
      {"over a selection", {"hello there", 6, 5}, "world", Snapshot{"hello world", 11, 0}},
      {"after an emoji", {"a" + emoji, 3, 0}, emoji, Snapshot{"a" + emoji + emoji, 5, 0}},
      {"a selection inside a surrogate pair", {"a" + emoji, 2, 0}, "x", std::nullopt},
      {"text that is not UTF-8", {"a", 1, 0}, "\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.field.replacing(c.text), c.expected);
  }
}

TEST(SnapshotReplacing, AFullFieldTakesOnlyAsManyBytesAsItGivesUp) {
  const Snapshot full{std::string(kMaxSnapshotBytes - 3, 'x') + "abc", 0, 3};  // "xxx" selected
  EXPECT_TRUE(full.replacing("yyy").has_value());
  EXPECT_TRUE(full.replacing("yy").has_value());
  EXPECT_FALSE(full.replacing("yyyy").has_value());
  const Snapshot caret{std::string(kMaxSnapshotBytes, 'x'), 0, 0};
  EXPECT_FALSE(caret.replacing("y").has_value());

  auto receipt = ReplacementReceipt::make(Snapshot{"hello", 5, 0}, " w\xC3\xB6rld");
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(receipt->original, (Snapshot{"hello", 5, 0}));
  EXPECT_EQ(receipt->expected, (Snapshot{"hello w\xC3\xB6rld", 11, 0}));
  EXPECT_EQ(receipt->inserted_location, 5);
  EXPECT_EQ(receipt->inserted_length, 6);
  EXPECT_FALSE(ReplacementReceipt::make(caret, "y").has_value());
}

class DelayedInsertionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = std::make_shared<FakeAccessibility>();
    platform::set_accessibility_backend(fake_);
    const Id app = fake_->add_application(42, "Notes");
    window_ = fake_->add_element(app, "AXWindow");
    field_ = fake_->add_text_field(window_, "hello", {5, 0});
    fake_->focus(field_);
  }
  void TearDown() override { platform::set_accessibility_backend(nullptr); }

  SystemInsertionTarget target(std::optional<Snapshot> field = Snapshot{"hello", 5, 0}) {
    return SystemInsertionTarget::make(*AXUIElement::adopt(fake_->element(field_)), 42,
                                       SelectionRange{5, 0}, std::nullopt, std::move(field), {},
                                       EditorRoute::web);
  }

  static std::string outcome(const Result<void>& result) {
    return result ? std::string("ok") : result.error().message;
  }

  std::shared_ptr<FakeAccessibility> fake_;
  Id window_ = 0, field_ = 0;
};

TEST_F(DelayedInsertionTest, TheFieldMustStillBeExactlyAsCaptured) {
  const auto t = target();
  EXPECT_EQ(outcome(t.validate_unchanged()), "ok");
  auto editor = t.validated_cleanup_paste_editor();
  ASSERT_TRUE(editor.has_value());
  EXPECT_EQ(fake_->id_of(editor->raw()), field_);

  EXPECT_EQ(outcome(target(std::nullopt).validate_unchanged()), msg::kNoDelayedCheck);

  fake_->type(field_, "!");
  EXPECT_EQ(outcome(t.validate_unchanged()), msg::kChangedSinceCapture);
  EXPECT_EQ(t.validated_cleanup_paste_editor().error().message, msg::kChangedSinceCapture);

  fake_->focus(window_);
  EXPECT_EQ(outcome(t.validate_unchanged()), editor_messages::kFocusChanged);

  // A field that turned into a password field fails the strict check around the read.
  fake_->focus(field_);
  fake_->set_text(field_, "hello", {5, 0});
  fake_->set_string(field_, "AXSubrole", "AXSecureTextField");
  EXPECT_EQ(outcome(t.validate_unchanged()), editor_messages::kNotSafe);
}

TEST_F(DelayedInsertionTest, APasteMatchesOnlyTheFieldItMustProduce) {
  const auto t = target();
  EXPECT_EQ(t.paste_matches_expected(" world"), false);
  fake_->type(field_, " world");
  EXPECT_EQ(t.paste_matches_expected(" world"), true);
  EXPECT_EQ(t.paste_matches_expected(" World"), false);

  EXPECT_EQ(target(std::nullopt).paste_matches_expected(" world").error().message,
            msg::kNoPasteCheck);
  const auto full = target(Snapshot{std::string(kMaxSnapshotBytes, 'x'), 0, 0});
  EXPECT_EQ(full.paste_matches_expected("y").error().message, msg::kPasteUnverifiable);
}

}  // namespace
}  // namespace zuv
