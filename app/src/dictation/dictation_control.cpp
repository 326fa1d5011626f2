#include "zuv/app/dictation/dictation_control.hpp"

namespace zuv::app {

void DictationControl::request_cancel_locked(DictationPhase& phase) {
  phase = DictationPhase::Cancelled;
  cancelled.store(true);
  stop_requested.store(true);
  stop_attached_capture();
}

bool DictationControl::stop() {
  auto guard = state.lock();
  if (guard.poisoned()) return false;
  switch (*guard) {
    case DictationPhase::Starting:
      // Nothing has been heard yet: a stop now can only end the dictation without words.
      request_cancel_locked(*guard);
      return true;
    case DictationPhase::Capturing:
    case DictationPhase::Cancelled: stop_requested.store(true); return true;
    case DictationPhase::Committed:
    case DictationPhase::Closed: break;
  }
  return false;
}

bool DictationControl::cancel() {
  auto guard = state.lock();
  if (guard.poisoned()) return false;
  switch (*guard) {
    case DictationPhase::Starting:
    case DictationPhase::Capturing:
    case DictationPhase::Cancelled: request_cancel_locked(*guard); return true;
    case DictationPhase::Committed:
    case DictationPhase::Closed: break;
  }
  return false;
}

bool DictationControl::close() {
  auto guard = state.lock();
  if (guard.poisoned()) return true;
  const bool was_cancelled = *guard == DictationPhase::Cancelled;
  *guard = DictationPhase::Closed;
  return was_cancelled;
}

void DictationControl::stop_attached_capture() {
  auto guard = attached_capture.lock();
  if (guard.poisoned()) return;
  if (*guard) (*guard)->store(true);
}

std::optional<DictationPhase> DictationControl::phase() {
  auto guard = state.lock();
  if (guard.poisoned()) return std::nullopt;
  return *guard;
}

CaptureControl::Entry DictationControl::enter_capture(const std::function<bool()>& open) {
  auto guard = state.lock();
  if (guard.poisoned() || *guard != DictationPhase::Starting) return Entry::NotStarting;
  if (!open()) return Entry::OpenFailed;
  *guard = DictationPhase::Capturing;
  return Entry::Capturing;
}

void DictationControl::attach_capture_stop(std::shared_ptr<std::atomic<bool>> stop) {
  if (!stop) return;
  auto guard = state.lock();
  if (guard.poisoned()) {
    stop->store(true);
    return;
  }
  if (cancelled.load()) stop->store(true);
  auto attached = attached_capture.lock();
  *attached = std::move(stop);
}

Result<std::shared_ptr<DictationControl>> DictationHost::begin() {
  auto guard = session->current.lock();
  if (guard.poisoned()) return fail(ZuvError::state(std::string(kDictationSlotPoisonedMessage)));
  if (*guard) return fail(ZuvError::state(std::string(kDictationAlreadyActiveMessage)));
  *guard = std::make_shared<DictationControl>();
  return *guard;
}

void DictationHost::finish(const std::shared_ptr<DictationControl>& control) {
  {
    auto guard = session->current.lock();
    if (guard.poisoned() || !control || *guard != control) return;
    guard->reset();
  }
  session->emptied.notify_all();
}

bool DictationHost::is_current(const std::shared_ptr<DictationControl>& control) {
  return control && is_current_control(*control);
}

bool DictationHost::is_current_control(const DictationControl& control) {
  auto guard = session->current.lock();
  return !guard.poisoned() && guard->get() == &control;
}

std::shared_ptr<DictationControl> DictationHost::current_control() {
  auto guard = session->current.lock();
  if (guard.poisoned()) return nullptr;
  return *guard;
}

bool DictationHost::is_active() {
  auto guard = session->current.lock();
  return guard.poisoned() || *guard != nullptr;
}

bool DictationHost::stop() {
  auto guard = session->current.lock();
  if (guard.poisoned() || !*guard) return false;
  return (*guard)->stop();
}

std::shared_ptr<DictationControl> DictationHost::cancel() {
  std::shared_ptr<DictationControl> control;
  {
    auto guard = session->current.lock();
    if (guard.poisoned()) return nullptr;
    control = *guard;
  }
  if (!control || !control->cancel()) return nullptr;
  return control;
}

bool DictationHost::stop_and_wait(std::chrono::milliseconds timeout) {
  auto guard = session->current.lock();
  if (guard.poisoned()) return false;
  if (!*guard) return true;
  (*guard)->cancel();
  const bool emptied =
      guard.wait_for(session->emptied, timeout,
                     [](const std::shared_ptr<DictationControl>& slot) { return !slot; });
  return emptied && !session->current.is_poisoned();
}

bool DictationHost::stop_specific_and_wait(const std::shared_ptr<DictationControl>& control,
                                           std::chrono::milliseconds timeout) {
  auto guard = session->current.lock();
  if (guard.poisoned()) return false;
  if (!control || *guard != control) return true;
  control->cancel();
  const bool gone = guard.wait_for(
      session->emptied, timeout,
      [&](const std::shared_ptr<DictationControl>& slot) { return slot != control; });
  return gone && !session->current.is_poisoned();
}

}  // namespace zuv::app
