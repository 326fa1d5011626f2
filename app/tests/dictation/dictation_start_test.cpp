#include "zuv/app/dictation/dictation_start.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "dictation_start_fixture.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/dictation/runtime_context.hpp"
#include "zuv/app/learning/personal_lists.hpp"
#include "zuv/app/sync/privacy_sync.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/context_graph/graph_update_lock.hpp"

namespace zuv::app {
namespace {

using namespace std::chrono_literals;

class DictationStart : public fixtures::DictationFixture {
 protected:
  // Runs `change` on the state while the start waits for the wake listener to let go, i.e.
  // between the start's first look at the state and its registration.
  std::thread change_during_wake_release(std::function<void(AppStateInner&)> change) {
    WakeHost wake = lock()->wake;
    auto ticket = wake.begin(std::nullopt);
    EXPECT_TRUE(ticket.has_value());
    return std::thread([this, wake, ticket = *ticket, change = std::move(change)] {
      while (!ticket.cancel->load()) std::this_thread::sleep_for(1ms);
      {
        auto inner = lock();
        change(*inner);
      }
      wake.finish(ticket);
    });
  }
  void open_test(std::string id = "test-1") {
    put("/dictationTestActive", true);
    put("/dictationTestId", std::move(id));
  }
};

struct Refusal {
  const char* name;
  std::function<void()> arrange;
  nlohmann::json payload;
  CommandFailure expected;
};

// Each case breaks one precondition while every earlier one holds, in the order the start checks
// them; no refusal may leave anything registered or change the snapshot's dictation fields.
TEST_F(DictationStart, RefusalsComeInTheirOrderWithTheirExactCodes) {
  const std::vector<Refusal> cases = {
      {"source in the wrong case", [] {}, {{"source", "Shortcut"}},
       {"invalid_activation_source", "Zuv does not recognise that activation source."}},
      {"signed out", [this] { put("/account/authenticated", false); }, {},
       {"not_authenticated", "Sign in to Zuv first."}},
      {"a ticket no press holds", [] {}, {{"source", "shortcut"}, {"shortcutTicket", 7}},
       {"stale_shortcut_activation", "That shortcut recording was cancelled."}},
      {"test not a boolean", [] {}, {{"test", "yes"}},
       {"invalid_dictation_destination", "Zuv does not recognise that dictation destination."}},
      {"test asked for while closed", [] {}, {{"test", true}},
       {"dictation_test_closed", "The test has closed. Open Test dictation to try again."}},
      {"another test", [this] { open_test(); }, {{"test", true}, {"testId", "test-0"}},
       {"dictation_test_changed", "The test has changed. Use the controls on the current test."}},
      {"wake start without a detection", [] {}, {{"source", "wake_phrase"}},
       {"stale_wake_detection", "Wake detection is no longer current."}},
      {"unsaved recovery text", [this] { put("/recoveryText", "kept words"); }, {},
       {"recovery_pending",
        "Your previous words are only kept here. Choose Copy and continue before starting another recording, or "
        "discard them if you no longer need them."}},
      {"recovery text before a test",
       [this] {
         open_test();
         put("/recoveryText", "");
       },
       {{"test", true}, {"testId", "test-1"}},
       {"recovery_text_pending", "Copy or dismiss your saved text before starting a new test."}},
      {"model file deleted", [this] { std::filesystem::remove(model_); }, {},
       {"model_unavailable", "Install the selected speech model before starting dictation."}},
      {"no data directory", [this] { lock()->app_data_dir.reset(); }, {},
       {"runtime_storage_unavailable", "Zuv cannot access its protected runtime storage."}},
      {"data directory is a file",
       [this] {
         std::ofstream(dir_ / "plain") << "x";
         lock()->app_data_dir = dir_ / "plain";
       },
       {}, {"runtime_storage_unavailable", "Zuv cannot create protected storage for this account."}},
      {"desktop not ready", [this] { lock()->native.desktop.recoverable_failure = true; }, {},
       {"dictation_not_ready", "state error: desktop cannot activate while status is recoverable_failure"}},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json before = snapshot();
    c.arrange();
    const nlohmann::json arranged = snapshot();
    auto result = start(c.payload);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
    EXPECT_EQ(current(), nullptr);
    EXPECT_TRUE(jobs().empty());
    EXPECT_EQ(snapshot(), arranged);
    // Back to a startable state for the next case.
    auto inner = lock();
    inner->snapshot = before;
    inner->app_data_dir = dir_ / "data";
    inner->native.desktop.recoverable_failure = false;
    std::ofstream(model_) << "a model";
  }
}

TEST_F(DictationStart, ASecondStartWhileOneIsRegisteredIsRefusedWithTheHostsText) {
  ASSERT_TRUE(start());
  const auto first = current();
  auto second = start();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            CommandFailure("dictation_already_active", "state error: a dictation session is already active"));
  EXPECT_EQ(current(), first);
}

TEST_F(DictationStart, TwoRacingStartsRegisterExactlyOneDictation) {
  for (int round = 0; round < 20; ++round) {
    std::barrier together(2);
    CommandResult<void> results[2];
    auto racer = [&](int i) {
      together.arrive_and_wait();
      results[i] = start();
    };
    std::thread a(racer, 0), b(racer, 1);
    a.join();
    b.join();
    const int won = (results[0] ? 1 : 0) + (results[1] ? 1 : 0);
    ASSERT_EQ(won, 1) << "round " << round;
    const auto& lost = results[0] ? results[1] : results[0];
    EXPECT_EQ(lost.error().code, "dictation_already_active");
    const auto control = current();
    ASSERT_NE(control, nullptr);
    // Ends the dictation as its completion would.
    auto inner = lock();
    inner->dictation.finish(control);
    inner->native.desktop.activity = DictationActivity::Idle;
    inner->preparing = false;
  }
}

TEST_F(DictationStart, AWindowStartWritesIntoTheDraftAndHandsTheThreadEverythingItNeeds) {
  nlohmann::json vocabulary = nlohmann::json::array();
  for (int i = 0; i < 40; ++i) {
    vocabulary.push_back({{"word", "w" + std::to_string(i)}, {"source", i % 2 == 0 ? "manual" : "learned"}});
  }
  for (int i = 0; i < 40; ++i) vocabulary.push_back({{"word", "p" + std::to_string(i)}, {"pronunciation", "pee"}});
  vocabulary.push_back({{"word", 5}, {"source", "manual"}});
  vocabulary.push_back({{"word", "bad"}, {"pronunciation", "\t"}});
  put("/vocabulary", vocabulary);
  put("/dictationError", "an old failure");
  put("/partialTranscript", "old words");
  put("/settings/languageId", "en");
  put("/settings/inputDeviceId", "  mic-2 ");
  put("/settings/learnFromCorrections", true);
  const std::size_t events_before = snapshot_events();

  ASSERT_TRUE(start({{"source", "ui"}}));

  const auto control = current();
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->phase(), DictationPhase::Starting);
  EXPECT_EQ(spawned(), std::vector<std::string>{"zuv-dictation"});
  EXPECT_EQ(snapshot_events(), events_before + 1);
  EXPECT_EQ(at("/dictationError"), nullptr);
  EXPECT_EQ(at("/partialTranscript"), nullptr);
  EXPECT_EQ(at("/dictationTestRunId"), nullptr);
  EXPECT_EQ(at("/activeDictationLanguageId"), "en");
  EXPECT_EQ(at("/status"), "preparing");
  EXPECT_TRUE(lock()->preparing);

  ASSERT_EQ(run_threads("zuv-dictation"), 1U);
  ASSERT_EQ(jobs().size(), 1U);
  const DictationJob& job = *jobs()[0];
  EXPECT_EQ(job.control, control);
  EXPECT_EQ(job.destination.kind, DictationDestination::Kind::InApp);
  EXPECT_EQ(job.test_id, std::nullopt);
  const DictationRequest& request = job.request;
  EXPECT_EQ(request.destination.kind, DictationDestination::Kind::InApp);
  ASSERT_TRUE(request.target.has_value());
  EXPECT_FALSE(request.target->has_value()) << "a draft has no external target";
  EXPECT_EQ(request.model_path, model_);
  EXPECT_EQ(request.runtime_dir, dir_ / "data" / "accounts" / "YWNjdC0x");
  EXPECT_TRUE(std::filesystem::is_directory(request.runtime_dir));
  EXPECT_EQ(request.input_device_id, "mic-2");
  EXPECT_EQ(request.vocabulary.size(), 81U);  // "bad" is a word even though its pronunciation is not valid
  EXPECT_EQ(request.vocabulary.front(), "w0");
  ASSERT_EQ(request.recognition_vocabulary.size(), 20U);  // 20 manual words among the first 40
  EXPECT_EQ(request.recognition_vocabulary[1], "w2");
  ASSERT_EQ(request.pronunciations.size(), 32U);
  EXPECT_EQ(request.pronunciations.back().word, "p31");
  EXPECT_TRUE(request.personalization_ticket.is_active());
  EXPECT_TRUE(request.correction_ticket.is_active());
  EXPECT_TRUE(job.completion_ticket.is_active());
  EXPECT_EQ(job.completion_ticket.account_id(), "acct-1");
}

TEST_F(DictationStart, TheManualHintsStopAtThirtyTwo) {
  nlohmann::json vocabulary = nlohmann::json::array();
  for (int i = 0; i < 40; ++i) vocabulary.push_back({{"word", "m" + std::to_string(i)}, {"source", "manual"}});
  put("/vocabulary", vocabulary);
  ASSERT_TRUE(start());
  run_threads();
  ASSERT_EQ(jobs().size(), 1U);
  EXPECT_EQ(jobs()[0]->request.vocabulary.size(), 40U);
  ASSERT_EQ(jobs()[0]->request.recognition_vocabulary.size(), 32U);
  EXPECT_EQ(jobs()[0]->request.recognition_vocabulary.back(), "m31");
}

TEST_F(DictationStart, TheGraphObservationLearnsUnderTheCorrectionTicketAndShowsItsFailure) {
  ASSERT_TRUE(start());
  run_threads();
  ASSERT_EQ(jobs().size(), 1U);
  const DictationRequest& request = jobs()[0]->request;
  ASSERT_TRUE(request.on_graph_observation);
  const std::filesystem::path graph_path = request.runtime_dir / "context-graph.state";
  const std::filesystem::path state_path = context_graph::automatic_learning_path(graph_path);
  const std::uint64_t generation = lock()->secure.sync_generation;

  put("/contextGraphError", "an earlier failure");
  ContextSnapshot context;
  context.application_id = "com.example.mail";
  for (int i = 0; i < 3; ++i) request.on_graph_observation("Email Priya Raman about the launch", context);
  EXPECT_EQ(at("/contextGraphError"), nullptr);
  const nlohmann::json rows = at("/contextGraph");
  ASSERT_TRUE(rows.is_array());
  const auto priya = std::find_if(rows.begin(), rows.end(), [](const nlohmann::json& row) {
    return row.value("title", "") == "Priya Raman" && row.value("state", "") == "learned";
  });
  EXPECT_NE(priya, rows.end()) << rows.dump();
  EXPECT_TRUE(std::filesystem::exists(graph_path)) << "the third sighting promoted the addressee";
  EXPECT_GT(lock()->secure.sync_generation, generation) << "what was learned is marked for sync";

  // A graph file that cannot be read: the dictation says so.
  std::ofstream(graph_path, std::ios::trunc) << "not an encrypted graph";
  request.on_graph_observation("Hello there", context);
  EXPECT_EQ(at("/contextGraphError"), "Zuv could not update protected context learning. Your dictation was inserted.");

  // Once the learning generation ends (a graph action or a setting change), nothing commits.
  std::filesystem::remove(graph_path);
  put("/contextGraphError", nullptr);
  const auto state_time = std::filesystem::last_write_time(state_path);
  lock()->learning_scope.invalidate();
  request.on_graph_observation("Email Priya Raman about the launch", context);
  EXPECT_FALSE(std::filesystem::exists(graph_path));
  EXPECT_EQ(std::filesystem::last_write_time(state_path), state_time);
  EXPECT_EQ(at("/contextGraphError"), nullptr);
}

// Lists hidden by an earlier failure are read again before a dictation: once the stores verify,
// the lists come back (the vocabulary from its saved copy) and the dictation may learn.
TEST_F(DictationStart, AQuarantinedStartShowsTheListsAgainOnceTheStoresVerify) {
  const nlohmann::json words = nlohmann::json::array({{{"id", "word-1"}, {"word", "Zuvvy"}, {"source", "manual"}}});
  lock()->secure.vocabulary = words;
  put("/vocabulary", words);
  put("/settings/learnFromCorrections", true);
  quarantine_display(*lock(), CommandFailure("runtime_personalization_unavailable", "could not open"));
  ASSERT_EQ(at("/vocabulary"), nlohmann::json::array());

  ASSERT_TRUE(start());
  EXPECT_EQ(at("/privacyLocalReady"), true);
  EXPECT_EQ(at("/vocabulary"), words);
  EXPECT_EQ(at("/syncLocalError"), nullptr);
  EXPECT_EQ(at("/syncError"), nullptr);
  run_threads();
  ASSERT_EQ(jobs().size(), 1U);
  const DictationRequest& request = jobs()[0]->request;
  EXPECT_EQ(request.vocabulary, std::vector<std::string>{"Zuvvy"});
  EXPECT_TRUE(request.personalization_ticket.is_active());
  EXPECT_TRUE(request.correction_ticket.is_active());
  // A later save keeps the words.
  ASSERT_TRUE(persist_snapshot(*lock(), false));
  EXPECT_EQ(lock()->secure.vocabulary, words);
}

// A store that still does not verify keeps the lists hidden and learning off, and the dictation
// starts all the same.
TEST_F(DictationStart, AQuarantinedStartWhoseStoreStillFailsDictatesWithoutLearning) {
  const std::filesystem::path account = account_runtime_dir(dir_ / "data", "acct-1");
  std::filesystem::create_directories(account);
  std::ofstream(account / kPersonalizationStateFile, std::ios::trunc) << "not a store";
  put("/settings/learnFromCorrections", true);
  quarantine_display(*lock(), CommandFailure("earlier", "an earlier failure"));

  ASSERT_TRUE(start());
  EXPECT_EQ(at("/privacyLocalReady"), false);
  EXPECT_EQ(at("/syncLocalError"), std::string(kRuntimePersonalizationUnavailableMessage));
  EXPECT_EQ(at("/learned"), nlohmann::json::array());
  run_threads();
  ASSERT_EQ(jobs().size(), 1U);
  const DictationRequest& request = jobs()[0]->request;
  EXPECT_FALSE(request.personalization_ticket.is_active());
  EXPECT_FALSE(request.correction_ticket.is_active());
  EXPECT_TRUE(jobs()[0]->completion_ticket.is_active());
}

TEST_F(DictationStart, ATestStartGetsANewRunIdentifierAndTheTestIdentifier) {
  open_test("test-7");
  put("/onboardingTestTranscript", "last time");
  ASSERT_TRUE(start({{"source", "ui"}, {"test", true}, {"testId", "test-7"}}));
  const nlohmann::json run = at("/dictationTestRunId");
  ASSERT_TRUE(run.is_string());
  EXPECT_EQ(run.get<std::string>().size(), 36U);
  EXPECT_EQ(at("/onboardingTestTranscript"), nullptr);
  run_threads();
  ASSERT_EQ(jobs().size(), 1U);
  EXPECT_EQ(jobs()[0]->destination.kind, DictationDestination::Kind::Test);
  EXPECT_EQ(jobs()[0]->test_id, "test-7");
}

TEST_F(DictationStart, AnEmptyPayloadDuringAnOpenTestMustNameTheTest) {
  open_test();
  auto result = start();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "dictation_test_changed");
  EXPECT_TRUE(start({{"testId", "test-1"}}));
}

TEST_F(DictationStart, SavedRecoveryTextIsRetiredAndTheDictationStarts) {
  const nlohmann::json entry = {{"id", "t-1"}, {"text", "kept words"}};
  put("/transcripts", nlohmann::json::array({entry}));
  lock()->secure.transcripts = nlohmann::json::array({entry});
  put("/recoveryText", "kept words");
  put("/recoveryTranscriptId", "t-1");
  lock()->native.desktop.recoverable_failure = true;
  ASSERT_TRUE(start());
  EXPECT_EQ(at("/recoveryText"), nullptr);
  EXPECT_FALSE(lock()->native.desktop.recoverable_failure);
  EXPECT_NE(current(), nullptr);

  // The same words whose saved copy differs are still only on screen.
  const auto ended = current();
  lock()->dictation.finish(ended);
  lock()->native.desktop.activity = DictationActivity::Idle;
  lock()->secure.transcripts = nlohmann::json::array({{{"id", "t-1"}, {"text", "other words"}}});
  put("/recoveryText", "kept words");
  put("/recoveryTranscriptId", "t-1");
  auto refused = start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "recovery_pending");
}

TEST_F(DictationStart, AFailedThreadStartLeavesNothingRegistered) {
  refuse_thread("zuv-dictation");
  open_test();
  auto result = start({{"test", true}, {"testId", "test-1"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandFailure("dictation_start_failed",
                                           "Zuv could not start its dictation worker: Resource temporarily unavailable"));
  EXPECT_EQ(current(), nullptr);
  EXPECT_EQ(at("/dictationTestRunId"), nullptr);
  EXPECT_FALSE(lock()->preparing);
  EXPECT_EQ(lock()->native.desktop.activity, DictationActivity::Idle);
  EXPECT_NE(at("/status"), "listening");
  // Nothing is stuck: the next start succeeds.
  refuse_.clear();
  EXPECT_TRUE(start({{"test", true}, {"testId", "test-1"}}));
}

TEST_F(DictationStart, ChangesWhileTheStartWaitsAreCaughtBeforeRegistration) {
  struct Case {
    const char* name;
    std::function<void(AppStateInner&)> change;
    nlohmann::json payload;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"signed out", [](AppStateInner& s) { set_value(s.snapshot, "/account/authenticated", false); }, {},
       "not_authenticated"},
      {"the test opened",
       [](AppStateInner& s) {
         set_value(s.snapshot, "/dictationTestActive", true);
         set_value(s.snapshot, "/dictationTestId", "t");
       },
       {}, "dictation_destination_changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json before = snapshot();
    std::thread changer = change_during_wake_release(c.change);
    auto result = start(c.payload);
    changer.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(current(), nullptr);
    lock()->snapshot = before;
  }
}

TEST_F(DictationStart, AWakeListenerThatDoesNotLetGoBlocksTheStart) {
  WakeHost wake = lock()->wake;
  auto ticket = wake.begin(std::nullopt);
  ASSERT_TRUE(ticket.has_value());
  auto result = start();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandFailure("wake_listener_busy",
                                           "Zuv is still releasing the microphone. Try dictation again."));
  EXPECT_EQ(current(), nullptr);
  // The pause ended with the start.
  EXPECT_EQ(wake.inspect()->pause_count, 0U);
  wake.finish(*ticket);
}

TEST_F(DictationStart, TheDispatcherRoutesTheStart) {
  auto result = execute_command_inner(*state_, shell_, fixtures::command("dictation.start", {{"source", "ui"}}));
  ASSERT_TRUE(result);
  EXPECT_NE(current(), nullptr);
}

TEST_F(DictationStart, AShortcutTicketMustBeAWholeNumberInRange) {
  // A start carrying what is not a ticket is a start without one: it cannot be stale.
  for (const nlohmann::json& ticket : {nlohmann::json(3.0), nlohmann::json(-1), nlohmann::json("3"),
                                       nlohmann::json((std::uint64_t{1} << 53) + 1)}) {
    SCOPED_TRACE(ticket.dump());
    auto started = start({{"source", "shortcut"}, {"shortcutTicket", ticket}});
    ASSERT_TRUE(started) << ::testing::PrintToString(started.error());
    auto inner = lock();
    inner->dictation.finish(inner->dictation.current_control());
    inner->native.desktop.activity = DictationActivity::Idle;
  }
  auto stale = start({{"source", "shortcut"}, {"shortcutTicket", 3}});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, "stale_shortcut_activation");
}

TEST_F(DictationStart, AShortcutStartIntoAnUnreadableFieldStillStartsAndKeepsTheCaptureFailure) {
  ASSERT_TRUE(start({{"source", "shortcut"}}));
  run_threads();
  ASSERT_EQ(jobs().size(), 1U);
  EXPECT_EQ(jobs()[0]->destination.kind, DictationDestination::Kind::Normal);
  EXPECT_FALSE(jobs()[0]->request.target.has_value()) << "the capture's failure travels with the dictation";
}

// --- the shortcut's and the wake phrase's entry -------------------------------------------------------

TEST_F(DictationStart, SystemStartsShowOnlyUnexpectedFailures) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    ActivationSource source;
    std::optional<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"signed out", [this] { put("/account/authenticated", false); }, ActivationSource::Shortcut,
       std::nullopt},
      {"already running", [this] { ASSERT_TRUE(lock()->dictation.begin()); },
       ActivationSource::Shortcut, std::nullopt},
      {"wake detection gone", [] {}, ActivationSource::WakePhrase, std::nullopt},
      {"no model", [this] { std::filesystem::remove(model_); }, ActivationSource::Shortcut,
       "Install the selected speech model before starting dictation."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("/dictationError", nullptr);
    c.arrange();
    const std::uint64_t generation = lock()->overlay_generation;
    const std::size_t events = snapshot_events();
    activate_from_system_with_ticket(shell_, c.source, std::nullopt, std::nullopt);
    if (c.shown) {
      EXPECT_EQ(at("/dictationError"), *c.shown);
      EXPECT_EQ(lock()->overlay_generation, generation + 1);
      EXPECT_EQ(snapshot_events(), events + 1);
    } else {
      EXPECT_EQ(at("/dictationError"), nullptr);
      EXPECT_EQ(snapshot_events(), events);
    }
    auto inner = lock();
    set_value(inner->snapshot, "/account/authenticated", true);
    if (auto control = inner->dictation.current_control()) inner->dictation.finish(control);
    std::ofstream(model_) << "a model";
  }
}

TEST(AccountRuntimeDir, IsTheAccountIdentifierInUrlSafeBase64WithoutPadding) {
  const std::filesystem::path data = "/data";
  EXPECT_EQ(account_runtime_dir(data, "acct-1"), "/data/accounts/YWNjdC0x");
  EXPECT_EQ(account_runtime_dir(data, "a"), "/data/accounts/YQ");
  // Bytes 0xFB 0xFF encode to "+/8=" in the standard alphabet.
  EXPECT_EQ(account_runtime_dir(data, "\xFB\xFF"), "/data/accounts/-_8");
}

}  // namespace
}  // namespace zuv::app
