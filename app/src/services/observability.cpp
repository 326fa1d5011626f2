#include "zuv/app/services/observability.hpp"

#include <algorithm>
#include <array>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/base/clock.hpp"
#include "zuv/base/random.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::app {
namespace {

void start_session(AnalyticsState& state, std::optional<std::string> identity, std::string_view kind,
                   std::string session_id) {
  state.identity = std::move(identity);
  state.identity_kind = std::string(kind);
  state.session_id = std::move(session_id);
  state.session_started_ms = unix_time_ms();
  state.session_events = 0;
  state.account_subject_id.reset();
  state.account_consent_epoch.reset();
  state.account_lease_until_ms.reset();
}

void move_to_revoked_epoch(std::atomic<std::uint64_t>& epoch) {
  std::uint64_t current = epoch.load();
  while (!epoch.compare_exchange_weak(current, next_revoked_epoch(current))) {
  }
}

// A UUID in hyphenated form (either case), other than the nil UUID; its lower-case text.
std::optional<std::string> usable_uuid(std::optional<std::string_view> text) {
  if (!text || text->size() != 36) return std::nullopt;
  std::string out;
  bool nil = true;
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = (*text)[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
      out += c;
      continue;
    }
    const char lower = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    if (!((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f'))) return std::nullopt;
    if (lower != '0') nil = false;
    out += lower;
  }
  if (nil) return std::nullopt;
  return out;
}

}  // namespace

bool UiSignal::valid() const { return false; }

std::string safe_distinct_id(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  const bool usable = !trimmed.empty() && trimmed.size() <= 128 && std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == '_';
  });
  return usable ? std::string(trimmed) : std::string(kAnonymousInstallationId);
}

std::uint64_t next_revoked_epoch(std::uint64_t epoch) { return (epoch & ~std::uint64_t{1}) + 2; }

void change_analytics_identity(std::atomic<std::uint64_t>& consent_epoch, Poisonable<AnalyticsState>& state,
                               std::optional<std::string_view> identity, bool force) {
  auto guard = state.lock();
  if (guard.poisoned()) {
    move_to_revoked_epoch(consent_epoch);
    return;
  }
  if (!force && guard->identity_kind == kIdentityAnonymousInstall &&
      guard->identity == (identity ? std::optional<std::string>(std::string(*identity)) : std::nullopt)) {
    return;
  }
  start_session(*guard, identity ? std::optional<std::string>(std::string(*identity)) : std::nullopt,
                kIdentityAnonymousInstall, new_uuid_v4());
  move_to_revoked_epoch(consent_epoch);
}

ProductionObservability::ProductionObservability()
    : epoch_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      state_(std::make_shared<Poisonable<AnalyticsState>>()),
      tap_(std::make_shared<Tap>()) {
  state_->lock()->session_id = new_uuid_v4();
}

ProductionObservability ProductionObservability::start(std::optional<std::string_view> installation_identity,
                                                       bool analytics_enabled, std::optional<std::string_view>,
                                                       std::optional<std::filesystem::path>) {
  ProductionObservability handle;
  {
    auto guard = handle.state_->lock();
    guard->session_started_ms = unix_time_ms();
    if (installation_identity) guard->identity = safe_distinct_id(*installation_identity);
  }
  handle.epoch_->store(installation_identity && analytics_enabled ? 1 : 0);
  return handle;
}

std::optional<OperationSpan> ProductionObservability::begin_operation(std::string_view) const { return std::nullopt; }

void ProductionObservability::finish_operation(std::optional<OperationSpan>, std::optional<std::string_view>) const {}

void ProductionObservability::flush_before_restart() const {}

void ProductionObservability::record_activity(std::uint64_t, const UiSignal&) const {}

void ProductionObservability::deliver(const AnalyticsEvent& event) const {
  std::function<void(const AnalyticsEvent&)> tap;
  {
    std::lock_guard lock(tap_->mutex);
    tap = tap_->deliver;
  }
  if (tap) tap(event);
}

void ProductionObservability::set_event_tap(std::function<void(const AnalyticsEvent&)> tap) const {
  std::lock_guard lock(tap_->mutex);
  tap_->deliver = std::move(tap);
}

void ProductionObservability::record(std::uint8_t kind, const AnalyticsContext& context) const {
  if ((consent_epoch() & 1U) == 0) return;
  deliver(AnalyticsEvent{kind, context.code, context.detail});
}

void ProductionObservability::finish_dictation_at_epoch(std::uint64_t consent_epoch, DictationAttemptEnd end,
                                                        std::optional<std::string_view> code,
                                                        std::uint8_t detail) const {
  if ((consent_epoch & 1U) == 0 || consent_epoch != this->consent_epoch()) return;
  const std::uint8_t kind = end == DictationAttemptEnd::Completed ? kAnalyticsDictationCompleted
                            : end == DictationAttemptEnd::Failed  ? kAnalyticsDictationFailed
                                                                  : kAnalyticsDictationCancelled;
  deliver(AnalyticsEvent{kind, code ? std::optional<std::string>(*code) : std::nullopt, detail});
}

void ProductionObservability::finish_in_app_dictation() const {
  if ((consent_epoch() & 1U) != 0) deliver(AnalyticsEvent{kAnalyticsInAppDictationFinished, std::nullopt});
}

void ProductionObservability::finish_onboarding_test() const {
  if ((consent_epoch() & 1U) != 0) deliver(AnalyticsEvent{kAnalyticsOnboardingTestFinished, std::nullopt});
}

void ProductionObservability::record_capture_diagnostics(const CaptureDiagnostics&) const {}

std::uint64_t ProductionObservability::consent_epoch() const { return epoch_->load(); }

void ProductionObservability::set_analytics_enabled(bool enabled) const {
  auto guard = state_->lock();
  if (guard.poisoned()) {
    std::uint64_t current = epoch_->load();
    while ((current & 1U) != 0 && !epoch_->compare_exchange_weak(current, current + 1)) {
    }
    return;
  }
  AnalyticsState& state = *guard;
  const std::uint64_t now = unix_time_ms();
  // An account identity is leased: granted only until the lease runs out (none yet: not current).
  const bool lease_current = state.identity_kind != kIdentityAccount ||
                             (state.account_lease_until_ms && now < *state.account_lease_until_ms);
  const std::uint64_t wanted = enabled && state.identity && lease_current ? 1U : 0U;
  std::uint64_t current = epoch_->load();
  while ((current & 1U) != wanted) {
    if (!epoch_->compare_exchange_weak(current, current + 1)) continue;
    state.session_started_ms = now;
    state.session_events = 0;
    if (state.identity_kind == kIdentityAnonymousInstall) state.session_id = new_uuid_v4();
    break;
  }
}

void ProductionObservability::clear_identity() { change_analytics_identity(*epoch_, *state_, std::nullopt, true); }

void ProductionObservability::ensure_analytics_identity(std::string_view installation_id) {
  change_analytics_identity(*epoch_, *state_, safe_distinct_id(installation_id), false);
}

bool ProductionObservability::ensure_account_analytics_identity(std::optional<std::string_view> analytics_subject_id,
                                                                std::optional<std::string_view> consent_epoch) {
  const auto subject = usable_uuid(analytics_subject_id);
  const auto epoch_id = usable_uuid(consent_epoch);
  if (!subject || !epoch_id) return false;
  auto guard = state_->lock();
  if (guard.poisoned()) {
    move_to_revoked_epoch(*epoch_);
    return false;
  }
  if (guard->identity_kind == kIdentityAccount && guard->account_subject_id == subject &&
      guard->account_consent_epoch == epoch_id) {
    return true;
  }
  move_to_revoked_epoch(*epoch_);
  start_session(*guard, *subject, kIdentityAccount, *epoch_id);
  guard->account_subject_id = subject;
  guard->account_consent_epoch = epoch_id;
  return true;
}

CommandResult<nlohmann::json> revoke_desktop_analytics(AppState& state, shell::Shell&, std::optional<bool>,
                                                       std::optional<std::string_view>,
                                                       std::optional<std::string_view>) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  return frontend_snapshot(*guard);
}

}  // namespace zuv::app
