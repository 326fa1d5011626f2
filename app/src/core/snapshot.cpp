#include "zuv/app/core/snapshot.hpp"

#include <limits>

#include "zuv/app/services/cleanup.hpp"
#include "zuv/app/core/onboarding.hpp"
#include "zuv/app/learning/personal_learning.hpp"
#include "zuv/app/account/recovery_restore.hpp"
#include "zuv/app/dictation/wake.hpp"
#include "zuv/base/env.hpp"
#include "zuv/base/error.hpp"
#include "zuv/models/language_catalog.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv_build_provenance.hpp"

namespace zuv::app {

std::atomic<std::uint64_t> FRONTEND_SNAPSHOT_CLOCK{0};

namespace {

const std::string* text_at(const nlohmann::json& doc, std::string_view pointer) {
  const nlohmann::json* value = resolve_pointer(doc, pointer);
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

bool is_true_at(const nlohmann::json& doc, std::string_view pointer) {
  const nlohmann::json* value = resolve_pointer(doc, pointer);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::optional<nlohmann::json> copy_of(const nlohmann::json& doc, std::string_view pointer) {
  const nlohmann::json* value = resolve_pointer(doc, pointer);
  if (value == nullptr) return std::nullopt;
  return *value;
}

nlohmann::json account_analytics_member(const AppStateInner& state, bool epoch_odd) {
  const auto& secure = state.secure;
  const auto& session = secure.session;
  const bool pending_revocation =
      session && secure.analytics_revocations_pending.contains(session->account.id);
  const account_analytics::Consent* consent = nullptr;
  const auto& analytics = secure.account_analytics_state;
  if (session && analytics.account_id == session->account.id && analytics.consent) consent = &*analytics.consent;

  nlohmann::json out = nlohmann::json::object();
  out["enabled"] = !pending_revocation && consent != nullptr && epoch_odd && consent->enabled;
  out["version"] = "2";
  out["revision"] = consent != nullptr ? nlohmann::json(std::to_string(consent->consent_revision)) : nlohmann::json();
  out["status"] = pending_revocation ? "pending_revocation" : (consent != nullptr ? "ready" : "unverified");
  out["error"] = analytics.message ? nlohmann::json(*analytics.message) : nlohmann::json();
  return out;
}

}  // namespace

nlohmann::json build_provenance() {
  nlohmann::json parsed = nlohmann::json::parse(kBuildProvenanceJson, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) fatal("compiled build provenance is not a JSON object");
  return parsed;
}

nlohmann::json initial_snapshot(bool cloud_configured, bool permission_adapter_available, std::string_view platform) {
  const bool nearby_text = env_flag("ZUV_NEARBY_TEXT_AVAILABLE");

  nlohmann::json capabilities = {
      {"accountDeletionAvailable", cloud_configured},
      {"applicationUpdaterAvailable", false},
      {"applicationUpdatesManual", true},
      {"cloudConfigured", cloud_configured},
      {"deviceKeyBound", false},
      {"encryptedSyncAvailable", cloud_configured},
      {"globalShortcutAvailable", false},
      {"localDictationAvailable", false},
      {"mfaManagementAvailable", cloud_configured},
      {"modelManagerAvailable", cloud_configured},
      {"nearbyTextAvailable", nearby_text},
      {"permissionAdapterAvailable", permission_adapter_available},
      {"trustedDeviceTransferAvailable", cloud_configured},
      {"wakePhraseAvailable", false},
  };
  nlohmann::json settings = {
      {"analytics", false},
      {"appBehaviour", true},
      {"encryptedSync", false},
      {"languageId", "en-IN"},
      {"languageIds", nlohmann::json::array({"en-IN"})},
      {"learnFromCorrections", true},
      {"marketingMessages", false},
      {"productImprovement", false},
      {"shortcut", nlohmann::json::array({"\u2318", "Shift", "Space"})},
      {"useNearbyText", nearby_text},
      {"wakePhrase", "Hey, Zuv"},
      {"wakePhraseEnabled", false},
  };
  nlohmann::json doc = nlohmann::json::object();
  doc["account"] = {{"authenticated", false}, {"emailVerified", false}, {"mfaEnabled", false}};
  doc["appVersion"] = kAppVersion;
  doc["applications"] = nlohmann::json::array();
  doc["audioDevices"] = nlohmann::json::array();
  doc["buildNotice"] = kBuildNotice;
  doc["buildProvenance"] = build_provenance();
  doc["capabilities"] = std::move(capabilities);
  doc["contextGraph"] = nlohmann::json::array();
  doc["contextGraphError"] = nullptr;
  doc["corrections"] = nlohmann::json::array();
  doc["currentDraftId"] = nullptr;
  doc["currentDraftLanguageId"] = nullptr;
  doc["devices"] = nlohmann::json::array();
  doc["dictationTestActive"] = false;
  doc["dictationTestId"] = nullptr;
  doc["dictationTestRunId"] = nullptr;
  doc["languages"] = language_catalog::languages(false, std::nullopt, false, model_download::Idle{});
  doc["learned"] = nlohmann::json::array();
  doc["modelSetup"] = {{"state", "idle"}};
  doc["onboarding"] = {{"complete", false},
                       {"mfaReenrollmentRequired", false},
                       {"platform", platform},
                       {"recoveryKitDeferred", false},
                       {"step", "welcome"}};
  doc["onboardingTestTranscript"] = nullptr;
  doc["online"] = true;
  doc["permissions"] = {{"accessibility", "unknown"}, {"microphone", "unknown"}};
  doc["settings"] = std::move(settings);
  doc["snippets"] = nlohmann::json::array();
  doc["status"] = "needs_attention";
  doc["statusDetail"] = "Zuv is starting";
  doc["transcripts"] = nlohmann::json::array();
  doc["vocabulary"] = nlohmann::json::array();
  return doc;
}

std::uint64_t next_snapshot_sequence() {
  std::uint64_t current = FRONTEND_SNAPSHOT_CLOCK.load();
  do {
    if (current == std::numeric_limits<std::uint64_t>::max()) fatal(kSnapshotSequenceExhausted);
  } while (!FRONTEND_SNAPSHOT_CLOCK.compare_exchange_weak(current, current + 1));
  return current + 1;
}

nlohmann::json frontend_snapshot(const AppStateInner& state) {
  nlohmann::json copy = state.snapshot;
  const auto& secure = state.secure;
  const auto& session = secure.session;

  const bool cleanup_matches = session && state.cloud_cleanup.account_id == session->account.id &&
                               state.cloud_cleanup.current &&
                               original_matches_visible_source(state.snapshot, state.cloud_cleanup);
  set_value(copy, "/cloudCleanup/originalMatchesSource", cleanup_matches);

  const WakeListenerStatus wake = wake_listener_status(state);
  set_value(copy, "/wakeListener",
            {{"state", wake.state}, {"reason", wake.reason ? nlohmann::json(*wake.reason) : nlohmann::json()}});

  const auto pending = recovery_restore::pending_id(secure);
  set_value(copy, "/recoveryPendingId", pending ? nlohmann::json(*pending) : nlohmann::json());
  set_value(copy, "/recoveryRestorePending", secure.recovery_install.has_value());
  const bool has_revision = secure.recovery_export && secure.recovery_export->saved_revision;
  set_value(copy, "/recoveryKitRevision",
            has_revision ? nlohmann::json(*secure.recovery_export->saved_revision) : nlohmann::json());

  nlohmann::json photo;
  if (session) {
    const auto found = secure.profile_photos.find(session->account.id);
    if (found != secure.profile_photos.end()) photo = found->second;
  }
  set_value(copy, "/account/photoDataUrl", std::move(photo));

  const std::uint64_t epoch = state.observability.consent_epoch();
  const bool epoch_odd = (epoch & 1) != 0;
  set_value(copy, "/settings/analytics", epoch_odd);

  if (copy.is_object()) {
    copy["snapshotSequence"] = std::to_string(next_snapshot_sequence());
    copy["analyticsConsent"] = {{"enabled", epoch_odd}, {"epoch", std::to_string(epoch)}};
    copy["accountAnalytics"] = account_analytics_member(state, epoch_odd);
  }
  return copy;
}

CommandResult<void> persist_snapshot(AppStateInner& state, bool include_onboarding_flags) {
  const nlohmann::json& doc = state.snapshot;
  // Through the copy-then-commit path: copies the state cannot save (an interface value that
  // breaks a rule, copies that outgrow the file) are refused without becoming the current
  // state, so they cannot make every later save of the run fail.
  const auto copy_lasting_parts = [&](SecureState& secure) {
    secure.settings = copy_of(doc, "/settings");
    secure.transcripts = copy_of(doc, "/transcripts");
    // While the personal lists are quarantined ("/privacyLocalReady" false) the window shows them
    // empty; the saved copies stay as they were, since the vocabulary rows and pronunciations
    // exist nowhere else and must come back once the privacy journal verifies.
    const nlohmann::json* ready = resolve_pointer(doc, "/privacyLocalReady");
    if (ready == nullptr || !ready->is_boolean() || ready->get<bool>()) {
      secure.vocabulary = copy_of(doc, "/vocabulary");
      secure.corrections = learning_controls::display_cache(doc, "/corrections");
      secure.learned = learning_controls::display_cache(doc, "/learned");
    }
    secure.applications = copy_of(doc, "/applications");
    // The sign-in screens take the address as typed; one longer than any stored address may be
    // is not kept, rather than refusing this and every later save.
    const std::string* email = text_at(doc, "/onboarding/email");
    secure.onboarding_email = email != nullptr && email->size() <= kMaxEmailBytes
                                  ? std::optional<std::string>(*email)
                                  : std::nullopt;
    const std::string* step = text_at(doc, "/onboarding/step");
    secure.onboarding_step =
        step != nullptr && is_setup_step(*step) ? std::optional<std::string>(*step) : std::nullopt;
    if (include_onboarding_flags) {
      secure.onboarding_complete = is_true_at(doc, "/onboarding/complete");
      secure.recovery_kit_deferred = is_true_at(doc, "/onboarding/recoveryKitDeferred");
    }
  };
  return apply_secure_change(state.secure_store, state.secure, state.observability, copy_lasting_parts);
}

}  // namespace zuv::app
