#include <chrono>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/dictation/dictation_completion.hpp"
#include "zuv/app/dictation/dictation_start.hpp"
#include "zuv/app/dictation/recognition_progress.hpp"

namespace zuv::app {

void run_dictation_job(DictationJob& job) {
  if (job.shell == nullptr || !job.state) return;
  // The first level report goes out at once: the callbacks' clock starts 100 ms in the past
  // (or at the clock's origin when it cannot go back that far).
  const auto now = std::chrono::steady_clock::now();
  constexpr auto kLead = std::chrono::milliseconds(100);
  const auto started = now.time_since_epoch() >= kLead ? now - kLead : now;
  DictationCallbacks callbacks = DictationCallbacks::for_dictation(*job.shell, job.control, started);
  DictationResult outcome = run(job.host, job.control, std::move(job.request), callbacks);
  complete_dictation(*job.state, *job.shell, job.control, job.destination, job.completion_ticket,
                     std::move(job.test_id), job.consent_epoch, std::move(outcome));
}

}  // namespace zuv::app
