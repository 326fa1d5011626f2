// The correction watch armed after a delivery, on the fake accessibility tree with a scripted
// user and a clock of the test's own: each sleep of the watch moves the clock and lets the user
// act, and the watch's thread runs inline so every run is deterministic.
#include "zuv/app/dictation/correction_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zuv/platform/fake_accessibility.hpp"

namespace zuv::app {
namespace {

using namespace std::chrono_literals;
using platform::FakeAccessibility;
using Call = FakeAccessibility::Call;
using Id = FakeAccessibility::ElementId;

class ScriptedFocusedApplication final : public FocusedApplicationProvider {
 public:
  Result<FocusedApplication> focused_application() const override {
    if (!bundle_id) return std::unexpected(ZuvError::platform("macOS focused-application query failed"));
    return FocusedApplication{bundle_id, "Notes", std::nullopt};
  }
  std::optional<std::string> bundle_id = "com.example.notes";
};

class CorrectionWatchTest : public ::testing::Test {
 public:  // the case tables reach the fixture through a reference
  void SetUp() override {
    fake_ = std::make_shared<FakeAccessibility>();
    platform::set_accessibility_backend(fake_);
    const Id app = fake_->add_application(42, "Notes");
    const Id window = fake_->add_element(app, "AXWindow");
    // The dictation "teh cat" has just been inserted after "I said ".
    field_ = fake_->add_text_field(window, "I said teh cat today", {14, 0});
    other_ = fake_->add_text_field(window, "another field", {0, 0});
    fake_->focus(field_);

    hooks_.now_ms = [this] { return now_; };
    hooks_.sleep = [this](std::chrono::milliseconds duration) {
      sleeps_.push_back(duration);
      now_ += static_cast<std::uint64_t>(duration.count());
      if (auto it = on_sleep_.find(sleeps_.size()); it != on_sleep_.end()) it->second();
    };
    hooks_.focused_application = &focused_;
    hooks_.start_thread = [this](std::function<void()> body) {
      ++threads_;
      if (!threads_start_) return false;
      body();
      return true;
    };
  }
  void TearDown() override { platform::set_accessibility_backend(nullptr); }

  SystemInsertionTarget target() {
    RouteDiagnostic diagnostic;
    diagnostic.initial = diagnostic.capture = {std::nullopt, EditorRoute::native, 1};
    return SystemInsertionTarget::make(*AXUIElement::adopt(fake_->element(field_)), 42, SelectionRange{14, 0},
                                       std::nullopt, std::nullopt, {}, EditorRoute::native, diagnostic);
  }

  bool arm(std::optional<std::string> bundle_id = "com.example.notes") {
    return arm_desktop_correction_watch_with(hooks_, "teh cat", target(), std::move(bundle_id), true, ticket_,
                                             [this](const ClassifiedCorrection& learning) {
                                               learned_.push_back(learning);
                                             });
  }
  void lapse_ticket() { generation_->store(false); }
  void user_fixes_the_word() { fake_->set_text(field_, "I said the cat today", {14, 0}); }

  std::vector<std::chrono::milliseconds> sleeps_of(std::vector<int> ms) {
    std::vector<std::chrono::milliseconds> out;
    for (int m : ms) out.emplace_back(m);
    return out;
  }

  std::shared_ptr<FakeAccessibility> fake_;
  Id field_ = 0, other_ = 0;
  std::shared_ptr<std::atomic<bool>> generation_ = std::make_shared<std::atomic<bool>>(true);
  LearningTicket ticket_{generation_, "account"};
  ScriptedFocusedApplication focused_;
  CorrectionWatchHooks hooks_;
  std::uint64_t now_ = 1'700'000'000'000;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::map<std::size_t, std::function<void()>> on_sleep_;  // by the sleep's number, from 1
  bool threads_start_ = true;
  int threads_ = 0;
  std::vector<ClassifiedCorrection> learned_;
};

TEST_F(CorrectionWatchTest, ASettledCorrectionIsHandedOverOnce) {
  on_sleep_[1] = [&] { user_fixes_the_word(); };
  EXPECT_TRUE(arm());
  EXPECT_EQ(threads_, 1);
  // Polls 1 to 3 read the same edit; the third hands it over and the watch ends.
  EXPECT_EQ(sleeps_, sleeps_of({250, 250, 250}));
  ASSERT_EQ(learned_.size(), 1u);
  EXPECT_EQ(learned_[0], (ClassifiedCorrection{CorrectionLearning::Spelling{"teh", "the"}}));
}

TEST_F(CorrectionWatchTest, ArmingTriesThreeTimesFortyMillisecondsApart) {
  // The first two reads find no window, the third does.
  fake_->fail(field_, Call::ParameterizedRead, "AXStringForRange", platform::kAxCannotComplete, 2);
  on_sleep_[3] = [&] { lapse_ticket(); };  // ends the watch at its first poll
  EXPECT_TRUE(arm());
  EXPECT_EQ(threads_, 1);
  EXPECT_EQ(sleeps_, sleeps_of({40, 40, 250}));
  EXPECT_TRUE(learned_.empty());
}

TEST_F(CorrectionWatchTest, ArmingGivesUp) {
  struct Case {
    const char* name;
    std::function<void(CorrectionWatchTest&)> setup;
    std::vector<int> sleeps;
  };
  const std::vector<Case> cases = {
      {"three reads without a window",
       [](CorrectionWatchTest& t) {
         t.fake_->fail(t.field_, Call::ParameterizedRead, "AXStringForRange", platform::kAxCannotComplete);
       },
       {40, 40}},
      {"the inserted text is not in the field",
       [](CorrectionWatchTest& t) { t.fake_->set_text(t.field_, "I said nothing", {14, 0}); }, {40, 40}},
      {"the ticket lapses between reads",
       [](CorrectionWatchTest& t) {
         t.fake_->fail(t.field_, Call::ParameterizedRead, "AXStringForRange", platform::kAxCannotComplete);
         t.on_sleep_[1] = [&t] { t.lapse_ticket(); };
       },
       {40}},
      {"the field loses the focus between reads",
       [](CorrectionWatchTest& t) {
         t.fake_->fail(t.field_, Call::ParameterizedRead, "AXStringForRange", platform::kAxCannotComplete);
         t.on_sleep_[1] = [&t] { t.fake_->focus(t.other_); };
       },
       {40}},
      {"the field lost the focus before arming", [](CorrectionWatchTest& t) { t.fake_->focus(t.other_); }, {}},
      {"learning is not active", [](CorrectionWatchTest& t) { t.lapse_ticket(); }, {}},
  };
  for (const Case& c : cases) {
    SetUp();
    c.setup(*this);
    EXPECT_FALSE(arm()) << c.name;
    EXPECT_EQ(threads_, 0) << c.name;
    EXPECT_EQ(sleeps_, sleeps_of(c.sleeps)) << c.name;
    TearDown();
    sleeps_.clear();
    on_sleep_.clear();
    generation_ = std::make_shared<std::atomic<bool>>(true);
    ticket_ = LearningTicket(generation_, "account");
  }
}

TEST_F(CorrectionWatchTest, WithoutAThreadTheWatchIsSkipped) {
  threads_start_ = false;
  on_sleep_[1] = [&] { user_fixes_the_word(); };
  EXPECT_FALSE(arm());
  EXPECT_EQ(threads_, 1);
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_TRUE(learned_.empty());
}

TEST_F(CorrectionWatchTest, PollingStopsWithoutAHandOver) {
  // The user fixes the word at once; each case stops the watch before the third equal read.
  struct Case {
    const char* name;
    std::function<void(CorrectionWatchTest&)> at_second_poll;
    std::size_t polls;
  };
  const std::vector<Case> cases = {
      {"the ticket lapses (learning turned off, signed out)", [](CorrectionWatchTest& t) { t.lapse_ticket(); }, 2},
      {"the field loses the focus", [](CorrectionWatchTest& t) { t.fake_->focus(t.other_); }, 2},
      {"another application comes to the front",
       [](CorrectionWatchTest& t) { t.focused_.bundle_id = "com.example.mail"; }, 2},
      {"the front application cannot be read", [](CorrectionWatchTest& t) { t.focused_.bundle_id.reset(); }, 2},
      {"the field cannot be read: the next poll tries again",
       [](CorrectionWatchTest& t) {
         t.fake_->fail(t.field_, Call::ParameterizedRead, "AXStringForRange", platform::kAxCannotComplete, 1);
       },
       4},
  };
  for (const Case& c : cases) {
    SetUp();
    on_sleep_[1] = [&] { user_fixes_the_word(); };
    on_sleep_[2] = [&] { c.at_second_poll(*this); };
    EXPECT_TRUE(arm()) << c.name;
    EXPECT_EQ(sleeps_.size(), c.polls) << c.name;
    if (c.polls == 4) {
      EXPECT_EQ(learned_.size(), 1u) << c.name;
    } else {
      EXPECT_TRUE(learned_.empty()) << c.name;
    }
    TearDown();
    sleeps_.clear();
    on_sleep_.clear();
    learned_.clear();
    focused_.bundle_id = "com.example.notes";
    generation_ = std::make_shared<std::atomic<bool>>(true);
    ticket_ = LearningTicket(generation_, "account");
  }
}

TEST_F(CorrectionWatchTest, TheWatchEndsTwelveSecondsAfterTheInsertion) {
  // Nothing is ever corrected: the poll at 12,000 ms still looks, the one at 12,250 ms stops.
  EXPECT_TRUE(arm());
  EXPECT_EQ(sleeps_.size(), 49u);
  EXPECT_TRUE(learned_.empty());

  // A correction that settles only after the end is not handed over.
  SetUp();
  sleeps_.clear();
  on_sleep_[47] = [&] { user_fixes_the_word(); };  // polls 47 and 48 see it, 49 is too late
  EXPECT_TRUE(arm());
  EXPECT_EQ(sleeps_.size(), 49u);
  EXPECT_TRUE(learned_.empty());
}

TEST_F(CorrectionWatchTest, ARunWithoutAnApplicationIdentifierIgnoresTheFrontApplication) {
  on_sleep_[1] = [&] {
    user_fixes_the_word();
    focused_.bundle_id = "com.example.mail";
  };
  EXPECT_TRUE(arm(std::nullopt));
  EXPECT_EQ(learned_.size(), 1u);
}

}  // namespace
}  // namespace zuv::app
