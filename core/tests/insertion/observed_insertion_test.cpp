#include "zuv/insertion/observed_insertion.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zuv/insertion/editor_validation.hpp"
#include "zuv/insertion/snapshot.hpp"
#include "zuv/platform/fake_accessibility.hpp"
#include "zuv/platform/fake_clipboard.hpp"
#include "zuv/platform/fake_keyboard.hpp"

namespace zuv {
namespace {

using namespace std::chrono_literals;
using platform::FakeAccessibility;
using platform::FakeClipboard;
using platform::ModifierState;
using Id = FakeAccessibility::ElementId;
namespace msg = paste_messages;

std::string joined(std::string_view first, std::string_view second) {
  return std::string(first) + " " + std::string(second);
}

platform::ClipboardItemData item(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  platform::ClipboardItemData out;
  for (const auto& [type, data] : pairs) out.push_back({type, platform::clipboard_bytes(data)});
  return out;
}

// A layout source that lets the test act as the user on every read (the n-th read counts from 1).
class HookedLayout final : public platform::KeyboardLayoutSource {
 public:
  std::function<void(std::size_t)> on_read;
  platform::KeyboardLayout layout{"us", ""};
  std::size_t reads = 0;

  platform::PlatformResult<platform::KeyboardLayout> current(std::chrono::milliseconds) override {
    ++reads;
    if (on_read) on_read(reads);
    return layout;
  }
};

// A web editor of process 42 showing "hello" with the caret at the end, the user's rich copy on
// the clipboard, and a paste keystroke that types the clipboard's text into the focused field.
class ObservedInsertionTest : public ::testing::Test {
 public:
  void SetUp() override {
    fake_ = std::make_shared<FakeAccessibility>();
    platform::set_accessibility_backend(fake_);
    set_route_clock([fake = fake_] { return fake->now(); });
    set_route_pause([this](std::chrono::nanoseconds d) {
      pauses_.push_back(d);
      fake_->advance(d);
    });
    app_ = fake_->add_application(42, "Browser");
    window_ = fake_->add_element(app_, "AXWindow");
    native_ = fake_->add_text_field(window_, "note", {4, 0});
    const Id web_area = fake_->add_element(window_, "AXWebArea");
    web_ = fake_->add_text_field(web_area, "hello", {5, 0}, "AXTextArea");
    fake_->focus(web_);

    board_ = std::make_shared<FakeClipboard>();
    board_->copy({original()});
    keys_ = std::make_shared<platform::FakeKeyEvents>();
    mods_ = std::make_shared<platform::FakeModifierSource>();
    layout_ = std::make_shared<HookedLayout>();
    platform::set_general_clipboard(board_);
    platform::set_key_events(keys_);
    platform::set_modifier_source(mods_);
    platform::set_keyboard_layout_source(layout_);
    keys_->on_paste([this](std::int32_t) -> platform::PlatformResult<void> { return paste_clipboard_text(); });
  }

  void TearDown() override {
    platform::set_keyboard_layout_source(nullptr);
    platform::set_modifier_source(nullptr);
    platform::set_key_events(nullptr);
    platform::set_general_clipboard(nullptr);
    set_route_pause({});
    set_route_clock({});
    platform::set_accessibility_backend(nullptr);
  }

  static platform::ClipboardItemData original() {
    return item({{"UTF8_STRING", "user's words"}, {"text/html", "<b>user's words</b>"}, {"image/png", "\x89PNG\r\n"}});
  }

  // What the target does with the pasted text: as it is, changed, or left selected.
  platform::PlatformResult<void> paste_clipboard_text() {
    auto data = board_->data(0, "UTF8_STRING", 1000ms);
    if (!data) return std::unexpected(data.error());
    std::string text(data->begin(), data->end());
    if (transform_) text = transform_(text);
    const auto at = fake_->selection(web_);
    fake_->type(web_, text);
    if (leave_selected_) {
      fake_->set_text(web_, fake_->text(web_), {at.location, *snapshot::utf16_length(text)});
    }
    return {};
  }

  SystemInsertionTarget target(Id field, SelectionRange selection, EditorRoute route) {
    return SystemInsertionTarget::make(*AXUIElement::adopt(fake_->element(field)), 42, selection, std::nullopt,
                                       std::nullopt, {}, route);
  }
  SystemInsertionTarget web() { return target(web_, {5, 0}, EditorRoute::web); }
  SystemInsertionTarget native() {
    fake_->focus(native_);
    return target(native_, {4, 0}, EditorRoute::native);
  }

  static std::string outcome(const Result<void>& result) { return result ? std::string("ok") : result.error().message; }
  static std::string outcome(const Result<std::optional<SystemInsertionReceipt>>& result) {
    return result ? std::string("ok") : result.error().message;
  }

  // The native field as captured for a delivery that comes later (the whole field recorded).
  SystemInsertionTarget delayed_native() {
    fake_->focus(native_);
    return SystemInsertionTarget::make(*AXUIElement::adopt(fake_->element(native_)), 42, SelectionRange{4, 0},
                                       std::nullopt, Snapshot{"note", 4, 0}, {}, EditorRoute::native);
  }

  bool clipboard_is_original() const { return board_->items() == std::vector<platform::ClipboardItemData>{original()}; }

  std::shared_ptr<FakeAccessibility> fake_;
  Id app_ = 0, window_ = 0, native_ = 0, web_ = 0;
  std::vector<std::chrono::nanoseconds> pauses_;
  std::shared_ptr<FakeClipboard> board_;
  std::shared_ptr<platform::FakeKeyEvents> keys_;
  std::shared_ptr<platform::FakeModifierSource> mods_;
  std::shared_ptr<HookedLayout> layout_;
  std::function<std::string(const std::string&)> transform_;
  bool leave_selected_ = false;
};

// Runs `scenario` in a child process (the automatic-paste pause it sets lasts for the process);
// the child reports every mismatch and exits 1 when there was one.
#define EXPECT_IN_CHILD(scenario)                                                  \
  EXPECT_EXIT(                                                                     \
      {                                                                            \
        const std::string problems = (scenario)();                                 \
        if (!problems.empty()) std::fprintf(stderr, "%s\n", problems.c_str());     \
        std::_Exit(problems.empty() ? 0 : 1);                                      \
      },                                                                           \
      ::testing::ExitedWithCode(0), "")

std::string check(bool ok, const std::string& what) { return ok ? std::string() : what + "\n"; }

TEST_F(ObservedInsertionTest, AWebEditorGetsAConfirmedPasteAndTheClipboardBack) {
  // The editor also takes a direct write, but a web editor is pasted into.
  bool delivered = false;
  EXPECT_EQ(outcome(insert_observed(web(), " w\xF0\x9F\x98\x80rld", false, delivered)), "ok");
  EXPECT_TRUE(delivered);
  EXPECT_EQ(fake_->text(web_), "hello w\xF0\x9F\x98\x80rld");
  // The caret after a character above U+FFFF: two units for it, so 5 + 7.
  EXPECT_EQ(fake_->selection(web_).location, 12);
  EXPECT_EQ(keys_->posted(), std::vector<std::int32_t>{42});
  EXPECT_TRUE(pauses_.empty());
  EXPECT_TRUE(clipboard_is_original());
  EXPECT_FALSE(PASTE_QUARANTINED.load());
}

TEST_F(ObservedInsertionTest, ATerminalIsPastedIntoWithControlShiftV) {
  // A terminal whose field shows a text role: Control+V would reach its shell as ^V.
  fake_->set_string(app_, "AXTitle", "XTerm");
  bool delivered = false;
  EXPECT_EQ(outcome(insert_observed(web(), " there", false, delivered)), "ok");
  EXPECT_EQ(fake_->text(web_), "hello there");
  EXPECT_EQ(keys_->posted_keys(), std::vector<platform::PasteKeystroke>{platform::FakeKeyEvents::kShiftedKeys});
  EXPECT_FALSE(PASTE_QUARANTINED.load());
}

TEST_F(ObservedInsertionTest, ANativeEditorIsWrittenDirectly) {
  bool delivered = false;
  EXPECT_EQ(outcome(insert_observed(native(), "!", false, delivered)), "ok");
  EXPECT_TRUE(delivered);
  EXPECT_EQ(fake_->text(native_), "note!");
  EXPECT_TRUE(keys_->posted().empty());
  EXPECT_EQ(board_->calls(FakeClipboard::Call::ChangeCount), 0u);
}

TEST_F(ObservedInsertionTest, OnlyADirectCleanupDeliveryIntoARestorableEditorReturnsAReceipt) {
  const struct {
    const char* name;
    bool cleanup;
    bool restorable;  // whether a later restore could select and replace the inserted text
    bool receipt;
  } cases[] = {
      {"cleanup delivery, restorable editor", true, true, true},
      {"the same text delivered normally", false, true, false},
      {"cleanup delivery, editor without targeted restore", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const auto t = delayed_native();
    if (!c.restorable) fake_->set_settable(native_, "AXSelectedTextRange", false);
    bool delivered = false;
    auto result = insert_observed(t, " pad", c.cleanup, delivered);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_TRUE(delivered);
    EXPECT_EQ(fake_->text(native_), "note pad");
    EXPECT_EQ(result->has_value(), c.receipt);
    EXPECT_TRUE(keys_->posted().empty());
    if (!c.receipt) continue;
    // The receipt is the real evidence of this write: it puts the original words back.
    EXPECT_EQ((*result)->replacement.expected, (Snapshot{"note pad", 8, 0}));
    EXPECT_EQ(outcome(std::move(**result).restore_original_from_zuv(" pat")), "ok");
    EXPECT_EQ(fake_->text(native_), "note pat");
  }
}

TEST_F(ObservedInsertionTest, ADelayedDirectDeliveryRefusesAChangedFieldAndReportsAFailedWrite) {
  // The user typed since the capture: nothing is written and nothing counts as delivered.
  {
    const auto t = delayed_native();
    fake_->type(native_, "s");
    bool delivered = false;
    EXPECT_EQ(outcome(insert_observed(t, " pad", true, delivered)), snapshot_messages::kChangedSinceCapture);
    EXPECT_FALSE(delivered);
    EXPECT_EQ(fake_->text(native_), "notes");
  }
  // A write the editor ignores: the words may be on their way, so the flag is set, and the
  // whole-field confirmation reports the unconfirmed delivery, with and without a restore.
  for (const bool restorable : {true, false}) {
    SCOPED_TRACE(restorable ? "restorable" : "not restorable");
    TearDown();
    SetUp();
    const auto t = delayed_native();
    if (!restorable) fake_->set_settable(native_, "AXSelectedTextRange", false);
    FakeAccessibility::WriteBehaviour ignore;
    ignore.kind = FakeAccessibility::WriteBehaviour::Kind::Ignore;
    fake_->set_write_behaviour(native_, ignore);
    bool delivered = false;
    EXPECT_EQ(outcome(insert_observed(t, " pad", true, delivered)), snapshot_messages::kDeliveryUnconfirmed);
    EXPECT_TRUE(delivered);
    EXPECT_EQ(fake_->text(native_), "note");
  }
}

TEST_F(ObservedInsertionTest, ACleanupDeliveryPastedIntoAWebEditorHasNoReceipt) {
  // The web field captured whole: the paste is confirmed by the field it must produce.
  const auto t = SystemInsertionTarget::make(*AXUIElement::adopt(fake_->element(web_)), 42, SelectionRange{5, 0},
                                             std::nullopt, Snapshot{"hello", 5, 0}, {}, EditorRoute::web);
  bool delivered = false;
  const auto result = insert_observed(t, " world", true, delivered);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_FALSE(result->has_value());
  EXPECT_TRUE(delivered);
  EXPECT_EQ(fake_->text(web_), "hello world");
  EXPECT_EQ(keys_->posted(), std::vector<std::int32_t>{42});
  EXPECT_TRUE(clipboard_is_original());
}

TEST_F(ObservedInsertionTest, ThePasteRouteOnItsOwnPastesEvenIntoANativeEditor) {
  // insert_observed would write this field directly; the paste route alone pastes into it.
  keys_->on_paste([this](std::int32_t) -> platform::PlatformResult<void> {
    auto data = board_->data(0, "UTF8_STRING", 1000ms);
    if (!data) return std::unexpected(data.error());
    fake_->type(native_, std::string(data->begin(), data->end()));
    return {};
  });
  const auto t = native();
  bool delivered = false;
  EXPECT_EQ(outcome(insert_pasted(t, " pad", false, delivered)), "ok");
  EXPECT_TRUE(delivered);
  EXPECT_EQ(fake_->text(native_), "note pad");
  EXPECT_EQ(keys_->posted(), std::vector<std::int32_t>{42});
  EXPECT_TRUE(clipboard_is_original());

  bool blank = false;
  EXPECT_EQ(outcome(insert_pasted(t, " \n", false, blank)), snapshot_messages::kEmptyText);
  EXPECT_FALSE(blank);
  EXPECT_EQ(keys_->posted().size(), 1u);
}

TEST_F(ObservedInsertionTest, RefusalsBeforeAnythingIsSentLeaveTheDeliveryFlagClear) {
  const struct {
    const char* name;
    std::function<void(ObservedInsertionTest&)> arrange;
    std::string text;
    ZuvError error;
  } cases[] = {
      {"blank text", [](auto&) {}, " \n\t ", ZuvError::invalid_input("cannot insert empty text")},
      {"focus gone before the route check", [](auto& t) { t.fake_->clear_focus(); }, "x",
       ZuvError::platform(std::string(editor_messages::kRouteUnverifiable))},
      {"another layout", [](auto& t) { t.layout_->layout = {"de", ""}; }, "x",
       ZuvError::platform(std::string(msg::kLayout))},
      {"a layout variant", [](auto& t) { t.layout_->layout = {"us", "dvorak"}; }, "x",
       ZuvError::platform(std::string(msg::kLayout))},
      {"no read-back attribute",
       [](auto& t) { t.fake_->set_parameterized_names(t.web_, {"AXBoundsForRange"}); }, "x",
       ZuvError::platform(std::string(msg::kCannotConfirm))},
      {"probe fails",
       [](auto& t) {
         t.fake_->fail(t.web_, FakeAccessibility::Call::ParameterizedRead, "AXStringForRange",
                       platform::kAxCannotComplete);
       },
       "x", ZuvError::platform(std::string(msg::kCannotConfirm))},
      {"no paste keystroke", [](auto& t) { t.keys_->fail_prepare(true); }, "x",
       ZuvError::platform(std::string(msg::kPasteUnprepared))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.arrange(*this);
    bool delivered = false;
    const auto result = insert_observed(web(), c.text, false, delivered);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(keys_->posted().empty());
    EXPECT_EQ(board_->calls(FakeClipboard::Call::Clear), 0u);
    EXPECT_TRUE(clipboard_is_original());
  }
  // Blank text is refused before any accessibility call.
  TearDown();
  SetUp();
  bool delivered = false;
  const auto t = web();
  const auto before = fake_->call_count();
  (void)insert_observed(t, "  ", false, delivered);
  EXPECT_EQ(fake_->call_count(), before);
}

TEST_F(ObservedInsertionTest, AFailedDirectWriteSetsTheDeliveryFlag) {
  const auto t = native();
  fake_->fail(native_, FakeAccessibility::Call::Write, "AXSelectedText", platform::kAxCannotComplete);
  bool delivered = false;
  EXPECT_EQ(outcome(insert_observed(t, "!", false, delivered)), snapshot_messages::kWriteFailed);
  EXPECT_TRUE(delivered);
  EXPECT_TRUE(keys_->posted().empty());
}

TEST_F(ObservedInsertionTest, ShiftHeldThroughoutRefusesAfterFortyChecksAndCapsLockNeverWaits) {
  mods_->set({.shift = true});
  bool delivered = false;
  EXPECT_EQ(outcome(insert_observed(web(), "x", false, delivered)), msg::kReleaseKeys);
  EXPECT_FALSE(delivered);
  EXPECT_EQ(mods_->reads(), 40u);
  EXPECT_EQ(pauses_, std::vector<std::chrono::nanoseconds>(39, 25ms));
  EXPECT_TRUE(keys_->posted().empty());
  EXPECT_EQ(board_->calls(FakeClipboard::Call::Clear), 0u);

  pauses_.clear();
  mods_->set({.caps_lock = true, .num_lock = true});
  EXPECT_EQ(outcome(insert_observed(web(), "x", false, delivered)), "ok");
  EXPECT_TRUE(pauses_.empty());
  EXPECT_EQ(fake_->text(web_), "hellox");

  // Shift released after three checks: the paste waits, then goes.
  pauses_.clear();
  const ModifierState shift{.shift = true};
  mods_->set({});
  mods_->script({shift, shift, shift});
  auto again = target(web_, {6, 0}, EditorRoute::web);
  EXPECT_EQ(outcome(insert_observed(again, "y", false, delivered)), "ok");
  EXPECT_EQ(pauses_.size(), 3u);
  EXPECT_EQ(fake_->text(web_), "helloxy");
}

TEST_F(ObservedInsertionTest, ChangesJustBeforeDispatchPostNothingAndGiveTheClipboardBack) {
  const ModifierState none{}, shift{.shift = true};
  struct Case {
    const char* name;
    std::function<void(ObservedInsertionTest&)> arrange;
    std::string message;
    bool restored;
  };
  const Case cases[] = {
      // Reads: the wait before the clipboard is touched, the first and the second re-check.
      {"modifier pressed at the last check", [&](auto& t) { t.mods_->script({none, none, shift}); },
       std::string(msg::kModifierPressed), true},
      {"modifier held at the first re-check", [&](auto& t) { t.mods_->script({none, shift}); },
       std::string(msg::kKeysStillHeld), true},
      // Layout reads: the preparation, then the two re-checks; the user copies during the
      // second re-check, after the first ownership check passed.
      {"user copies just before dispatch",
       [](auto& t) {
         t.layout_->on_read = [&t](std::size_t n) {
           if (n == 3) t.board_->copy({item({{"UTF8_STRING", "newer copy"}})});
         };
       },
       std::string(msg::kClipboardChangedBefore), false},
      {"layout switched at the second re-check",
       [](auto& t) {
         t.layout_->on_read = [&t](std::size_t n) {
           if (n == 3) t.layout_->layout = {"fr", ""};
         };
       },
       std::string(msg::kLayout), true},
      {"keystroke refused: the focus went to another process", [](auto& t) { t.keys_->set_focus_pid(7); },
       std::string(editor_messages::kFocusChanged), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.arrange(*this);
    bool delivered = false;
    EXPECT_EQ(outcome(insert_observed(web(), "x", false, delivered)), c.message);
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(keys_->posted().empty());
    EXPECT_EQ(fake_->text(web_), "hello");
    EXPECT_FALSE(PASTE_QUARANTINED.load());
    if (c.restored) {
      EXPECT_TRUE(clipboard_is_original());
    } else {
      // The user's newer copy wins and stays.
      EXPECT_EQ(board_->items(), std::vector<platform::ClipboardItemData>{item({{"UTF8_STRING", "newer copy"}})});
    }
  }
}

TEST_F(ObservedInsertionTest, CleanErrorKeepsPlatformMessagesOnly) {
  EXPECT_EQ(clean_error(ZuvError::platform("The focused text field changed.")), "The focused text field changed.");
  EXPECT_EQ(clean_error(ZuvError::io("disk full")), msg::kTargetUnverifiable);
  EXPECT_EQ(clean_error(ZuvError::invalid_input("bad")), msg::kTargetUnverifiable);
}

TEST_F(ObservedInsertionTest, TheLayoutGateAnswersFalseWithoutASourceOrInTime) {
  EXPECT_TRUE(standard_paste_layout());
  auto slow = std::make_shared<platform::FakeKeyboardLayoutSource>();
  slow->set_delay(300ms);
  platform::set_keyboard_layout_source(slow);
  EXPECT_FALSE(standard_paste_layout());
  slow->set_delay(5ms);
  EXPECT_TRUE(standard_paste_layout());
  slow->fail(true);
  EXPECT_FALSE(standard_paste_layout());
}

// --- pastes that went out unconfirmed: each in a child process ----------------------------------

TEST_F(ObservedInsertionTest, UnconfirmedPastesPauseAutomaticPasteButNotDirectWrites) {
  const struct {
    const char* name;
    std::function<void(ObservedInsertionTest&)> arrange;
    std::string shown;  // what the field shows afterwards
  } cases[] = {
      {"the target ignores the keystroke", [](auto& t) { t.keys_->on_paste([](std::int32_t) { return platform::PlatformResult<void>{}; }); },
       "hello"},
      {"the target leaves the text selected", [](auto& t) { t.leave_selected_ = true; }, "hello world"},
      {"the target capitalises", [](auto& t) {
         t.transform_ = [](const std::string&) { return std::string(" World"); };
       },
       "hello World"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_IN_CHILD(([&]() -> std::string {
      c.arrange(*this);
      std::string problems;
      bool delivered = false;
      const auto first = insert_observed(web(), " world", false, delivered);
      problems += check(outcome(first) == joined(msg::kInsertionUnconfirmed, paste_clipboard::kQueuedPasteUnconfirmed),
                        "first: " + outcome(first));
      problems += check(delivered, "delivery flag not set");
      problems += check(pauses_ == std::vector<std::chrono::nanoseconds>(39, 25ms), "not 40 read-backs");
      problems += check(fake_->text(web_) == c.shown, "field: " + fake_->text(web_));
      // The dictated text stays on the clipboard: the target may still read it.
      problems += check(!clipboard_is_original(), "clipboard restored after an unconfirmed dispatch");
      problems += check(PASTE_QUARANTINED.load(), "not quarantined");

      bool again = false;
      // The same field, captured afresh where its caret or selection now is.
      const auto now = fake_->selection(web_);
      const auto second = insert_observed(target(web_, {now.location, now.length}, EditorRoute::web), "x", false, again);
      problems += check(outcome(second) == msg::kPaused, "second: " + outcome(second));
      problems += check(!again, "second delivery flag");
      problems += check(keys_->posted().size() == 1, "a second keystroke");

      bool direct = false;
      const auto written = insert_observed(native(), "!", false, direct);
      problems += check(outcome(written) == "ok", "direct: " + outcome(written));
      problems += check(fake_->text(native_) == "note!", "direct text");
      return problems;
    }));
  }
}

}  // namespace
}  // namespace zuv
