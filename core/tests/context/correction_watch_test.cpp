// The observation provider on the fake accessibility tree, and the watch session on windows
// made by hand.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zuv/accessibility/ax_ui_element.hpp"
#include "zuv/context/correction_observer.hpp"
#include "zuv/context/correction_session.hpp"
#include "zuv/insertion/insertion_target.hpp"
#include "zuv/platform/fake_accessibility.hpp"

namespace zuv {
namespace {

using platform::FakeAccessibility;
using Call = FakeAccessibility::Call;
using Id = FakeAccessibility::ElementId;
using Kind = CorrectionWatchOutcome::Kind;

// Characters that tell their own position apart: "0123456789" repeated with a letter per block.
std::string field_text(std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text.push_back(static_cast<char>(i % 10 == 0 ? 'a' + (i / 10) % 26 : '0' + i % 10));
  }
  return text;
}

// A read that succeeded without a window.
bool no_window(const Result<std::optional<BoundedTextWindow>>& read) { return read && !*read; }

class CorrectionObserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = std::make_shared<FakeAccessibility>();
    platform::set_accessibility_backend(fake_);
    app_ = fake_->add_application(42, "Notes");
    window_ = fake_->add_element(app_, "AXWindow");
  }
  void TearDown() override { platform::set_accessibility_backend(nullptr); }

  Id field(const std::string& text, platform::AxRange selection, const std::string& role = "AXTextField") {
    const Id id = fake_->add_text_field(window_, text, selection, role);
    fake_->focus(id);
    return id;
  }
  AXUIElement element(Id id) { return *AXUIElement::adopt(fake_->element(id)); }
  SystemInsertionTarget target(Id id) {
    RouteDiagnostic diagnostic;
    diagnostic.initial = diagnostic.capture = {std::nullopt, EditorRoute::native, 1};
    const platform::AxRange selection = fake_->selection(id);
    return SystemInsertionTarget::make(element(id), 42, SelectionRange{selection.location, selection.length}, std::nullopt, std::nullopt, {},
                                       EditorRoute::native, diagnostic);
  }
  std::optional<BoundedTextWindow> read(Id id, std::size_t probe) {
    auto window = macos_correction_window(element(id), probe);
    EXPECT_TRUE(window) << window.error().message;
    if (!window) return std::nullopt;
    return *window;
  }

  std::shared_ptr<FakeAccessibility> fake_;
  Id app_ = 0, window_ = 0;
};

TEST_F(CorrectionObserverTest, WindowsOfALongFieldAreBoundedAroundTheCaret) {
  const std::string text = field_text(10000);
  struct Case {
    const char* name;
    std::int64_t caret;
    std::size_t probe;
    bool total_known;
    std::size_t start, length, window_caret;
  };
  const std::vector<Case> cases = {
      {"centred on the caret", 5000, 2048, true, 3976, 2048, 1024},
      {"the end limited by the total", 10000, 2048, true, 8976, 1024, 1024},
      {"the start limited by 0", 100, 436, true, 0, 436, 100},
      {"no total: the probe before the caret", 5000, 2048, false, 2952, 2048, 2048},
      {"no total near the start", 300, 2048, false, 0, 300, 300},
  };
  for (const Case& c : cases) {
    const Id f = field(text, {c.caret, 0});
    if (!c.total_known) fake_->fail(f, Call::Read, "AXNumberOfCharacters", platform::kAxFailure);
    const auto w = read(f, c.probe);
    ASSERT_TRUE(w) << c.name;
    EXPECT_EQ(w->text(), text.substr(c.start, c.length)) << c.name;
    EXPECT_EQ(w->caret(), c.window_caret) << c.name;
  }
  // The caret is the end of the selection.
  const Id selected = field(text, {5000, 24});
  const auto w = read(selected, 100);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->text(), text.substr(4974, 100));
  EXPECT_EQ(w->caret(), 50u);
}

TEST_F(CorrectionObserverTest, FieldsThatGiveNoWindow) {
  struct Case {
    const char* name;
    std::function<Id()> make;
  };
  const std::vector<Case> cases = {
      {"a secure field",
       [&] {
         const Id f = field("secret", {6, 0});
         fake_->set_string(f, "AXSubrole", "AXSecureTextField");
         return f;
       }},
      {"a button", [&] { const Id b = fake_->add_element(window_, "AXButton"); fake_->focus(b); return b; }},
      {"a web area", [&] { const Id w = fake_->add_element(window_, "AXWebArea"); fake_->focus(w); return w; }},
      {"an empty field", [&] { return field("", {0, 0}); }},
      {"an unreadable selection",
       [&] {
         const Id f = field("hello", {5, 0});
         fake_->fail(f, Call::Read, "AXSelectedTextRange", platform::kAxFailure);
         return f;
       }},
      {"a caret beyond the total",
       [&] {
         const Id f = field("hello", {5, 0});
         fake_->set_attribute_value(f, "AXSelectedTextRange", platform::ax_value_create_range(9, 0));
         return f;
       }},
      {"a caret inside an emoji",
       [&] {
         const Id f = field("ab😀cd", {2, 0});
         fake_->set_attribute_value(f, "AXSelectedTextRange", platform::ax_value_create_range(3, 0));
         return f;
       }},
      {"an unreadable range",
       [&] {
         const Id f = field("hello", {5, 0});
         fake_->fail(f, Call::ParameterizedRead, "AXStringForRange", platform::kAxCannotComplete);
         return f;
       }},
  };
  for (const Case& c : cases) {
    const Id id = c.make();
    EXPECT_EQ(read(id, 2048), std::nullopt) << c.name;
  }
  // Text areas and combo boxes are read like text fields.
  for (const char* role : {"AXTextArea", "AXComboBox"}) {
    EXPECT_TRUE(read(field("hello", {5, 0}, role), 2048)) << role;
  }
}

TEST(Utf16ToCharIndexTest, Table) {
  struct Case {
    std::size_t offset;
    std::optional<std::size_t> index;
  };
  const std::string text = "ab😀cd";
  for (const Case& c : std::vector<Case>{{0, 0}, {2, 2}, {3, std::nullopt}, {4, 3}, {6, 5}, {7, std::nullopt}}) {
    EXPECT_EQ(utf16_to_char_index(text, c.offset), c.index) << c.offset;
  }
  EXPECT_EQ(utf16_to_char_index("", 0), 0u);
}

TEST_F(CorrectionObserverTest, ProviderReadsNothingWithoutAskingWhenItMayNot) {
  const Id f = field("hello there", {11, 0});
  const auto enabled = SystemCorrectionObservationProvider::new_for_target(target(f), true);
  const auto disabled = SystemCorrectionObservationProvider::new_for_target(target(f), false);
  const std::size_t before = fake_->call_count();
  EXPECT_TRUE(no_window(enabled.current_window(0)));
  EXPECT_TRUE(no_window(disabled.current_window(2048)));
  EXPECT_EQ(fake_->call_count(), before);

  auto read = enabled.current_window(4096);  // limited to 2048
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->text(), "hello there");
  EXPECT_EQ((*read)->caret(), 11u);

  // Without a target, whatever field has the focus.
  const Id other = field("other field", {5, 0});
  auto focused = SystemCorrectionObservationProvider::new_for_target(std::nullopt, true).current_window(2048);
  ASSERT_TRUE(focused && *focused);
  EXPECT_EQ((*focused)->text(), "other field");
  (void)other;
}

TEST_F(CorrectionObserverTest, FocusLeavingInvalidatesEveryCopyForGood) {
  const Id f = field("hello there", {11, 0});
  const Id other = fake_->add_text_field(window_, "elsewhere", {0, 0});
  const auto provider = SystemCorrectionObservationProvider::new_for_target(target(f), true);
  const auto copy = provider;
  fake_->focus(other);
  EXPECT_TRUE(no_window(provider.current_window(2048)));
  EXPECT_TRUE(provider.is_invalidated());
  EXPECT_TRUE(copy.is_invalidated());
  fake_->focus(f);
  const std::size_t before = fake_->call_count();
  EXPECT_TRUE(no_window(copy.current_window(2048)));
  EXPECT_EQ(fake_->call_count(), before) << "an invalidated provider asks nothing";
}

TEST_F(CorrectionObserverTest, FocusMovingDuringTheReadDiscardsIt) {
  const Id f = field("hello there", {11, 0});
  const Id other = fake_->add_text_field(window_, "elsewhere", {0, 0});
  const auto probe = SystemCorrectionObservationProvider::new_for_target(target(f), true);
  // Where the field's text is read among the calls of one read.
  const std::size_t before = fake_->call_count();
  ASSERT_TRUE(probe.current_window(2048).value());
  const auto calls = fake_->calls();
  std::size_t text_read = 0;
  for (std::size_t i = before; i < calls.size(); ++i) {
    if (calls[i].call == Call::ParameterizedRead) text_read = i - before;
  }
  ASSERT_GT(text_read, 0u);

  const auto provider = SystemCorrectionObservationProvider::new_for_target(target(f), true);
  fake_->before_call(text_read + 2, [other](FakeAccessibility& ax) { ax.focus(other); });
  EXPECT_TRUE(no_window(provider.current_window(2048)));
  EXPECT_TRUE(provider.is_invalidated());
  fake_->focus(f);
  EXPECT_TRUE(no_window(provider.current_window(2048))) << "invalidated for good";
}

// --- the watch session ---

BoundedTextWindow window(const std::string& text, std::size_t caret) { return *BoundedTextWindow::make(text, caret); }

CorrectionWatchSession armed(std::optional<std::string_view> app = "com.example.notes") {
  auto session = CorrectionWatchSession::arm("teh cat", app, true, 1000, window("I said teh cat today", 14));
  EXPECT_TRUE(session && *session);
  return **session;
}

TEST(CorrectionWatchSessionTest, ArmingAndProbeSizes) {
  EXPECT_FALSE(*CorrectionWatchSession::arm("absent", std::nullopt, true, 1000, window("hello", 5)));
  auto error = CorrectionWatchSession::arm(" ", std::nullopt, true, 1000, window("hello", 5));
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().message, "post-insertion correction receipt requires non-empty text");

  struct Case {
    std::size_t chars;
    std::size_t probe;
  };
  for (const Case& c : std::vector<Case>{{10, 436}, {816, 2048}, {815, 2046}, {900, 2048}}) {
    const std::string text(c.chars, 'x');
    auto session = CorrectionWatchSession::arm(text, std::nullopt, false, 1, window(text, c.chars));
    ASSERT_TRUE(session && *session);
    EXPECT_EQ((*session)->suggested_probe_chars(), c.probe) << c.chars;
  }
}

TEST(CorrectionWatchSessionTest, ThreeEqualReadsLearnAndChangesRestartTheCount) {
  const auto edited = window("I said the cat today", 14);
  const auto other_edit = window("I said teh cats today", 15);
  const auto lost = window("I saidteh cat today", 13);
  struct Step {
    const BoundedTextWindow* read;
    Kind outcome;
    std::uint8_t stable;
  };
  const std::vector<Step> steps = {
      {&edited, Kind::Pending, 1},     {&edited, Kind::Pending, 2},  {&other_edit, Kind::Pending, 1},
      {&lost, Kind::Pending, 0},       {&edited, Kind::Pending, 1},  {&edited, Kind::Pending, 2},
      {&edited, Kind::Learned, 3},
  };
  auto session = armed();
  std::uint64_t now = 1000;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    now += 250;
    const auto outcome = session.observe("com.example.notes", now, *steps[i].read);
    EXPECT_EQ(outcome.kind, steps[i].outcome) << "read " << i;
    EXPECT_EQ(session.stable_reads(), steps[i].stable) << "read " << i;
    if (outcome.kind == Kind::Learned) {
      EXPECT_EQ(outcome.learning, (CorrectionLearning{CorrectionLearning::Spelling{"teh", "the"}}));
    }
  }
}

TEST(CorrectionWatchSessionTest, AStableEditThatTeachesNothingEnds) {
  auto armed = CorrectionWatchSession::arm("send the report", std::nullopt, true, 1000,
                                           window("Then send the report today", 20));
  ASSERT_TRUE(armed && *armed);
  auto session = std::move(**armed);
  const auto appended = window("Then send the report now today", 24);  // a word only added
  EXPECT_EQ(session.observe(std::nullopt, 1100, appended).kind, Kind::Pending);
  EXPECT_EQ(session.observe(std::nullopt, 1200, appended).kind, Kind::Pending);
  EXPECT_EQ(session.last_candidate(), "send the report now");
  EXPECT_EQ(session.observe(std::nullopt, 1300, appended), CorrectionWatchOutcome::ended());
}

TEST(CorrectionWatchSessionTest, TimeAndApplicationEndTheWatch) {
  const auto edited = window("I said the cat today", 14);
  struct Case {
    const char* name;
    std::optional<std::string_view> receipt_app;
    std::optional<std::string_view> focused;
    std::uint64_t now;
    Kind outcome;
  };
  const std::vector<Case> cases = {
      {"at the insertion", "com.example.notes", "com.example.notes", 1000, Kind::Pending},
      {"12,000 ms later", "com.example.notes", "com.example.notes", 13000, Kind::Pending},
      {"12,001 ms later", "com.example.notes", "com.example.notes", 13001, Kind::Ended},
      {"before the insertion", "com.example.notes", "com.example.notes", 999, Kind::Ended},
      {"another application", "com.example.notes", "com.example.mail", 2000, Kind::Ended},
      {"no application in front", "com.example.notes", std::nullopt, 2000, Kind::Ended},
      {"a receipt without an application", std::nullopt, "com.example.mail", 2000, Kind::Pending},
  };
  for (const Case& c : cases) {
    auto session = armed(c.receipt_app);
    EXPECT_EQ(session.observe(c.focused, c.now, edited).kind, c.outcome) << c.name;
  }
}

}  // namespace
}  // namespace zuv
