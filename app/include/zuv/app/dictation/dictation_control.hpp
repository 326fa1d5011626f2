// The one running dictation: DictationHost holds the session slot of the process, and each
// dictation's DictationControl carries its phase, its stop and cancel requests, the stop flag of
// a microphone stream taken over from the wake listener and the one-time commit of its text.
//
// Controls are shared (the slot, the dictation thread, the shortcut recording and commands may
// each hold one) and are compared by the identity of the shared object, never by contents.
//
// Lock order: the AppState lock, then the slot mutex, then a control's state mutex, then its
// attach mutex. Every mutex here may be poisoned by a holder that died by an exception; the
// operations then answer as documented beside each one and never end the process.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "zuv/base/concurrency.hpp"
#include "zuv/app/dictation/semantic_runtime.hpp"
#include "zuv/base/error.hpp"
#include "zuv/speech/asr.hpp"
#include "zuv/speech/capture.hpp"

namespace zuv::app {

enum class DictationPhase : std::uint8_t {
  Starting = 0,   // created by begin; no microphone open yet
  Capturing = 1,  // the capture opened the microphone or took the wake listener's stream
  Committed = 2,  // the final text's delivery ran under commit
  Closed = 3,     // the completion closed the dictation
  Cancelled = 4,  // a cancel took effect, or a stop arrived before capture began
};

inline constexpr std::string_view kDictationAlreadyActiveMessage =
    "a dictation session is already active";
inline constexpr std::string_view kDictationSlotPoisonedMessage =
    "dictation session state was poisoned";
inline constexpr std::string_view kSpeechModelCachePoisonedMessage = "speech model cache was poisoned";
inline constexpr std::string_view kRomanModelCachePoisonedMessage = "Roman model cache was poisoned";

class RomanModel;

// The speech model kept loaded between dictations: the file it came from and the engine, whose
// copies share the loaded whisper.cpp model.
struct CachedModel {
  std::filesystem::path path;
  NativeWhisperEngine engine;
};

// The transliteration model kept loaded between dictations, by its bundle directory.
struct CachedRomanModel {
  std::filesystem::path dir;
  std::shared_ptr<const RomanModel> model;
};

class DictationControl final : public CaptureControl {
 public:
  // The phase, under the control's state mutex. The capture moves it from Starting to Capturing
  // itself, holding this lock while it opens the microphone.
  Poisonable<DictationPhase> state{DictationPhase::Starting};
  // Written with the state mutex held, read without it by the capture and the dictation thread.
  // They only ever go from false to true.
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> cancelled{false};
  // The stop flag of a microphone stream handed over from the wake listener; setting it stops
  // that stream.
  Poisonable<std::shared_ptr<std::atomic<bool>>> attached_capture;

  // Starting: becomes Cancelled (no microphone yet, so nothing to deliver). Capturing: only
  // asks the capture to end; the words are still delivered. Cancelled: asks again. True in
  // those three phases; false after a commit or close, and with a poisoned state mutex.
  bool stop();
  // Starting, Capturing or Cancelled: Cancelled, both flags set, the attached stream stopped;
  // true. Committed or Closed: nothing, false. Poisoned: false.
  bool cancel();
  // Sets Closed and answers whether the dictation had been cancelled. A poisoned state mutex
  // answers true: the completion then treats the dictation as cancelled.
  bool close();
  // Only in Capturing: runs `action` while holding the state mutex, sets Committed and answers
  // the action's result (true for an action without one). In any other phase, or poisoned, the
  // action is not run and the answer is none (false). A stop or cancel issued meanwhile waits
  // for the action and then finds Committed.
  template <class Action>
  auto commit(Action&& action);
  // Sets the attached stop flag, if any. A poisoned attach mutex: nothing.
  void stop_attached_capture();
  // The current phase; nothing when the state mutex is poisoned.
  std::optional<DictationPhase> phase();

  // The capture's view (CaptureControl). enter_capture runs the microphone's open under the
  // state mutex and only in Starting, then moves the phase to Capturing; the flags are read
  // without the mutex; attach_capture_stop keeps a handed-over microphone's stop flag in
  // attached_capture (taken inside the state mutex), setting it at once when the dictation is
  // already cancelled or the state mutex is poisoned.
  Entry enter_capture(const std::function<bool()>& open) override;
  bool capture_stop_requested() const override { return stop_requested.load(); }
  bool capture_cancelled() const override { return cancelled.load(); }
  void attach_capture_stop(std::shared_ptr<std::atomic<bool>> stop) override;

 private:
  void request_cancel_locked(DictationPhase& phase);
};

template <class Action>
auto DictationControl::commit(Action&& action) {
  using R = std::invoke_result_t<Action&>;
  auto guard = state.lock();
  const bool open = !guard.poisoned() && *guard == DictationPhase::Capturing;
  if constexpr (std::is_void_v<R>) {
    if (!open) return false;
    action();
    *guard = DictationPhase::Committed;
    return true;
  } else {
    if (!open) return std::optional<R>();
    std::optional<R> result(action());
    *guard = DictationPhase::Committed;
    return result;
  }
}

// The session slot: the control of the one registered dictation, and the condition variable
// that wakes waiters when the slot empties.
struct DictationSessionSlot {
  Poisonable<std::shared_ptr<DictationControl>> current;
  std::condition_variable emptied;
};

// Copies share the slot: every copy sees the same running dictation.
class DictationHost {
 public:
  std::shared_ptr<DictationSessionSlot> session = std::make_shared<DictationSessionSlot>();
  // The last loaded speech and transliteration models, kept until a dictation selects another
  // file or directory. Only the dictation thread takes these mutexes, never together with the
  // state lock and never while it reports progress; a whole load runs under them.
  std::shared_ptr<Poisonable<std::optional<CachedModel>>> speech_model =
      std::make_shared<Poisonable<std::optional<CachedModel>>>();
  std::shared_ptr<Poisonable<std::optional<CachedRomanModel>>> roman_model =
      std::make_shared<Poisonable<std::optional<CachedRomanModel>>>();
  // The local semantic repair the text stages may ask.
  std::shared_ptr<const SemanticRuntime> semantic = std::make_shared<const SemanticRuntime>();

  // Registers a new dictation. State "a dictation session is already active" while one is
  // registered (it stays), State "dictation session state was poisoned" on a poisoned slot.
  Result<std::shared_ptr<DictationControl>> begin();
  // Empties the slot and wakes every waiter, only when it holds this very control; a newer
  // dictation stays registered. Poisoned: nothing.
  void finish(const std::shared_ptr<DictationControl>& control);
  // Whether the slot holds this very control. Poisoned: false.
  bool is_current(const std::shared_ptr<DictationControl>& control);
  bool is_current_control(const DictationControl& control);
  // The registered control, or nothing (also when poisoned).
  std::shared_ptr<DictationControl> current_control();
  // Whether a dictation is registered; a slot that cannot be read counts as busy (true).
  bool is_active();
  // DictationControl::stop on the registered control, with the slot mutex held. Empty slot or
  // poisoned: false.
  bool stop();
  // DictationControl::cancel on the registered control after the slot mutex is released; the
  // control when that cancel took effect, else nothing (also when poisoned).
  std::shared_ptr<DictationControl> cancel();
  // Cancels the registered dictation and waits, at most `timeout`, until the slot is empty.
  // True when it is (at once for an empty slot); false on time-out or poisoning.
  bool stop_and_wait(std::chrono::milliseconds timeout);
  // The same for `control` only: true at once when the slot is empty or holds another control
  // (which is left alone); otherwise cancels it and waits until the slot no longer holds it.
  // False on time-out or poisoning, including poisoning seen after the wait.
  bool stop_specific_and_wait(const std::shared_ptr<DictationControl>& control,
                              std::chrono::milliseconds timeout);
};

}  // namespace zuv::app
