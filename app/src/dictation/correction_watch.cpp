#include "zuv/app/dictation/correction_watch.hpp"

#include <memory>
#include <system_error>
#include <thread>

#include "zuv/base/clock.hpp"
#include "zuv/context/correction_observer.hpp"
#include "zuv/context/correction_session.hpp"

namespace zuv::app {

namespace {

// Everything one armed watch owns for its whole life; moved to the watch thread.
struct Watch {
  CorrectionWatchHooks hooks;
  SystemInsertionTarget target;
  std::optional<std::string> bundle_id;
  LearningTicket ticket;
  std::function<void(const ClassifiedCorrection&)> on_correction;
  SystemCorrectionObservationProvider provider;
  CorrectionWatchSession session;
};

// The polling loop. Holds no application lock: on_correction takes the state lock itself.
void poll(Watch& watch) {
  for (;;) {
    watch.hooks.sleep(kCorrectionPollInterval);
    if (!watch.ticket.is_active()) return;
    if (!watch.target.is_current_editor() || watch.provider.is_invalidated()) return;
    const std::uint64_t now = watch.hooks.now_ms ? watch.hooks.now_ms() : 0;
    if (now != 0 && now > watch.session.receipt().observe_until_ms) return;
    std::optional<std::string> focused;
    if (watch.hooks.focused_application) {
      if (auto app = watch.hooks.focused_application->focused_application()) focused = std::move(app->bundle_id);
    }
    if (!watch.ticket.is_active()) return;
    auto window = watch.provider.current_window(watch.session.suggested_probe_chars());
    if (!window) return;
    if (!*window) continue;
    if (!watch.ticket.is_active()) return;
    auto outcome = watch.session.observe(focused, now, **window);
    switch (outcome.kind) {
      case CorrectionWatchOutcome::Kind::Pending:
        continue;
      case CorrectionWatchOutcome::Kind::Learned:
        if (watch.on_correction && outcome.learning) watch.on_correction(*outcome.learning);
        return;
      case CorrectionWatchOutcome::Kind::Ended:
        return;
    }
  }
}

}  // namespace

CorrectionWatchHooks CorrectionWatchHooks::system() {
  // Never destroyed: a detached watch thread may still ask it while the process exits.
  static const auto* const provider = new SystemFocusedApplicationProvider();
  CorrectionWatchHooks hooks;
  hooks.now_ms = [] { return unix_time_ms(); };
  hooks.sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
  hooks.focused_application = provider;
  hooks.start_thread = [](std::function<void()> body) {
    try {
      std::thread(std::move(body)).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  };
  return hooks;
}

bool arm_desktop_correction_watch(std::string text, std::optional<SystemInsertionTarget> target,
                                  std::optional<std::string> bundle_id, bool adaptation_enabled,
                                  LearningTicket correction_ticket,
                                  std::function<void(const ClassifiedCorrection&)> on_correction) {
  return arm_desktop_correction_watch_with(CorrectionWatchHooks::system(), std::move(text), std::move(target),
                                           std::move(bundle_id), adaptation_enabled, std::move(correction_ticket),
                                           std::move(on_correction));
}

bool arm_desktop_correction_watch_with(const CorrectionWatchHooks& hooks, std::string text,
                                       std::optional<SystemInsertionTarget> target,
                                       std::optional<std::string> bundle_id, bool adaptation_enabled,
                                       LearningTicket correction_ticket,
                                       std::function<void(const ClassifiedCorrection&)> on_correction) {
  if (!correction_ticket.is_active() || !target) return false;
  if (!target->is_current_editor()) return false;
  auto provider = SystemCorrectionObservationProvider::new_for_target(*target, true);
  for (int attempt = 0; attempt < kCorrectionArmAttempts; ++attempt) {
    if (attempt > 0) hooks.sleep(kCorrectionArmInterval);
    if (!correction_ticket.is_active() || !target->is_current_editor() || provider.is_invalidated()) return false;
    auto window = provider.current_window(kCorrectionArmProbeChars);
    if (!window || !*window) continue;
    if (!correction_ticket.is_active()) return false;
    const std::uint64_t now = hooks.now_ms ? hooks.now_ms() : 0;
    auto session = CorrectionWatchSession::arm(text, bundle_id, adaptation_enabled, now, **window);
    if (!session || !*session) continue;
    auto watch = std::make_shared<Watch>(Watch{hooks, std::move(*target), std::move(bundle_id),
                                               std::move(correction_ticket), std::move(on_correction),
                                               std::move(provider), std::move(**session)});
    // Unnamed and detached: the watch may outlive the dictation. Without a thread it is skipped.
    return hooks.start_thread && hooks.start_thread([watch] { poll(*watch); });
  }
  return false;
}

}  // namespace zuv::app
