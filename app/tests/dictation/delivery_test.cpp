#include "zuv/app/dictation/delivery.hpp"

#include <gtest/gtest.h>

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

#include "notes_field_fixtures.hpp"

namespace zuv::app {
namespace {

using platform::FakeAccessibility;
using Kind = DictationDestination::Kind;
using Id = FakeAccessibility::ElementId;
using Captured = Result<std::optional<SystemInsertionTarget>>;

// A native text field of process 42 showing "note" with the caret at the end, and a dictation
// whose capture is running (the only phase in which its text may be committed).
class DeliveryTest : public ::testing::Test, public fixtures::NotesField {
public:
  void SetUp() override {
    install_notes_field();
    control_ = std::make_unique<DictationControl>();
    (void)control_->enter_capture([] { return true; });
  }
  void TearDown() override {
    remove_platform_fakes();
  }

  SystemInsertionTarget target() {
    return SystemInsertionTarget::make(*AXUIElement::adopt(ax_->element(field_)), 42, SelectionRange{4, 0},
                                       std::nullopt, std::nullopt, {}, EditorRoute::native);
  }

  std::unique_ptr<DictationControl> control_;
};

DictationOutcome::Recovery recovery(std::string message) {
  DictationOutcome::Recovery r;
  r.text = "see you at noon";
  r.application = "Notes";
  r.message = std::move(message);
  r.duration_seconds = 3;
  return r;
}

TEST_F(DeliveryTest, EveryBranchOfTheDelivery) {
  const std::string focus_lost = "No text field was focused when dictation started. Your words are kept here to copy.";
  const struct {
    const char* name;
    Kind kind;
    std::string text;
    std::function<Captured(DeliveryTest&)> captured;
    std::function<void(DeliveryTest&, CommitContext&)> arrange;
    std::variant<DictationOutcome, ZuvError> expected;
    std::string field;  // the field's text afterwards
  } cases[] = {
      {"the draft", Kind::InApp, "see you at noon", nullptr, nullptr,
       DictationOutcome{DictationOutcome::InAppResult{"see you at noon", 3}}, "note"},
      {"the onboarding test", Kind::Test, "see you at noon", nullptr, nullptr,
       DictationOutcome{DictationOutcome::TestResult{"see you at noon"}}, "note"},
      {"blank text for the draft", Kind::InApp, " \n", nullptr, nullptr, ZuvError::state("no speech detected"), "note"},
      {"blank text for the test", Kind::Test, "\t", nullptr, nullptr, ZuvError::state("no speech detected"), "note"},
      {"blank text for another application", Kind::Normal, "  ", [](DeliveryTest& t) { return Captured(t.target()); },
       nullptr, ZuvError::state("no speech detected"), "note"},
      {"confirmed insertion", Kind::Normal, "see you at noon", [](DeliveryTest& t) { return Captured(t.target()); },
       nullptr, DictationOutcome{DictationOutcome::Delivered{"see you at noon", "Notes", 3}}, "notesee you at noon"},
      {"capture failed with a message", Kind::Normal, "see you at noon",
       [&](DeliveryTest&) { return Captured(fail(ZuvError::platform(focus_lost))); }, nullptr,
       DictationOutcome{recovery(focus_lost)}, "note"},
      {"capture failed without one", Kind::Normal, "see you at noon",
       [](DeliveryTest&) { return Captured(fail(ZuvError::state("accessibility lock was poisoned"))); }, nullptr,
       DictationOutcome{recovery(std::string(kInsertionUnconfirmedMessage))}, "note"},
      {"no target", Kind::Normal, "see you at noon", [](DeliveryTest&) { return Captured(std::nullopt); }, nullptr,
       DictationOutcome{recovery(std::string(kNoTargetCapturedMessage))}, "note"},
      {"target changed while cleaning up", Kind::Normal, "see you at noon",
       [](DeliveryTest& t) { return Captured(t.target()); },
       [](DeliveryTest&, CommitContext& commit) { commit.target_changed = true; },
       DictationOutcome{recovery(std::string(kTargetChangedWhileCleaningMessage))}, "note"},
      {"the write is refused", Kind::Normal, "see you at noon",
       [](DeliveryTest& t) {
         t.ax_->fail(t.field_, FakeAccessibility::Call::Write, "AXSelectedText", platform::kAxCannotComplete);
         return Captured(t.target());
       },
       nullptr, DictationOutcome{recovery(std::string(snapshot_messages::kWriteFailed))}, "note"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const Captured captured = c.captured ? c.captured(*this) : Captured(std::nullopt);
    std::optional<cloud_cleanup_flow::RequestContext> cleanup;
    std::optional<CleanupSelection> selection;
    std::vector<StageReport> stages;
    CommitContext commit;
    commit.target = &captured;
    commit.cleanup = &cleanup;
    commit.selection = &selection;
    commit.stage_finished = [&](const StageReport& report) { stages.push_back(report); };
    if (c.arrange) c.arrange(*this, commit);

    const DictationResult result = deliver_final_text(*control_, DictationDestination{c.kind}, c.text, "Notes", 3, commit);
    if (const auto* error = std::get_if<ZuvError>(&c.expected)) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *error);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      const auto& expected = std::get<DictationOutcome>(c.expected);
      ASSERT_EQ(result->value.index(), expected.value.index());
      if (const auto* r = std::get_if<DictationOutcome::Recovery>(&expected.value)) {
        EXPECT_EQ(std::get<DictationOutcome::Recovery>(result->value), *r);
        ASSERT_EQ(stages.size(), 1u);
        EXPECT_EQ(stages[0], (StageReport{DictationStage::Insertion, StageOutcome::Failed, "text_insertion_failed",
                                          std::nullopt}));
      } else if (const auto* d = std::get_if<DictationOutcome::Delivered>(&expected.value)) {
        EXPECT_EQ(std::get<DictationOutcome::Delivered>(result->value), *d);
        ASSERT_EQ(stages.size(), 1u);
        EXPECT_EQ(stages[0].outcome, StageOutcome::Completed);
      } else if (const auto* a = std::get_if<DictationOutcome::InAppResult>(&expected.value)) {
        EXPECT_EQ(std::get<DictationOutcome::InAppResult>(result->value), *a);
      } else if (const auto* t = std::get_if<DictationOutcome::TestResult>(&expected.value)) {
        EXPECT_EQ(std::get<DictationOutcome::TestResult>(result->value), *t);
      }
    }
    EXPECT_EQ(ax_->text(field_), c.field);
    // Only a commit that ran moves the dictation on.
    const bool committed = c.kind == Kind::Normal && c.text.find_first_not_of(" \t\n") != std::string::npos;
    EXPECT_EQ(control_->phase(), committed ? DictationPhase::Committed : DictationPhase::Capturing);
  }
}

TEST_F(DeliveryTest, ACancelledOrNoLongerCapturingDictationIsCancelledAndNothingIsInserted) {
  const Captured captured(target());
  std::optional<cloud_cleanup_flow::RequestContext> cleanup;
  std::optional<CleanupSelection> selection;
  CommitContext commit;
  commit.target = &captured;
  commit.cleanup = &cleanup;
  commit.selection = &selection;

  // Cancelled just before delivery, with its text ready.
  control_->cancel();
  auto cancelled = deliver_final_text(*control_, DictationDestination{Kind::InApp}, "ready", "Zuv", 1, commit);
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_TRUE(cancelled->is<DictationOutcome::Cancelled>());

  // A commit the control refuses: its capture never began, or it already committed.
  DictationControl starting;
  auto refused = deliver_final_text(starting, DictationDestination{Kind::Normal}, "ready", "Notes", 1, commit);
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->is<DictationOutcome::Cancelled>());
  EXPECT_FALSE(commit.attempted);

  DictationControl capturing;
  (void)capturing.enter_capture([] { return true; });
  ASSERT_TRUE(deliver_final_text(capturing, DictationDestination{Kind::Normal}, "one", "Notes", 1, commit)
                  ->is<DictationOutcome::Delivered>());
  auto again = deliver_final_text(capturing, DictationDestination{Kind::Normal}, "two", "Notes", 1, commit);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->is<DictationOutcome::Cancelled>());
  EXPECT_EQ(ax_->text(field_), "noteone");
}

TEST_F(DeliveryTest, AnAppliedCleanupMustFindTheTargetUnchanged) {
  // A target that kept no field snapshot cannot prove itself unchanged: nothing is inserted.
  const Captured captured(target());
  std::optional<cloud_cleanup_flow::RequestContext> cleanup(cloud_cleanup_flow::RequestContext{});
  std::optional<CleanupSelection> selection(CleanupSelection{"Cleaned words.", "cleaned words", "applied", true});
  CommitContext commit;
  commit.target = &captured;
  commit.cleanup = &cleanup;
  commit.selection = &selection;
  auto result = deliver_final_text(*control_, DictationDestination{Kind::Normal}, "Cleaned words.", "Notes", 2, commit);
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->is<DictationOutcome::Recovery>());
  EXPECT_EQ(std::get<DictationOutcome::Recovery>(result->value).message, kTargetChangedWhileCleaningMessage);
  EXPECT_EQ(ax_->text(field_), "note");
  EXPECT_FALSE(commit.attempted);
}

TEST_F(DeliveryTest, TheWorkerCompletesARecoveryFromTheTargetAndWhatWasDispatched) {
  DictationOutcome::Recovery without = recovery("m");
  complete_recovery(without, DictationDestination{Kind::Normal}, Captured(std::nullopt), false);
  EXPECT_FALSE(without.route_diagnostic.has_value());
  EXPECT_FALSE(without.history_eligible);
  EXPECT_TRUE(without.not_attempted);

  // A target whose checks all passed reports no diagnostic; one whose capture check failed does.
  const Captured captured(target());
  const bool permitted = (*captured)->permits_failed_dictation_history();
  DictationOutcome::Recovery with = recovery("m");
  complete_recovery(with, DictationDestination{Kind::Normal}, captured, true);
  EXPECT_FALSE(with.route_diagnostic.has_value());
  RouteDiagnostic failed_capture;
  failed_capture.capture.failure = RouteFailure::decided(RouteFailureReason::role_error);
  const Captured unsafe(SystemInsertionTarget::make(
      *AXUIElement::adopt(ax_->element(field_)), 42, SelectionRange{4, 0}, std::nullopt, std::nullopt,
      RouteCheck<void>(std::unexpected(RouteFailure::decided(RouteFailureReason::role_error))), EditorRoute::native,
      failed_capture));
  DictationOutcome::Recovery diagnosed = recovery("m");
  complete_recovery(diagnosed, DictationDestination{Kind::Normal}, unsafe, false);
  ASSERT_TRUE(diagnosed.route_diagnostic.has_value());
  EXPECT_EQ(diagnosed.route_diagnostic, (*unsafe)->insertion_route_diagnostic());
  EXPECT_FALSE(diagnosed.history_eligible) << "an editor that failed its safety check keeps nothing in History";
  EXPECT_TRUE(diagnosed.not_attempted);
  EXPECT_EQ(with.history_eligible, permitted);
  EXPECT_FALSE(with.not_attempted);

  // A field that no longer has the focus may not keep the failed words in History.
  ax_->clear_focus();
  DictationOutcome::Recovery unfocused = recovery("m");
  complete_recovery(unfocused, DictationDestination{Kind::Normal}, captured, true);
  EXPECT_FALSE(unfocused.history_eligible);
  // Neither may anything that was not meant for another application.
  ax_->focus(field_);
  DictationOutcome::Recovery in_app = recovery("m");
  complete_recovery(in_app, DictationDestination{Kind::InApp}, captured, true);
  EXPECT_FALSE(in_app.history_eligible);
  EXPECT_TRUE(permitted) << "a focused, verified native field keeps failed words";
}

TEST(RenderingRecovery, KeepsTheUnrenderedWordsAndInsertsNothing) {
  const DictationOutcome outcome = rendering_recovery("नमस्ते दोस्त", "Notes");
  ASSERT_TRUE(outcome.is<DictationOutcome::Recovery>());
  const auto& r = std::get<DictationOutcome::Recovery>(outcome.value);
  EXPECT_EQ(r.text, "नमस्ते दोस्त");
  EXPECT_EQ(r.application, "Notes");
  EXPECT_EQ(r.message,
            "Zuv could not safely produce Roman Hinglish. The original transcript may contain unsupported characters "
            "or scripts. Review or copy it; it has not been inserted.");
  EXPECT_FALSE(r.route_diagnostic.has_value());
  EXPECT_EQ(r.duration_seconds, 0u);
  EXPECT_TRUE(r.rendering);
  EXPECT_FALSE(r.history_eligible);
  EXPECT_TRUE(r.not_attempted);
}

}  // namespace
}  // namespace zuv::app
