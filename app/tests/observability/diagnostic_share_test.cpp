// The diagnostic report's JSON forms and the share bookkeeping, without a state or a network.
#include "zuv/app/observability/diagnostic_share.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "zuv/app/dictation/recovery.hpp"
#include "zuv/insertion/route_budget.hpp"

namespace zuv::app::diagnostic_share {
namespace {

RouteDiagnostic failed_everywhere() {
  RouteDiagnostic d;
  d.warmup_status = RouteWarmupStatus::failed;
  d.warmup_ax_error = -25212;
  d.initial = RouteObservation{std::nullopt, EditorRoute::web, 1};
  d.capture = RouteObservation{RouteFailure::from_status(RouteFailureReason::parent_error, -25204, 24),
                               EditorRoute::unknown, 3};
  d.current = RouteObservation{RouteFailure::decided(RouteFailureReason::safety_own_process, 0), EditorRoute::native, 2};
  d.exhausted_budget = true;
  return d;
}

// What the completion keeps reads back as the very diagnostic the route check recorded, and is
// the insertion layer's own export, member for member.
TEST(DiagnosticFormTest, WhatTheCompletionKeepsReadsBackUnchanged) {
  RouteDiagnostic passed;
  RouteDiagnostic secure;
  secure.capture = RouteObservation{RouteFailure::decided(RouteFailureReason::safety_secure, 2), EditorRoute::unknown, 3};
  secure.warmup_status = RouteWarmupStatus::read;
  for (const RouteDiagnostic& route : {passed, secure, failed_everywhere()}) {
    const nlohmann::json kept = route_diagnostic_value(route);
    EXPECT_EQ(kept, route_diagnostic_json(route)) << kept.dump();
    const auto read = Diagnostic::from_snapshot(kept);
    ASSERT_TRUE(read) << kept.dump();
    EXPECT_EQ(*read, Diagnostic::from_route(route)) << kept.dump();
    EXPECT_EQ(read->snapshot_value(), kept);
  }
  const Diagnostic every = Diagnostic::from_route(failed_everywhere());
  ASSERT_TRUE(every.current.has_value());
  EXPECT_EQ(every.capture, (Observation{Route::Unknown, Reason::ParentError, 24, -25204, 3}));
  EXPECT_EQ(*every.current, (Observation{Route::Native, Reason::SafetyOwnProcess, 0, std::nullopt, 2}));
  EXPECT_EQ(every.warmup, (Warmup{WarmupStatus::Failed, -25212}));
}

nlohmann::json valid_form() {
  return nlohmann::json::parse(R"({
      "initial": {"route": "web", "reason": null, "depth": 0, "axError": null, "attempts": 1},
      "capture": {"route": "unknown", "reason": "role_missing", "depth": 24, "axError": -25205, "attempts": 3},
      "current": null,
      "warmup": {"status": "unavailable", "axError": null},
      "exhaustedBudget": false})");
}

TEST(DiagnosticFormTest, OnlyTheExactFormIsRead) {
  ASSERT_TRUE(Diagnostic::from_snapshot(valid_form()));
  EXPECT_FALSE(Diagnostic::from_snapshot(valid_form())->current.has_value());

  struct Case {
    std::string name;
    std::function<void(nlohmann::json&)> change;
  };
  const std::vector<Case> refused = {
      {"absent", [](auto& d) { d = nullptr; }},
      {"not an object", [](auto& d) { d = nlohmann::json::array(); }},
      {"an extra top member", [](auto& d) { d["text"] = "hello"; }},
      {"a missing top member", [](auto& d) { d.erase("exhaustedBudget"); }},
      {"current missing", [](auto& d) { d.erase("current"); }},
      {"an extra observation member", [](auto& d) { d["initial"]["application"] = "Mail"; }},
      {"a missing observation member", [](auto& d) { d["capture"].erase("attempts"); }},
      {"an extra warm-up member", [](auto& d) { d["warmup"]["depth"] = 0; }},
      {"a missing warm-up member", [](auto& d) { d["warmup"].erase("axError"); }},
      {"an unlisted reason", [](auto& d) { d["capture"]["reason"] = "too_slow"; }},
      {"a reason in another case", [](auto& d) { d["capture"]["reason"] = "Role_Missing"; }},
      {"an unlisted route", [](auto& d) { d["initial"]["route"] = "browser"; }},
      {"an unlisted warm-up status", [](auto& d) { d["warmup"]["status"] = "skipped"; }},
      {"depth 25", [](auto& d) { d["capture"]["depth"] = 25; }},
      {"depth past a byte", [](auto& d) { d["capture"]["depth"] = 280; }},
      {"depth as a fraction", [](auto& d) { d["capture"]["depth"] = 3.0; }},
      {"attempts 0", [](auto& d) { d["initial"]["attempts"] = 0; }},
      {"attempts 4", [](auto& d) { d["initial"]["attempts"] = 4; }},
      {"attempts 4 in current", [](auto& d) { d["current"] = d["initial"]; d["current"]["attempts"] = 4; }},
      {"an error past 32 bits", [](auto& d) { d["capture"]["axError"] = 2147483648LL; }},
      {"an error as text", [](auto& d) { d["capture"]["axError"] = "-25205"; }},
      {"the budget as a number", [](auto& d) { d["exhaustedBudget"] = 0; }},
      {"current as text", [](auto& d) { d["current"] = "none"; }},
      {"warm-up null", [](auto& d) { d["warmup"] = nullptr; }},
  };
  for (const auto& c : refused) {
    nlohmann::json form = valid_form();
    c.change(form);
    const auto read = Diagnostic::from_snapshot(form);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), FailureKind::Invalid) << c.name;
  }
  nlohmann::json lowest = valid_form();
  lowest["capture"]["axError"] = -2147483648LL;
  lowest["current"] = lowest["capture"];
  const auto read = Diagnostic::from_snapshot(lowest);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->current, read->capture);
  EXPECT_EQ(read->capture.ax_error, std::numeric_limits<std::int32_t>::min());
}

TEST(ReportTest, TheBodyIsCompactInMemberOrderAndCarriesNoWords) {
  const Report report{"device_0a1b", "1f6b7a52-3c1d-4e2f-8a9b-0c1d2e3f4a5b",
                      Diagnostic::from_route(failed_everywhere())};
  EXPECT_EQ(report.body(),
            R"({"device_id":"device_0a1b","report_id":"1f6b7a52-3c1d-4e2f-8a9b-0c1d2e3f4a5b","diagnostic":{)"
            R"("initial":{"route":"web","reason":null,"depth":0,"axError":null,"attempts":1},)"
            R"("capture":{"route":"unknown","reason":"parent_error","depth":24,"axError":-25204,"attempts":3},)"
            R"("current":{"route":"native","reason":"safety_own_process","depth":0,"axError":null,"attempts":2},)"
            R"("warmup":{"status":"failed","axError":-25212},"exhaustedBudget":true}})");
  EXPECT_TRUE(report.matches_snapshot(report.diagnostic.snapshot_value()));
  nlohmann::json changed = report.diagnostic.snapshot_value();
  changed["exhaustedBudget"] = false;
  EXPECT_FALSE(report.matches_snapshot(changed));
  EXPECT_FALSE(report.matches_snapshot(nullptr));
}

TEST(ReceiptTest, OnlyExactlyTwoTextMembersRead) {
  const auto good = Receipt::read(R"({"report_id":"r-1","status":"received"})");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->report_id, "r-1");
  EXPECT_EQ(good->status, "received");
  EXPECT_TRUE(Receipt::read(R"({ "status" : "queued", "report_id":"r-1" } )"));
  for (const std::string text :
       {R"({"report_id":"r-1"})", R"({"report_id":"r-1","status":"received","at":1})",
        R"({"report_id":"r-1","status":true})", R"({"report_id":1,"status":"received"})",
        R"({"report_id":"r-1","status":"received","status":"received"})", R"([ "r-1", "received" ])",
        R"({"data":{"report_id":"r-1","status":"received"}})", R"({"report_id":"r-1","status":"received"}x)", "",
        "null"}) {
    EXPECT_FALSE(Receipt::read(text)) << text;
  }
  const Report report{"d", "r-1", {}};
  EXPECT_TRUE(good->confirms(report));
  EXPECT_FALSE((Receipt{"r-1", "Received"}.confirms(report)));
  EXPECT_FALSE((Receipt{"r-2", "received"}.confirms(report)));
}

const Binding kBinding{"acct-1", "gen-1", "device_1", "recovery-1"};

Report begun(ShareState& share, const Binding& binding, const Diagnostic& diagnostic) {
  auto result = share.begin(binding, diagnostic);
  EXPECT_TRUE(std::holds_alternative<Report>(result));
  return std::holds_alternative<Report>(result) ? std::get<Report>(result) : Report{};
}

TEST(ShareStateTest, ARetryResendsTheSameReportAndAConfirmedShareIsNotSentAgain) {
  ShareState share;
  const Diagnostic diagnostic = Diagnostic::from_route(failed_everywhere());
  const Report first = begun(share, kBinding, diagnostic);
  EXPECT_EQ(first.device_id, "device_1");
  EXPECT_EQ(first.report_id.size(), 36u);
  EXPECT_EQ(first.diagnostic, diagnostic);
  EXPECT_TRUE(share.in_flight);

  // One upload at a time.
  EXPECT_EQ(std::get<FailureKind>(share.begin(kBinding, diagnostic)), FailureKind::InFlight);

  // A failed upload keeps the attempt for a retry, which carries the same identifier.
  EXPECT_EQ(share.finish(kBinding, first, true, std::unexpected(FailureKind::RateLimited)).error(),
            FailureKind::RateLimited);
  EXPECT_FALSE(share.in_flight);
  const Report retry = begun(share, kBinding, diagnostic);
  EXPECT_EQ(retry, first);

  EXPECT_TRUE(share.finish(kBinding, retry, true, {}));
  EXPECT_TRUE(share.delivered);
  EXPECT_TRUE(std::holds_alternative<AlreadyDelivered>(share.begin(kBinding, diagnostic)));
  EXPECT_FALSE(share.in_flight);

  // Another binding, or another diagnostic, is another report.
  Binding other_text = kBinding;
  other_text.recovery_id = "recovery-2";
  const Report next = begun(share, other_text, diagnostic);
  EXPECT_NE(next.report_id, first.report_id);
  EXPECT_FALSE(share.delivered);
  ASSERT_FALSE(share.finish(other_text, next, true, std::unexpected(FailureKind::Unavailable)));
  Diagnostic changed = diagnostic;
  changed.exhausted_budget = false;
  EXPECT_NE(begun(share, other_text, changed).report_id, next.report_id);
}

TEST(ShareStateTest, AnEndThatNoLongerMatchesIsStaleAndOutranksTheUpload) {
  const Diagnostic diagnostic = Diagnostic::from_route(failed_everywhere());
  {
    ShareState share;
    const Report report = begun(share, kBinding, diagnostic);
    // The live state changed: stale even though the cloud received it, and not delivered.
    EXPECT_EQ(share.finish(kBinding, report, false, {}).error(), FailureKind::Stale);
    EXPECT_FALSE(share.in_flight);
    EXPECT_FALSE(share.delivered);
    EXPECT_EQ(share.finish(kBinding, report, false, std::unexpected(FailureKind::Conflict)).error(),
              FailureKind::Stale);
  }
  {
    // The attempt was emptied during the upload (a sign-in, a sign-out): left alone.
    ShareState share;
    const Report report = begun(share, kBinding, diagnostic);
    share = ShareState{};
    EXPECT_EQ(share.finish(kBinding, report, true, {}).error(), FailureKind::Stale);
    EXPECT_FALSE(share.attempt.has_value());
    EXPECT_FALSE(share.delivered);
  }
  {
    // Replaced by a newer upload: the older end touches nothing of it.
    ShareState share;
    const Report old_report = begun(share, kBinding, diagnostic);
    share = ShareState{};
    const Report newer = begun(share, kBinding, diagnostic);
    EXPECT_EQ(share.finish(kBinding, old_report, true, {}).error(), FailureKind::Stale);
    EXPECT_TRUE(share.in_flight);
    EXPECT_TRUE(share.finish(kBinding, newer, true, {}));
    EXPECT_TRUE(share.delivered);
    // Ended once: a second end of the same upload changes nothing.
    EXPECT_EQ(share.finish(kBinding, newer, true, std::unexpected(FailureKind::Conflict)).error(), FailureKind::Stale);
    EXPECT_TRUE(share.delivered);
  }
}

}  // namespace
}  // namespace zuv::app::diagnostic_share
