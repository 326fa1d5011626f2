// Speech recognition on the device with whisper.cpp: 16 kHz mono audio in, one text out.
//
// NativeWhisperEngine does one decode per call and keeps no text between calls. Copies share
// the loaded model (freed when the last copy goes) and each decode creates its own decoding
// state, so copies may decode at the same time on different threads. The engine holds no lock.
// A partial decode that its caller gives up runs to whisper.cpp's next check on a thread of its
// own; the model is freed only after such decodes have ended.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/base/error.hpp"
#include "zuv/context/context.hpp"
#include "zuv/speech/audio.hpp"
#include "zuv/speech/language.hpp"

struct whisper_full_params;

namespace zuv {

// Messages of the recogniser; "{}" stands for the value named beside it.
inline constexpr std::string_view kWhisperModelMissingMessage = "Whisper model does not exist: {}";  // path
inline constexpr std::string_view kWhisperModelPathNotUtf8Message = "Whisper model path is not valid UTF-8";
inline constexpr std::string_view kWhisperModelLoadMessage = "could not load Whisper model: {}";  // cause
inline constexpr std::string_view kWhisperMultilingualRequiredMessage =
    "language profile `{}` requires a multilingual Whisper model; English-only .en models cannot be "
    "used";  // profile id
inline constexpr std::string_view kWhisperCanonicalAudioMessage =
    "native Whisper requires canonical 16 kHz mono audio";
inline constexpr std::string_view kWhisperEmptyAudioMessage = "native Whisper cannot transcribe empty audio";
inline constexpr std::string_view kWhisperNonFiniteAudioMessage =
    "native Whisper audio contains non-finite samples";
inline constexpr std::string_view kWhisperStateMessage = "could not create Whisper state: {}";  // cause
inline constexpr std::string_view kWhisperInferenceMessage = "Whisper inference failed: {}";    // cause
inline constexpr std::string_view kWhisperEmptyTranscriptMessage = "native Whisper returned an empty transcript";

inline constexpr std::string_view kWhisperEngineLabel = "whisper.cpp-native";
// The thread of a partial decode that its caller may give up waiting for.
inline constexpr std::string_view kPartialDecodeThreadName = "zuv-asr-partial";
// The same thread (and whisper.cpp's threads for it) once its caller has given it up.
inline constexpr std::string_view kGivenUpPartialThreadName = "zuv-asr-dropped";

// A hint longer than this is never tokenised for the prompt.
inline constexpr std::size_t kMaxWhisperPromptBytes = 32000;
inline constexpr std::uint32_t kMaxWhisperThreads = 8;

// The result of a recognition.
struct Transcript {
  std::string text;                     // words separated by single spaces, trimmed
  std::string engine;                   // the recogniser's label
  std::optional<std::string> language;  // the profile id of the decode: "en", "hi" or "hi-en"

  friend bool operator==(const Transcript&, const Transcript&) = default;
};

// What the streaming recognition needs of a recogniser. Copies are cheap and share the model;
// no operation changes the engine.
// - prompt_for: what the context contributes to every decode of one dictation, worked out once
//   (the context is fixed for the whole dictation, and tokenising its hint is not free);
// - transcribe_audio: the whole recording; an empty text is an error;
// - transcribe_partial_audio: one window of a running dictation; an empty text gives nullopt,
//   and so does a decode given up because `abandon` was requested (its text would be dropped
//   anyway), never an error. Once `abandon` is requested the call should return without
//   waiting for the rest of the decode, so that the final decode can start at once.
template <class E>
concept AudioAsrEngine = std::copy_constructible<E> &&
    std::copy_constructible<typename E::Prompt> &&
    requires(const E& engine, const AudioChunk& audio, const ContextSnapshot& context,
             const typename E::Prompt& prompt, std::stop_token abandon) {
  { engine.prompt_for(context) } -> std::same_as<typename E::Prompt>;
  { engine.transcribe_audio(audio, prompt) } -> std::same_as<Result<Transcript>>;
  {
    engine.transcribe_partial_audio(audio, prompt, abandon)
    } -> std::same_as<Result<std::optional<Transcript>>>;
};

// The prompt tokens of a dictation's decodes (none: no prompt).
struct WhisperPrompt {
  std::vector<std::int32_t> tokens;

  friend bool operator==(const WhisperPrompt&, const WhisperPrompt&) = default;
};

// Decoding threads for `available` hardware threads (0 when unknown): at most 8, at least 1.
std::uint32_t decoding_thread_count(std::uint32_t available);

class NativeWhisperEngine {
 public:
  using Prompt = WhisperPrompt;

  // Loads a whisper.cpp model file with the English profile and min(hardware threads available
  // to the process, 8) decoding threads. Fails with InvalidInput "Whisper model does not exist:
  // {path}" unless the path names a regular file, InvalidInput "Whisper model path is not valid
  // UTF-8", or Asr "could not load Whisper model: {cause}" (the library's error line; also for
  // a path holding a NUL byte). whisper.cpp's own log never reaches standard error.
  static Result<NativeWhisperEngine> load(const std::filesystem::path& path);

  // The engine with `profile`, or InvalidInput "language profile `{id}` requires a multilingual
  // Whisper model; English-only .en models cannot be used" when the model knows only English
  // and the profile is not plain English. The engine handed in is released either way; other
  // copies keep the model.
  static Result<NativeWhisperEngine> with_language_profile(NativeWhisperEngine engine,
                                                           LanguageProfile profile);

  // One decode of 16 kHz mono audio with the context's vocabulary as prompt. The text may be
  // empty. Fails with InvalidInput for audio that is not canonical, empty or non-finite
  // (checked in that order) and for a profile the model cannot decode; with Asr "could not
  // create Whisper state: {cause}" or "Whisper inference failed: {cause}". A failed decode
  // leaves the engine usable.
  Result<Transcript> decode_audio_window(const AudioChunk& audio, const ContextSnapshot& context) const;
  // The same with the prompt already worked out (prompt_for). Once `abandon` is requested the
  // decode stops at whisper.cpp's next check (before the encoder, after it, between decoder
  // steps) and gives an empty text instead of an error.
  Result<Transcript> decode_audio_window(const AudioChunk& audio, const WhisperPrompt& prompt,
                                         std::stop_token abandon = {}) const;

  // decode_audio_window, failing with Asr "native Whisper returned an empty transcript" for an
  // empty text.
  Result<Transcript> transcribe_audio(const AudioChunk& audio, const ContextSnapshot& context) const;
  Result<Transcript> transcribe_audio(const AudioChunk& audio, const WhisperPrompt& prompt) const;
  // decode_audio_window, nullopt for an empty text.
  Result<std::optional<Transcript>> transcribe_partial_audio(const AudioChunk& audio,
                                                             const ContextSnapshot& context) const;
  // With an `abandon` that can be requested, the decode runs on a thread of its own
  // ("zuv-asr-partial", on a decoding state of its own) and this call returns as soon as
  // `abandon` is requested, with nullopt: the decode stops at whisper.cpp's next check and its
  // text is dropped, but this caller, and a final decode it starts next, never wait for the
  // rest of a computation whisper.cpp cannot interrupt; that rest runs at the lowest priority
  // (both as set in partial_decoding()). The audio is taken over by the decode.
  Result<std::optional<Transcript>> transcribe_partial_audio(AudioChunk audio,
                                                             const WhisperPrompt& prompt,
                                                             std::stop_token abandon = {}) const;
  // Partial decodes of any copy of this engine still running, given up ones included.
  std::size_t partial_decodes_running() const;

  // The prompt of every decode with `context`: its lexical hint within the budget, tokenised,
  // when prompt_tokens accepts it.
  WhisperPrompt prompt_for(const ContextSnapshot& context) const;

  const LanguageProfile& profile() const { return profile_; }
  std::uint32_t threads() const { return threads_; }

  // The context's vocabulary hint within the prompt budget (half the model's text context
  // minus one tokens), counted with the model's tokenizer.
  std::string lexical_hint(const ContextSnapshot& context) const;
  // The prompt a decode uses for `hint`: its tokens when it is not empty, at most 32000 bytes,
  // holds no NUL byte, tokenises and fits the budget; otherwise none (never an error).
  std::vector<std::int32_t> prompt_tokens(std::string_view hint) const;
  // How partial decodes of a running dictation are run. Their text is only shown while the
  // user speaks, so they may trade a little accuracy for far less work: the final decode always
  // uses the full parameters.
  struct PartialDecoding {
    // An encoder context (whisper's audio_ctx) covering the window's audio instead of the model's
    // whole 30 s, when that is shorter.
    bool encoder_sized_to_audio = true;
    // Decoding threads; 0: the engine's own count.
    std::uint32_t threads = 0;
    // A decode that its caller may give up runs on a thread of its own, so that giving it up
    // never waits for the rest of a computation; off: on the caller's thread, which then waits
    // for whisper.cpp's next check.
    bool apart = true;
    // Once given up, such a decode (its thread and whisper.cpp's threads for it) runs to its end
    // at the lowest priority, held back on one processor at idle priority while a final decode
    // runs, so that it takes no time from it.
    bool yield_when_given_up = true;

    friend bool operator==(const PartialDecoding&, const PartialDecoding&) = default;
  };
  // The engine with other partial-decode settings (for measurements).
  NativeWhisperEngine with_partial_decoding(PartialDecoding partial) const;
  const PartialDecoding& partial_decoding() const { return partial_; }

  // The whisper.cpp parameters of a decode with `prompt` (whisper_decoding_params with this
  // engine's profile, thread count and model); for a partial decode of `samples` samples, with
  // the partial settings applied. `prompt` and the engine must outlive them.
  whisper_full_params decoding_params(std::span<const std::int32_t> prompt) const;
  whisper_full_params partial_decoding_params(std::span<const std::int32_t> prompt,
                                              std::size_t samples) const;

 private:
  struct Model;

  NativeWhisperEngine(std::shared_ptr<const Model> model, std::uint32_t threads);
  Result<void> check_profile(const LanguageProfile& profile) const;
  std::optional<std::vector<std::int32_t>> tokenize(std::string_view text) const;
  std::size_t prompt_token_budget() const;

  Result<void> check_audio(const AudioChunk& audio) const;
  whisper_full_params decoding_params(const LanguageProfile& profile,
                                      std::span<const std::int32_t> prompt) const;
  whisper_full_params partial_decoding_params(const LanguageProfile& profile,
                                              std::span<const std::int32_t> prompt,
                                              std::size_t samples) const;
  Result<Transcript> decode(const AudioChunk& audio, const WhisperPrompt& prompt, bool partial,
                            std::stop_token abandon) const;
  Result<std::optional<Transcript>> decode_partial_apart(AudioChunk audio, const WhisperPrompt& prompt,
                                                         std::stop_token abandon) const;

  std::shared_ptr<const Model> model_;
  LanguageProfile profile_;
  std::uint32_t threads_ = 1;
  PartialDecoding partial_;
};

// A partial decode given up at the end of a dictation must not take processor time from the
// final decode. whisper.cpp's threads wait for each other at every step of a computation, so a
// partial thread that merely shares a processor with one of the final decode's threads stalls all
// of them for its time slice: at the lowest priority (nice 19) that still cost the final decode
// about 15 %.
// - `give_up_partials` renames the threads of running partial decodes (so that a later
//   dictation's partials are told apart) and gives them the lowest priority;
// - `hold_back_given_up_partials`, while a final decode runs, switches those to idle scheduling,
//   which gives way at once to any other thread, and keeps them on one processor;
// - `release_given_up_partials`, once it is done, puts them back on every processor this thread
//   may use at the lowest priority, so that they end soon (the model waits for them).
// Threads inherit the name and scheduling of the thread that starts them, so whisper.cpp's
// threads for such a decode follow. Failures (a thread that has just ended) are ignored.
void give_up_partials();
void hold_back_given_up_partials();
void release_given_up_partials();

// The encoder context that covers `samples` of 16 kHz audio for a model whose full context
// `model_audio_ctx` spans 30 s; 0 (the model's own) when that is not shorter.
int encoder_context_for(std::size_t samples, int model_audio_ctx);

static_assert(AudioAsrEngine<NativeWhisperEngine>);

}  // namespace zuv
