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
#include "zuv/platform/fake_accessibility.hpp"

namespace zuv {
namespace {

using namespace std::chrono_literals;
using platform::FakeAccessibility;
using Call = FakeAccessibility::Call;
using Id = FakeAccessibility::ElementId;
using Behaviour = FakeAccessibility::WriteBehaviour;
namespace msg = snapshot_messages;

class DirectInsertionTest : public ::testing::Test {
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
    app_ = fake_->add_application(42, "Notes");
    window_ = fake_->add_element(app_, "AXWindow");
    field_ = fake_->add_text_field(window_, "hello", {5, 0});
    fake_->focus(field_);
  }
  void TearDown() override {
    set_route_pause({});
    set_route_clock({});
    platform::set_accessibility_backend(nullptr);
  }

  SystemInsertionTarget target(std::optional<SelectionRange> selection = SelectionRange{5, 0}) {
    return SystemInsertionTarget::make(*AXUIElement::adopt(fake_->element(field_)), 42, selection,
                                       std::nullopt, std::nullopt, {}, EditorRoute::native);
  }

  std::size_t read_backs() const {
    std::size_t n = 0;
    for (const auto& call : fake_->calls()) n += call.call == Call::ParameterizedRead;
    return n;
  }

  static std::string outcome(const Result<void>& result) {
    return result ? std::string("ok") : result.error().message;
  }

  std::shared_ptr<FakeAccessibility> fake_;
  Id app_ = 0, window_ = 0, field_ = 0;
  std::vector<std::chrono::nanoseconds> pauses_;
};

TEST_F(DirectInsertionTest, TheTextLandsAtTheCaretAndIsReadBack) {
  const auto t = target();
  EXPECT_EQ(outcome(t.insert(" w\xF0\x9F\x98\x80rld")), "ok");
  EXPECT_EQ(fake_->text(field_), "hello w\xF0\x9F\x98\x80rld");
  EXPECT_EQ(read_backs(), 1u);
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(DirectInsertionTest, AnApplicationThatAppliesTheWriteLaterIsWaitedFor) {
  fake_->set_write_behaviour(field_, Behaviour{Behaviour::Kind::ApplyLater, 100ms, {}});
  EXPECT_EQ(outcome(target().insert(" world")), "ok");
  EXPECT_EQ(fake_->text(field_), "hello world");
  EXPECT_EQ(pauses_.size(), 4u);  // 0, 30, 60, 90 ms: still missing; at 120 ms it is there
}

TEST_F(DirectInsertionTest, AReadBackThatNeverMatchesIsUnconfirmed) {
  for (const auto kind : {Behaviour::Kind::Ignore, Behaviour::Kind::Transform}) {
    SetUp();
    // Ignored, or rewritten as an application that capitalises would.
    fake_->set_write_behaviour(field_, Behaviour{kind, 0ms, [](const std::string& t) {
                                                   std::string out = t;
                                                   for (char& c : out) c = static_cast<char>(std::toupper(c));
                                                   return out;
                                                 }});
    auto result = target().insert(" world");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ZuvError::platform(std::string(msg::kDeliveryUnconfirmed)));
    EXPECT_EQ(read_backs(), 10u);
    EXPECT_EQ(pauses_, std::vector<std::chrono::nanoseconds>(9, 30ms));
    TearDown();
  }
}

TEST_F(DirectInsertionTest, RefusalsBeforeTheWriteWriteNothing) {
  struct Case {
    const char* name;
    std::function<void()> shape;
    ZuvError expected;
  };
  const std::vector<Case> cases = {
      {"the caret moved", [&] { fake_->set_text(field_, "hello", {4, 0}); },
       ZuvError::platform(std::string(msg::kCaretMoved))},
      {"an unreadable caret",
       [&] { fake_->fail(field_, Call::Read, "AXSelectedTextRange", platform::kAxCannotComplete); },
       ZuvError::platform(std::string(msg::kCaretMoved))},
      {"the focus moved", [&] { fake_->focus(window_); },
       ZuvError::platform(std::string(editor_messages::kFocusChanged))},
      {"AXSelectedText not settable",
       [&] { fake_->set_settable(field_, "AXSelectedText", false); },
       ZuvError::platform(std::string(msg::kNotInsertable))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const auto t = target();
    c.shape();
    EXPECT_EQ(t.insert(" world"), std::unexpected(c.expected));
    EXPECT_EQ(fake_->text(field_), "hello");
    TearDown();
  }
  // Blank text is refused before any accessibility call.
  SetUp();
  const auto before = fake_->call_count();
  EXPECT_EQ(target().insert(" \n\t"),
            std::unexpected(ZuvError::invalid_input(std::string(msg::kEmptyText))));
  EXPECT_EQ(fake_->call_count(), before);
}

TEST_F(DirectInsertionTest, AFailedWriteIsReported) {
  fake_->fail(field_, Call::Write, "AXSelectedText", platform::kAxCannotComplete);
  EXPECT_EQ(outcome(target().insert(" world")), msg::kWriteFailed);
}

TEST_F(DirectInsertionTest, WithoutAReadableCaretOrReadBackTheWriteCountsAsDone) {
  // Captured without a caret, and the caret cannot be read now: no caret check, no read-back.
  fake_->fail(field_, Call::Read, "AXSelectedTextRange", platform::kAxCannotComplete);
  fake_->set_write_behaviour(field_, Behaviour{Behaviour::Kind::Ignore, 0ms, {}});
  EXPECT_EQ(outcome(target(std::nullopt).insert(" world")), "ok");
  EXPECT_EQ(read_backs(), 0u);

  // A field that offers no AXStringForRange.
  SetUp();
  fake_->set_parameterized_names(field_, {});
  EXPECT_EQ(outcome(target().insert(" world")), "ok");
  EXPECT_EQ(fake_->text(field_), "hello world");
  EXPECT_EQ(read_backs(), 0u);
}

TEST_F(DirectInsertionTest, TheInjectorInsertsIntoWhateverIsFocusedNow) {
  SystemTextInjector injector;
  EXPECT_EQ(outcome(injector.insert("again")), "ok");
  EXPECT_EQ(fake_->text(field_), "helloagain");

  EXPECT_EQ(injector.insert("  "),
            std::unexpected(ZuvError::invalid_input(std::string(msg::kEmptyText))));

  // A surface of our own window: there is no field of another application to insert into.
  const Id own = fake_->add_element(fake_->add_application(own_process_id(), "Zuv"), "AXWindow");
  fake_->focus(fake_->add_element(own, "AXButton"));
  EXPECT_EQ(outcome(injector.insert("again")), editor_messages::kOwnField);

  // A password field refuses at the capture.
  const Id password = fake_->add_text_field(window_, "", {0, 0});
  fake_->set_string(password, "AXSubrole", "AXSecureTextField");
  fake_->focus(password);
  EXPECT_EQ(outcome(injector.insert("again")), editor_messages::kSecureField);
  EXPECT_EQ(fake_->text(password), "");
}

}  // namespace
}  // namespace zuv
