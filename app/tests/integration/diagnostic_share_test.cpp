// "recovery.share_diagnostics" through the dispatcher and the real libcurl client against the
// fake Zuv Cloud's diagnostic inbox: each answer of the cloud and the failure it gives, the
// 1024-byte receipt cap, the deadline, what goes on the wire, the retry with the same report,
// and what happens when the account or the lock changes while the upload runs.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "command_fixtures.hpp"
#include "zuv/app/account/account.hpp"
#include "zuv/app/dictation/recovery.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/app/observability/diagnostic_share_commands.hpp"
#include "zuv/testing/fake_diagnostic_inbox.hpp"
#include "cloud_fixtures.hpp"

namespace zuv::app {
namespace {

using namespace std::chrono_literals;
using diagnostic_share::Diagnostic;
using diagnostic_share::FailureKind;
using diagnostic_share::Report;
using diagnostic_share::UploadOutcome;
using diagnostic_share_commands::failure;
using fixtures::command;
using fixtures::with;
using testing::FakeCloud;
using testing::FakeCloudFault;
using testing::FakeDiagnosticInbox;
using testing::kDiagnosticInboxPath;

constexpr std::string_view kWords = "meet me at noon";
constexpr std::string_view kApplication = "Mail";

RouteDiagnostic failed_paste() {
  RouteDiagnostic d;
  d.initial = RouteObservation{std::nullopt, EditorRoute::web, 1};
  d.capture = RouteObservation{RouteFailure::from_status(RouteFailureReason::role_error, -25204, 3),
                               EditorRoute::unknown, 2};
  d.current = RouteObservation{RouteFailure::decided(RouteFailureReason::focus_changed), EditorRoute::unknown, 1};
  d.warmup_status = RouteWarmupStatus::read;
  d.exhausted_budget = true;
  return d;
}

CloudClient client_for(const FakeCloud& cloud, std::chrono::milliseconds deadline) {
  HttpSettings settings = fixtures::fake_cloud_settings(cloud);
  settings.connect_timeout = 5s;
  settings.request_timeout = 10s;
  settings.read_timeout = 10s;
  settings.diagnostic_timeout = deadline;
  return fixtures::fake_cloud_client(cloud, std::move(settings));
}

class DiagnosticShareTest : public fixtures::AppFixture {
 protected:
  // Signed in with the fake cloud as the cloud, and a failed insertion's words kept with their
  // route diagnostic exactly as the completion keeps them.
  DiagnosticShareTest() {
    binding_ = sign_in();
    auto inner = lock();
    inner->cloud = client_for(cloud_, 10s);
    set_value(inner->snapshot, "/account/authenticated", true);
    set_value(inner->snapshot, "/recoveryKind", std::string(kRecoveryKindInsertion));
    set_value(inner->snapshot, "/recoveryApplication", std::string(kApplication));
    set_value(inner->snapshot, "/recoveryRouteDiagnostic", route_diagnostic_value(failed_paste()));
    set_recovery_text(inner->snapshot, kWords);
  }

  // The client's kept-alive connection closes before the fake stops, which would otherwise wait
  // for it to time out.
  ~DiagnosticShareTest() override { lock()->cloud.reset(); }

  nlohmann::json payload() {
    return with(binding_, {{"expectedRecoveryId", lock()->snapshot["recoveryId"].get<std::string>()}});
  }

  CommandResult<std::optional<CommandEffect>> share() {
    return execute_command_inner(*state_, shell_, command("recovery.share_diagnostics", payload()));
  }

  // Waits until the cloud has seen `count` uploads; false when that never happens.
  bool await_uploads(std::size_t count) {
    for (int i = 0; i < 3000; ++i) {
      if (inbox_.bodies().size() >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  static std::string report_id_of(const std::string& body) {
    return nlohmann::json::parse(body).at("report_id").get<std::string>();
  }

  FakeCloud cloud_;
  FakeDiagnosticInbox inbox_{cloud_};
  nlohmann::json binding_;
};

TEST_F(DiagnosticShareTest, EachAnswerOfTheCloudEndsTheShareWithItsOwnMessage) {
  const CommandFailure unavailable = failure(FailureKind::Unavailable);
  struct Case {
    std::string name;
    std::function<void(FakeDiagnosticInbox&)> answer;
    std::optional<CommandFailure> expected;  // none: success
  };
  const std::vector<Case> cases = {
      {"a confirming receipt", [](auto& inbox) { inbox.answer_receipt(); }, std::nullopt},
      {"a receipt of exactly 1024 bytes", [](auto& inbox) { inbox.answer_receipt_of_size(1024); }, std::nullopt},
      {"a receipt of 1025 bytes", [](auto& inbox) { inbox.answer_receipt_of_size(1025); }, unavailable},
      {"a declared length of 1025", [](auto& inbox) { inbox.declare_length(1025); }, unavailable},
      {"a streamed receipt past 1024 bytes", [](auto& inbox) { inbox.stream_receipt_of_size(1025); }, unavailable},
      {"a small streamed receipt", [](auto& inbox) { inbox.stream_receipt_of_size(700); }, std::nullopt},
      {"a receipt for another report", [](auto& inbox) { inbox.answer_other_report(); }, unavailable},
      {"a receipt still queued", [](auto& inbox) { inbox.answer_status_text("queued"); }, unavailable},
      {"201 with a confirming receipt", [](auto& inbox) { inbox.answer_status(201); }, unavailable},
      {"401", [](auto& inbox) { inbox.answer_status(401); }, failure(FailureKind::AuthRequired)},
      {"403", [](auto& inbox) { inbox.answer_status(403); }, failure(FailureKind::DeviceUnavailable)},
      {"404", [](auto& inbox) { inbox.answer_status(404); }, failure(FailureKind::DeviceUnavailable)},
      {"409", [](auto& inbox) { inbox.answer_status(409); }, failure(FailureKind::Conflict)},
      {"429", [](auto& inbox) { inbox.answer_status(429); }, failure(FailureKind::RateLimited)},
      {"500", [](auto& inbox) { inbox.answer_status(500); }, unavailable},
  };
  for (const auto& c : cases) {
    lock()->diagnostic_share = ShareState{};
    cloud_.clear_requests();
    c.answer(inbox_);
    const nlohmann::json before = snapshot();
    const auto result = share();
    if (c.expected) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.expected) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error().code);
    }
    EXPECT_EQ(inbox_.bodies().size(), 1u) << c.name;
    EXPECT_FALSE(lock()->diagnostic_share.in_flight) << c.name;
    // Nothing of the answer reaches the snapshot.
    EXPECT_EQ(snapshot(), before) << c.name;
  }
}

TEST_F(DiagnosticShareTest, TheReceiptIsNeverReadPastItsCap) {
  const CloudClient client = client_for(cloud_, 10s);
  const SecretString token(std::string(40, 't'));
  const Report report{"device_1", "6c1d2e3f-4a5b-4c6d-8e7f-8091a2b3c4d5", Diagnostic::from_route(failed_paste())};
  struct Case {
    std::string name;
    std::function<void(FakeDiagnosticInbox&)> answer;
    UploadOutcome expected;
  };
  const std::vector<Case> cases = {
      // The cloud announces more than it sends and then closes: only a client that reads the
      // body sees that fail, so a refusal before reading is told apart from a broken body.
      {"a declared length of 1025, refused unread", [](auto& inbox) { inbox.declare_length(1025); },
       std::unexpected(FailureKind::Unconfirmed)},
      {"a declared length of 1024, read and broken", [](auto& inbox) { inbox.declare_length(1024); },
       std::unexpected(FailureKind::Unavailable)},
      {"a streamed body reaching 1025", [](auto& inbox) { inbox.stream_receipt_of_size(1025); },
       std::unexpected(FailureKind::Unconfirmed)},
      {"a streamed body of 1024", [](auto& inbox) { inbox.stream_receipt_of_size(1024); }, UploadOutcome{}},
      {"a whole body of 1024", [](auto& inbox) { inbox.answer_receipt_of_size(1024); }, UploadOutcome{}},
  };
  for (const auto& c : cases) {
    c.answer(inbox_);
    EXPECT_EQ(client.share_insertion_diagnostic(token, report), c.expected) << c.name;
  }
}

TEST_F(DiagnosticShareTest, NoAnswerWithinTheDeadlineIsUnavailable) {
  lock()->cloud = client_for(cloud_, 500ms);
  inbox_.stay_silent();
  const auto result = share();
  cloud_.release();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), failure(FailureKind::Unavailable));
  EXPECT_FALSE(lock()->diagnostic_share.in_flight);
}

TEST_F(DiagnosticShareTest, TheCloudSeesOnlyTheReport) {
  ASSERT_TRUE(share());
  const auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests.front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/v1/diagnostics/insertion");
  EXPECT_EQ(request.header("authorization"), "Bearer " + token());
  EXPECT_EQ(request.header("accept"), "application/json");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.header("user-agent"), "ZuvDesktop/0.1.21");
  const std::string device_id = lock()->secure.device_id;
  const Report expected{device_id, report_id_of(request.body), Diagnostic::from_route(failed_paste())};
  EXPECT_EQ(request.body, expected.body());
  EXPECT_NE(request.body.find(R"("axError":-25204)"), std::string::npos);
  EXPECT_NE(request.body.find(R"("exhaustedBudget":true)"), std::string::npos);
  for (const std::string_view secret : {kWords, kApplication, std::string_view("Ada@Example.com"),
                                        std::string_view("acct-1")}) {
    EXPECT_EQ(request.body.find(secret), std::string::npos) << secret;
  }
}

TEST_F(DiagnosticShareTest, ARetrySendsTheSameReportAndAConfirmedShareSendsNothing) {
  inbox_.answer_status(500);
  ASSERT_FALSE(share());
  inbox_.answer_receipt();
  ASSERT_TRUE(share());
  ASSERT_TRUE(share());
  const auto bodies = inbox_.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], bodies[1]);

  // New words after another failed insertion are another report.
  set_recovery_text(lock()->snapshot, "see you then");
  ASSERT_TRUE(share());
  const auto after = inbox_.bodies();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_NE(report_id_of(after[2]), report_id_of(after[0]));
}

TEST_F(DiagnosticShareTest, SigningOutDuringTheUploadIsStaleEvenWhenTheCloudReceivedIt) {
  cloud_.fault("POST", kDiagnosticInboxPath, FakeCloudFault::delay_before_head(4s));
  auto running = std::async(std::launch::async, [this] { return share(); });
  ASSERT_TRUE(await_uploads(1));
  // The lock is free during the upload: a second share is refused at once, and the sign-out
  // goes through.
  const auto second = share();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), failure(FailureKind::InFlight));
  stage_local_session_clear(*lock());
  const auto result = running.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), failure(FailureKind::Stale));
  EXPECT_EQ(inbox_.bodies().size(), 1u);
  EXPECT_FALSE(lock()->diagnostic_share.attempt.has_value());
}

TEST_F(DiagnosticShareTest, APoisonedLockAfterTheUploadLeavesTheShareInFlight) {
  cloud_.fault("POST", kDiagnosticInboxPath, FakeCloudFault::delay_before_head(4s));
  auto running = std::async(std::launch::async, [this] { return share(); });
  ASSERT_TRUE(await_uploads(1));
  poison();
  const auto result = running.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), fixtures::kStateUnavailable);
  state_->clear_poison();
  EXPECT_TRUE(lock()->diagnostic_share.in_flight);
  const auto again = share();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), failure(FailureKind::InFlight));
}

}  // namespace
}  // namespace zuv::app
