#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zuv/insertion/editor_validation.hpp"
#include "zuv/insertion/insertion_target.hpp"
#include "zuv/insertion/snapshot.hpp"
#include "zuv/insertion/verified_replacement.hpp"
#include "zuv/platform/fake_accessibility.hpp"

namespace zuv {
namespace {

using namespace std::chrono_literals;
using platform::FakeAccessibility;
using Call = FakeAccessibility::Call;
using Id = FakeAccessibility::ElementId;
using Behaviour = FakeAccessibility::WriteBehaviour;
namespace msg = snapshot_messages;

std::string upper(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

class VerifiedReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pauses_.clear();
    fake_ = std::make_shared<FakeAccessibility>();
    platform::set_accessibility_backend(fake_);
    set_route_clock([fake = fake_] { return fake->now(); });
    set_route_pause([this](std::chrono::nanoseconds d) {
      pauses_.push_back(d);
      fake_->advance(d);
    });
    const Id app = fake_->add_application(42, "Notes");
    window_ = fake_->add_element(app, "AXWindow");
    field_ = fake_->add_text_field(window_, "hello", {5, 0});
    fake_->focus(field_);
  }
  void TearDown() override {
    set_route_pause({});
    set_route_clock({});
    platform::set_accessibility_backend(nullptr);
  }

  // The field as captured, whole: "hello" with the caret at the end unless said otherwise.
  SystemInsertionTarget target(std::optional<Snapshot> field = Snapshot{"hello", 5, 0}) {
    std::optional<SelectionRange> caret;
    if (field) caret = SelectionRange{field->location, field->length};
    return SystemInsertionTarget::make(*AXUIElement::adopt(fake_->element(field_)), 42, caret,
                                       std::nullopt, std::move(field), {}, EditorRoute::native);
  }

  std::size_t writes() const {
    std::size_t n = 0;
    for (const auto& call : fake_->calls()) n += call.call == Call::Write;
    return n;
  }
  std::size_t value_reads() const {
    std::size_t n = 0;
    for (const auto& call : fake_->calls()) n += call.call == Call::Read && call.name == "AXValue";
    return n;
  }

  template <class T>
  static std::string outcome(const EditResult<T>& result) {
    return result ? std::string("ok") : result.error();
  }
  template <class T>
  static std::string outcome(const Result<T>& result) {
    return result ? std::string("ok") : result.error().message;
  }

  std::shared_ptr<FakeAccessibility> fake_;
  Id window_ = 0, field_ = 0;
  std::vector<std::chrono::nanoseconds> pauses_;
};

TEST_F(VerifiedReplacementTest, TheWriteIsConfirmedByReadingTheWholeFieldBack) {
  struct Case {
    const char* name;
    Snapshot field;
    Behaviour behaviour;
    std::string outcome;
    std::size_t pauses;
    std::string text_after;
  };
  const Case cases[] = {
      {"applied at once", {"hello", 5, 0}, {}, "ok", 0, "hello world"},
      // Still the original on the reads at 0 … 180 ms, the expected field at 210 ms.
      {"applied after 200 ms", {"hello", 5, 0}, {Behaviour::Kind::ApplyLater, 200ms, {}}, "ok",
       7, "hello world"},
      {"another value (automatic capitalisation)", {"hello", 5, 0},
       {Behaviour::Kind::Transform, 0ms, upper}, std::string(msg::kChangedDuringInsertion), 0,
       "hello WORLD"},
      {"never applied", {"hello", 5, 0}, {Behaviour::Kind::Ignore, 0ms, {}},
       std::string(msg::kDeliveryUnconfirmed), 9, "hello"},
      // The write left the text selected: the field differs from both, at once.
      {"left selected", {"hello", 5, 0}, {Behaviour::Kind::LeaveSelected, 0ms, {}},
       std::string(msg::kChangedDuringInsertion), 0, "hello world"},
      // Delete then insert, both answered before the first read (what a synchronous toolkit
      // shows), and the usual plain caret, which is one insertion.
      {"two steps, applied together", {"hello there", 6, 5},
       {Behaviour::Kind::TwoStep, 0ms, {}}, "ok", 0, "hello world"},
      {"two steps at a plain caret", {"hello", 5, 0}, {Behaviour::Kind::TwoStep, 100ms, {}},
       "ok", 0, "hello world"},
      // An application that applies the two edits apart shows the selection deleted and the
      // text not yet there: neither before nor after.
      {"two steps, seen in between", {"hello there", 6, 5},
       {Behaviour::Kind::TwoStep, 100ms, {}}, std::string(msg::kChangedDuringInsertion), 0,
       "hello "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    fake_->set_text(field_, c.field.value, {c.field.location, c.field.length});
    fake_->set_write_behaviour(field_, c.behaviour);
    const auto t = target(c.field);
    MacEditor editor(t, false);
    const std::string words = c.field.length > 0 ? "world" : " world";
    const auto reads_before = value_reads();
    const auto result = snapshot::insert_verified(editor, c.field, words);
    EXPECT_EQ(outcome(result), c.outcome);
    EXPECT_EQ(pauses_, std::vector<std::chrono::nanoseconds>(c.pauses, 30ms));
    // Two value reads per field read: the one before the write, then one per confirmation.
    EXPECT_EQ(value_reads() - reads_before, 2 * (1 + (c.pauses + 1)));
    EXPECT_EQ(fake_->text(field_), c.text_after);
    EXPECT_EQ(writes(), 1u);
    if (result) {
      EXPECT_EQ(result->original, c.field);
      EXPECT_EQ(result->expected, (Snapshot{"hello world", 11, 0}));
      EXPECT_EQ(result->inserted_location, c.field.location);
      EXPECT_EQ(result->inserted_length, static_cast<std::int64_t>(words.size()));
    }
    TearDown();
  }
}

TEST_F(VerifiedReplacementTest, AFieldThatCannotBeReadAfterTheWriteIsUnconfirmed) {
  const auto t = target();
  MacEditor editor(t, false);
  fake_->type(field_, " world");
  fake_->focus(window_);
  EXPECT_EQ(outcome(snapshot::verify_write(editor, Snapshot{"hello", 5, 0},
                                           Snapshot{"hello world", 11, 0})),
            msg::kUnconfirmedAfterWrite);
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(VerifiedReplacementTest, NothingIsWrittenUnlessTheFieldIsExactlyAsRecorded) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"the user typed a character", [&] { fake_->type(field_, "!"); },
       std::string(msg::kChangedNothingWritten)},
      {"the caret moved", [&] { fake_->set_text(field_, "hello", {4, 0}); },
       std::string(msg::kChangedNothingWritten)},
      {"the focus moved", [&] { fake_->focus(window_); }, std::string(msg::kNoLongerVerifiable)},
      {"the field became a password field",
       [&] { fake_->set_string(field_, "AXSubrole", "AXSecureTextField"); },
       std::string(msg::kNoLongerVerifiable)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const auto t = target();
    MacEditor editor(t, false);
    c.change();
    EXPECT_EQ(outcome(snapshot::insert_verified(editor, Snapshot{"hello", 5, 0}, " world")),
              c.outcome);
    EXPECT_EQ(writes(), 0u);
    TearDown();
  }
}

TEST_F(VerifiedReplacementTest, AFullFieldTakesTextOnlyInPlaceOfAsManyBytes) {
  const std::string full(kMaxSnapshotBytes, 'x');
  fake_->set_text(field_, full, {0, 3});
  const auto t = target(Snapshot{full, 0, 3});
  MacEditor editor(t, false);
  // Refused before any call: the result could not be verified.
  EXPECT_EQ(outcome(snapshot::insert_verified(editor, Snapshot{full, 0, 3}, "abcd")),
            msg::kTooLarge);
  EXPECT_EQ(fake_->call_count(), 0u);
  EXPECT_EQ(outcome(snapshot::insert_verified(editor, Snapshot{full, 0, 3}, "abc")), "ok");
  EXPECT_EQ(fake_->text(field_), "abc" + full.substr(3));
  EXPECT_EQ(fake_->text(field_).size(), kMaxSnapshotBytes);
}

TEST_F(VerifiedReplacementTest, TheEditorRefusesWhatItCannotDoSafely) {
  struct Case {
    const char* name;
    std::function<void()> shape;
    std::string replace;
    std::string select;
    bool can_select_and_replace;
  };
  const std::vector<Case> cases = {
      {"a focused, safe field", [] {}, "ok", "ok", true},
      {"the focus moved", [&] { fake_->focus(window_); }, std::string(msg::kEditFocusChanged),
       std::string(msg::kSelectFocusChanged), true},
      {"AXSelectedText not settable", [&] { fake_->set_settable(field_, "AXSelectedText", false); },
       std::string(msg::kNoLongerInsertable), "ok", false},
      {"AXSelectedTextRange not settable",
       [&] { fake_->set_settable(field_, "AXSelectedTextRange", false); }, "ok",
       std::string(msg::kSelectFailed), false},
      {"the writes fail",
       [&] { fake_->fail(field_, Call::Write, "", platform::kAxCannotComplete); },
       std::string(msg::kEditUnconfirmed), std::string(msg::kSelectFailed), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const auto t = target();
    MacEditor editor(t, false);
    c.shape();
    EXPECT_EQ(outcome(editor.replace_selected("!")), c.replace);
    EXPECT_EQ(outcome(editor.select(0, 2)), c.select);
    EXPECT_EQ(editor.can_select_and_replace(), c.can_select_and_replace);
    TearDown();
  }
  // An unreadable settability counts as not settable.
  SetUp();
  const auto t = target();
  MacEditor editor(t, false);
  fake_->fail(field_, Call::Settable, "AXSelectedText", platform::kAxCannotComplete, 1);
  EXPECT_FALSE(editor.can_select_and_replace());
  EXPECT_TRUE(editor.can_select_and_replace());
}

TEST_F(VerifiedReplacementTest, TheTargetInsertsOnceIntoTheFieldAsCaptured) {
  const auto t = target();
  EXPECT_EQ(outcome(t.insert_verified(" world")), "ok");
  EXPECT_EQ(fake_->text(field_), "hello world");
  // The field no longer equals the capture: a second delivery writes nothing.
  EXPECT_EQ(outcome(t.insert_verified(" world")), msg::kChangedSinceCapture);
  EXPECT_EQ(fake_->text(field_), "hello world");
  EXPECT_EQ(writes(), 1u);

  const auto blank = t.insert_verified(" \n");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error(), ZuvError::invalid_input(std::string(msg::kEmptyText)));
  EXPECT_EQ(outcome(target(std::nullopt).insert_verified("x")), msg::kNoDelayedCheck);
  EXPECT_EQ(outcome(target(std::nullopt).insert_with_receipt("x")), msg::kNoDelayedCheck);

  // A write the application never applies: the user is told to look before copying.
  SetUp();
  fake_->set_write_behaviour(field_, Behaviour{Behaviour::Kind::Ignore, 0ms, {}});
  EXPECT_EQ(outcome(target().insert_verified(" world")), msg::kDeliveryUnconfirmed);
}

TEST_F(VerifiedReplacementTest, TargetedRestoreNeedsBothSelectionAndTextSettable) {
  EXPECT_EQ(target().supports_targeted_restore(), true);
  fake_->set_settable(field_, "AXSelectedTextRange", false);
  EXPECT_EQ(target().supports_targeted_restore(), false);
  EXPECT_EQ(outcome(target().insert_with_receipt(" world")), msg::kNoTargetedRestore);
  EXPECT_EQ(writes(), 0u);
  fake_->set_settable(field_, "AXSelectedTextRange", true);
  fake_->type(field_, "!");
  EXPECT_EQ(outcome(target().supports_targeted_restore()), msg::kChangedSinceCapture);
  EXPECT_EQ(outcome(target().insert_with_receipt(" world")), msg::kChangedSinceCapture);
  EXPECT_EQ(writes(), 0u);
}

TEST_F(VerifiedReplacementTest, TheOriginalWordsGoBackInPlaceOfTheCleanedOnes) {
  fake_->set_text(field_, "Dear team, thanks", {10, 0});
  const Snapshot captured{"Dear team, thanks", 10, 0};
  auto receipt = target(captured).insert_with_receipt(" see you at \xF0\x9F\x95\x93 four.");
  ASSERT_TRUE(receipt.has_value()) << receipt.error().message;
  EXPECT_EQ(fake_->text(field_), "Dear team, see you at \xF0\x9F\x95\x93 four. thanks");
  EXPECT_EQ(receipt->replacement.inserted_location, 10);
  EXPECT_EQ(receipt->replacement.inserted_length, 20);  // the clock counts two units

  EXPECT_EQ(outcome(std::move(*receipt).restore_original_from_zuv(" see you at four")), "ok");
  EXPECT_EQ(fake_->text(field_), "Dear team, see you at four thanks");
  EXPECT_EQ(fake_->selection(field_).location, 26);
  EXPECT_EQ(fake_->selection(field_).length, 0);
  // Consumed: its snapshots are gone.
  EXPECT_TRUE(receipt->replacement.expected.value.empty());
  EXPECT_TRUE(receipt->replacement.original.value.empty());
}

TEST_F(VerifiedReplacementTest, ARestoreRefusesBeforeWritingAnything) {
  struct Case {
    const char* name;
    std::function<void()> after_insert;
    std::string original;
    std::string outcome;
    bool before_any_call;
  };
  const std::vector<Case> cases = {
      {"the user typed one character", [&] { fake_->type(field_, "x"); }, " world",
       std::string(msg::kChangedNothingWritten), false},
      {"a blank original", [] {}, " \t\n", std::string(msg::kOriginalEmpty), true},
      {"an original that would overflow the field", [] {},
       std::string(kMaxSnapshotBytes, 'w'), std::string(msg::kOriginalNotRestorable), true},
      {"the selection cannot be set", [&] { fake_->set_settable(field_, "AXSelectedTextRange", false); },
       " world", std::string(msg::kNoTargetedRestore), false},
      {"the focus moved", [&] { fake_->focus(window_); }, " world",
       std::string(msg::kNoLongerVerifiable), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto receipt = target().insert_with_receipt(" World!");
    ASSERT_TRUE(receipt.has_value()) << receipt.error().message;
    c.after_insert();
    const std::string before = fake_->text(field_);
    const auto writes_before = writes();
    const auto calls_before = fake_->call_count();
    EXPECT_EQ(outcome(std::move(*receipt).restore_original_from_zuv(c.original)), c.outcome);
    EXPECT_EQ(fake_->text(field_), before);
    EXPECT_EQ(writes(), writes_before);
    if (c.before_any_call) {
      EXPECT_EQ(fake_->call_count(), calls_before);
    }
    TearDown();
  }
}

TEST_F(VerifiedReplacementTest, ARestoreChecksItsSelectionAndItsWrite) {
  // A receipt whose inserted range ends inside a surrogate pair cannot be selected.
  const std::string clock = "\xF0\x9F\x95\x93";
  ReplacementReceipt odd{Snapshot{"hi", 2, 0}, Snapshot{"hi" + clock, 4, 0}, 2, 1};
  const auto t = target();
  MacEditor editor(t, true);
  EXPECT_EQ(outcome(snapshot::restore_original(editor, odd, "x")), msg::kRangeNotSelectable);
  EXPECT_EQ(fake_->call_count(), 0u);

  struct Case {
    const char* name;
    std::function<void()> shape;
    std::string outcome;
    std::string text_after;
  };
  const std::vector<Case> cases = {
      {"the selection is not taken",
       [&] { fake_->fail(field_, Call::Write, "AXSelectedTextRange", platform::kAxCannotComplete); },
       std::string(msg::kSelectFailed), "hello World!"},
      // Restoring always replaces a selection: an application that applies the deletion and the
      // insertion apart is caught in between.
      {"two steps seen in between",
       [&] { fake_->set_write_behaviour(field_, Behaviour{Behaviour::Kind::TwoStep, 100ms, {}}); },
       std::string(msg::kChangedDuringInsertion), "hello"},
      {"two steps applied together",
       [&] { fake_->set_write_behaviour(field_, Behaviour{Behaviour::Kind::TwoStep, 0ms, {}}); },
       "ok", "hello world"},
      {"rewritten by the application",
       [&] { fake_->set_write_behaviour(field_, Behaviour{Behaviour::Kind::Transform, 0ms, upper}); },
       std::string(msg::kChangedDuringInsertion), "hello WORLD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto receipt = target().insert_with_receipt(" World!");
    ASSERT_TRUE(receipt.has_value()) << receipt.error().message;
    c.shape();
    EXPECT_EQ(outcome(std::move(*receipt).restore_original_from_zuv(" world")), c.outcome);
    EXPECT_EQ(fake_->text(field_), c.text_after);
    TearDown();
  }
}

}  // namespace
}  // namespace zuv
