// The two locked halves of the diagnostic share against a planted application state: what
// `begin` refuses and in which order, and how `complete` ends a share when the live state moved
// on. No request leaves the process here (the upload runs against the fake cloud in the
// integration tests).
#include "zuv/app/observability/diagnostic_share_commands.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "command_fixtures.hpp"
#include "zuv/app/account/account.hpp"
#include "zuv/app/dictation/recovery.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"

namespace zuv::app::diagnostic_share_commands {
namespace {

using diagnostic_share::FailureKind;
using fixtures::command;
using fixtures::with;

RouteDiagnostic failed_capture() {
  RouteDiagnostic d;
  d.capture = RouteObservation{RouteFailure::decided(RouteFailureReason::safety_secure, 2), EditorRoute::unknown, 3};
  d.warmup_status = RouteWarmupStatus::failed;
  d.warmup_ax_error = -25212;
  return d;
}

class ShareCommandsTest : public fixtures::AppFixture {
 public:
  using AppFixture::lock;

  // Signed in, with a cloud client, and an insertion failure's words kept with their diagnostic,
  // as the completion leaves them.
  ShareCommandsTest() {
    binding_ = sign_in();
    auto inner = lock();
    auto cloud = CloudClient::from_base_url("https://cloud.example/api/");
    if (!cloud) throw std::runtime_error(cloud.error());
    inner->cloud = std::move(*cloud);
    set_value(inner->snapshot, "/account/authenticated", true);
    set_value(inner->snapshot, "/recoveryKind", std::string(kRecoveryKindInsertion));
    set_value(inner->snapshot, "/recoveryApplication", "Mail");
    set_value(inner->snapshot, "/recoveryRouteDiagnostic", route_diagnostic_value(failed_capture()));
    set_recovery_text(inner->snapshot, "meet me at noon");
    recovery_id_ = inner->snapshot["recoveryId"].get<std::string>();
  }

  nlohmann::json request_payload() { return with(binding_, {{"expectedRecoveryId", recovery_id_}}); }

  CommandResult<std::optional<UploadContext>> begin_share(nlohmann::json payload) {
    auto inner = lock();
    return begin(*inner, command(std::string(kShareDiagnosticsAction), std::move(payload)));
  }

  UploadContext begun() {
    auto result = begin_share(request_payload());
    if (!result || !*result) throw std::runtime_error("the share did not begin");
    return std::move(**result);
  }

  CommandResult<void> complete_share(const UploadContext& context, diagnostic_share::UploadOutcome outcome) {
    auto inner = lock();
    return complete(*inner, context, outcome);
  }

  nlohmann::json binding_;
  std::string recovery_id_;
};

// Another planted application inside one test, for the rows of a table.
struct PlantedApp final : ShareCommandsTest {
  void TestBody() override {}
};

TEST(ShareFailureTest, EachKindHasItsFixedCodeAndMessage) {
  const std::vector<std::pair<FailureKind, CommandFailure>> table = {
      {FailureKind::Invalid, {"diagnostics_invalid", "Diagnostic information is unavailable for this saved text."}},
      {FailureKind::InFlight, {"diagnostics_in_flight", "This diagnostic report is already being sent."}},
      {FailureKind::Stale,
       {"diagnostics_stale", "Your account or saved text changed. Review the current report before sharing."}},
      {FailureKind::AuthRequired,
       {"diagnostics_auth_required", "Sign in again before sharing diagnostic information."}},
      {FailureKind::DeviceUnavailable,
       {"diagnostics_device_unavailable",
        "Zuv could not verify this device. Sign in again before sharing diagnostic information."}},
      {FailureKind::RateLimited,
       {"diagnostics_rate_limited",
        "Too many diagnostic reports were sent recently. Wait a little before trying again."}},
      {FailureKind::Conflict,
       {"diagnostics_conflict", "Zuv could not confirm this diagnostic report. Please contact support."}},
      {FailureKind::Unavailable,
       {"diagnostics_unavailable",
        "Zuv could not confirm that the diagnostic report was received. Check your connection and try again."}},
  };
  for (const auto& [kind, expected] : table) EXPECT_EQ(failure(kind), expected) << static_cast<int>(kind);
  EXPECT_EQ(failure(FailureKind::Unconfirmed), failure(FailureKind::Unavailable));
}

TEST_F(ShareCommandsTest, BeginRefusesInItsOrder) {
  const CommandFailure not_authenticated("not_authenticated", "Sign in to Zuv first.");
  struct Case {
    std::string name;
    // Changes the state and the payload; each case also breaks every later step, so only the
    // first check in order may answer.
    std::function<void(AppStateInner&, nlohmann::json&)> change;
    CommandFailure expected;
  };
  const auto break_later = [](AppStateInner& s) {
    s.cloud.reset();
    s.secure.device_id.clear();
    set_value(s.snapshot, "/recoveryRouteDiagnostic", nullptr);
  };
  const std::vector<Case> cases = {
      {"an unknown payload key",
       [&](auto& s, auto& p) {
         p["text"] = "x";
         p.erase("expectedEmail");
         s.secure.session.reset();
         break_later(s);
       },
       failure(FailureKind::Invalid)},
      {"no expected e-mail", [&](auto& s, auto& p) { p.erase("expectedEmail"); break_later(s); }, fixtures::kAuthCancelled},
      {"another session generation",
       [&](auto& s, auto& p) { p["expectedSession"] = "other"; break_later(s); }, fixtures::kAuthCancelled},
      {"no session", [&](auto& s, auto&) { s.secure.session.reset(); break_later(s); }, fixtures::kAuthCancelled},
      {"not authenticated",
       [&](auto& s, auto&) { set_value(s.snapshot, "/account/authenticated", false); break_later(s); },
       not_authenticated},
      {"a rendering failure",
       [&](auto& s, auto&) { set_value(s.snapshot, "/recoveryKind", "rendering"); break_later(s); },
       failure(FailureKind::Stale)},
      {"a dictation preparing", [&](auto& s, auto&) { s.preparing = true; break_later(s); }, failure(FailureKind::Stale)},
      {"the runtime listening",
       [&](auto& s, auto&) {
         s.native.desktop.started = true;
         s.native.desktop.settings.language_id = "en";
         s.native.desktop.activity = DictationActivity::Recording;
         break_later(s);
       },
       failure(FailureKind::Stale)},
      {"a dictation registered",
       [&](auto& s, auto&) {
         ASSERT_TRUE(s.dictation.begin());
         break_later(s);
       },
       failure(FailureKind::Stale)},
      {"the status processing",
       [&](auto& s, auto&) { set_value(s.snapshot, "/status", "processing"); break_later(s); },
       failure(FailureKind::Stale)},
      {"no recovery id", [&](auto& s, auto&) { set_value(s.snapshot, "/recoveryId", ""); break_later(s); },
       failure(FailureKind::Stale)},
      {"no expected recovery id", [&](auto& s, auto& p) { p.erase("expectedRecoveryId"); break_later(s); },
       failure(FailureKind::Stale)},
      {"a recovery id one character off",
       [&](auto& s, auto& p) {
         std::string id = p["expectedRecoveryId"];
         id.back() = id.back() == 'a' ? 'b' : 'a';
         p["expectedRecoveryId"] = id;
         break_later(s);
       },
       failure(FailureKind::Stale)},
      {"no recovery text", [&](auto& s, auto&) { set_value(s.snapshot, "/recoveryText", ""); break_later(s); },
       failure(FailureKind::Stale)},
      {"no diagnostic",
       [&](auto& s, auto&) {
         s.cloud.reset();
         s.secure.device_id.clear();
         s.snapshot.erase("recoveryRouteDiagnostic");
       },
       failure(FailureKind::Invalid)},
      {"a diagnostic with an extra member",
       [&](auto& s, auto&) {
         s.cloud.reset();
         s.secure.device_id.clear();
         s.snapshot["recoveryRouteDiagnostic"]["capture"]["text"] = "meet me";
       },
       failure(FailureKind::Invalid)},
      {"no device id", [&](auto& s, auto&) { s.cloud.reset(); s.secure.device_id.clear(); },
       failure(FailureKind::DeviceUnavailable)},
      {"a device id of 129 bytes",
       [&](auto& s, auto&) {
         s.cloud.reset();
         s.secure.device_id = std::string(129, 'd');
       },
       failure(FailureKind::DeviceUnavailable)},
      {"no cloud", [&](auto& s, auto&) { s.cloud.reset(); }, failure(FailureKind::Unavailable)},
      {"a share in flight",
       [&](auto& s, auto& p) {
         ZuvCommandRequest first = command(std::string(kShareDiagnosticsAction), p);
         ASSERT_TRUE(begin(s, first));
       },
       failure(FailureKind::InFlight)},
  };
  for (const auto& c : cases) {
    PlantedApp fresh;
    nlohmann::json payload = fresh.request_payload();
    nlohmann::json before;
    CommandResult<std::optional<UploadContext>> result;
    {
      auto inner = fresh.lock();
      c.change(*inner, payload);
      before = inner->snapshot;
      result = begin(*inner, command(std::string(kShareDiagnosticsAction), payload));
      EXPECT_EQ(inner->snapshot, before) << c.name;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
  }
}

TEST_F(ShareCommandsTest, BeginHandsTheUploadItsBindingAndReport) {
  {
    // A device identifier of exactly 128 bytes is still one.
    auto inner = lock();
    inner->secure.device_id = std::string(128, 'd');
  }
  const UploadContext context = begun();
  auto inner = lock();
  EXPECT_EQ(context.binding, (diagnostic_share::Binding{"acct-1", inner->secure.session_generation,
                                                        std::string(128, 'd'), recovery_id_}));
  EXPECT_TRUE(context.token == inner->secure.session->token);
  EXPECT_EQ(context.cloud.base_url, "https://cloud.example/api/");
  EXPECT_EQ(context.report.device_id, std::string(128, 'd'));
  EXPECT_EQ(context.report.diagnostic, diagnostic_share::Diagnostic::from_route(failed_capture()));
  EXPECT_TRUE(inner->diagnostic_share.in_flight);
  // Nothing of the words, the application or the account goes into the body.
  const std::string body = context.report.body();
  for (const std::string secret : {"meet me at noon", "Mail", "Ada@Example.com", "acct-1"}) {
    EXPECT_EQ(body.find(secret), std::string::npos) << secret;
  }
}

TEST_F(ShareCommandsTest, CompleteConfirmsOnlyWhileEverythingStillMatches) {
  {
    const UploadContext context = begun();
    EXPECT_EQ(complete_share(context, std::unexpected(FailureKind::Conflict)).error(), failure(FailureKind::Conflict));
    const UploadContext retry = begun();
    EXPECT_EQ(retry.report.report_id, context.report.report_id);
    EXPECT_TRUE(complete_share(retry, {}));
    // Confirmed: the same share answers at once, with nothing to send.
    auto again = begin_share(request_payload());
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->has_value());
  }

  struct Case {
    std::string name;
    std::function<void(AppStateInner&)> change;
  };
  const std::vector<Case> moved_on = {
      {"signed out", [](auto& s) { stage_local_session_clear(s); }},
      {"another token", [](auto& s) { s.secure.session->token = SecretString(std::string(40, 'u')); }},
      {"another account", [](auto& s) { s.secure.session->account.id = "acct-2"; }},
      {"another session generation", [](auto& s) { s.secure.session_generation = new_session_generation(); }},
      {"another device", [](auto& s) { s.secure.device_id = "device_other"; }},
      {"not authenticated", [](auto& s) { set_value(s.snapshot, "/account/authenticated", false); }},
      {"the text discarded", [](auto& s) { clear_recovery(s.snapshot); }},
      {"new words saved", [](auto& s) { set_recovery_text(s.snapshot, "meet me at noon"); }},
      {"the text emptied", [](auto& s) { set_value(s.snapshot, "/recoveryText", ""); }},
      {"another diagnostic", [](auto& s) { s.snapshot["recoveryRouteDiagnostic"]["exhaustedBudget"] = true; }},
      {"a dictation started", [](auto& s) { s.preparing = true; }},
  };
  for (const auto& c : moved_on) {
    PlantedApp fresh;
    const UploadContext context = fresh.begun();
    c.change(*fresh.lock());
    // Stale even though the cloud received the report, and stale before the upload's failure.
    EXPECT_EQ(fresh.complete_share(context, {}).error(), failure(FailureKind::Stale)) << c.name;
    EXPECT_FALSE(fresh.lock()->diagnostic_share.delivered) << c.name;
    EXPECT_FALSE(fresh.lock()->diagnostic_share.in_flight) << c.name;
  }
  PlantedApp fresh;
  const UploadContext context = fresh.begun();
  fresh.lock()->secure.device_id = "device_other";
  EXPECT_EQ(fresh.complete_share(context, std::unexpected(FailureKind::RateLimited)).error(),
            failure(FailureKind::Stale));
}

TEST_F(ShareCommandsTest, SigningOutEmptiesTheShareState) {
  const UploadContext context = begun();
  stage_local_session_clear(*lock());
  EXPECT_FALSE(lock()->diagnostic_share.attempt.has_value());
  EXPECT_FALSE(lock()->diagnostic_share.in_flight);
  // The upload that was running finds its attempt gone and changes nothing.
  EXPECT_EQ(complete_share(context, {}).error(), failure(FailureKind::Stale));
  EXPECT_FALSE(lock()->diagnostic_share.attempt.has_value());
}

TEST_F(ShareCommandsTest, TheDispatcherRefusesWithoutSendingAndAPoisonedLockIsReported) {
  // Without a cloud the whole action fails before any upload and leaves nothing in flight.
  lock()->cloud.reset();
  auto result = execute_command_inner(*state_, shell_, command(std::string(kShareDiagnosticsAction), request_payload()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), failure(FailureKind::Unavailable));
  EXPECT_FALSE(lock()->diagnostic_share.in_flight);
  poison();
  result = execute_command_inner(*state_, shell_, command(std::string(kShareDiagnosticsAction), request_payload()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), fixtures::kStateUnavailable);
}

}  // namespace
}  // namespace zuv::app::diagnostic_share_commands
