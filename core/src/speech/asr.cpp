#include "zuv/speech/asr.hpp"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <whisper.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "zuv/base/unicode.hpp"
#include "zuv/speech/abandonable_calls.hpp"
#include "zuv/speech/whisper_log.hpp"
#include "zuv/speech/whisper_params.hpp"

namespace zuv {
namespace {

// The capture of the calling thread; nullptr outside capture_whisper_errors.
thread_local std::string* t_first_error = nullptr;

void on_whisper_log(ggml_log_level level, const char* text, void*) {
  if (level != GGML_LOG_LEVEL_ERROR || t_first_error == nullptr || !t_first_error->empty() ||
      text == nullptr) {
    return;
  }
  *t_first_error = std::string(trim_white_space(text));
}

std::uint32_t available_hardware_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<std::uint32_t>(CPU_COUNT(&set));
  }
  return std::thread::hardware_concurrency();
}

struct StateDeleter {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};

struct ContextDeleter {
  void operator()(whisper_context* ctx) const { whisper_free(ctx); }
};

// Calls `change` with the id of every thread of this process named `name`. Threads inherit the
// name (and the scheduling) of the thread that starts them, so this reaches the threads
// whisper.cpp has started for a partial decode; those it starts later inherit the change.
template <class Change>
void for_threads_named(std::string_view name, Change change) {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string thread_name;
    if (!std::getline(comm, thread_name) || thread_name != name) continue;
    char* end = nullptr;
    const long tid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    change(static_cast<pid_t>(tid));
  }
  ::closedir(tasks);
}

// The processors this thread may use, or nothing when they cannot be read.
std::optional<cpu_set_t> allowed_processors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return std::nullopt;
  return allowed;
}

}  // namespace

void give_up_partials() {
  for_threads_named(kPartialDecodeThreadName, [](pid_t tid) {
    std::ofstream(std::string("/proc/self/task/") + std::to_string(tid) + "/comm")
        << kGivenUpPartialThreadName;
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19);
  });
}

void hold_back_given_up_partials() {
  const std::optional<cpu_set_t> allowed = allowed_processors();
  int last = -1;
  for (int cpu = 0; allowed && cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &*allowed)) last = cpu;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  if (last >= 0) CPU_SET(last, &one);
  for_threads_named(kGivenUpPartialThreadName, [&](pid_t tid) {
    const sched_param idle{};
    (void)::sched_setscheduler(tid, SCHED_IDLE, &idle);
    if (last >= 0) (void)::sched_setaffinity(tid, sizeof one, &one);
  });
}

void release_given_up_partials() {
  const std::optional<cpu_set_t> allowed = allowed_processors();
  for_threads_named(kGivenUpPartialThreadName, [&](pid_t tid) {
    // Leaving idle scheduling needs the right to raise a priority, which an ordinary user
    // usually lacks; such a thread stays idle-scheduled, on every processor again.
    const sched_param normal{};
    if (::sched_setscheduler(tid, SCHED_OTHER, &normal) == 0) {
      (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19);
    }
    if (allowed) (void)::sched_setaffinity(tid, sizeof *allowed, &*allowed);
  });
}

namespace {

// One decode on a decoding state of its own, created and freed on the calling thread. With
// `abandon`, whisper.cpp stops at its next check once it is requested (before an encoder pass,
// after it, after each decoder step) and the text is empty.
Result<Transcript> run_whisper(whisper_context* ctx, const LanguageProfile& profile,
                               whisper_full_params params, std::span<const float> samples,
                               const std::stop_token* abandon) {
  std::string first_error;
  std::unique_ptr<whisper_state, StateDeleter> state(
      capture_whisper_errors(first_error, [&] { return whisper_init_state(ctx); }));
  if (!state) {
    return fail(ZuvError::asr(
        fill_message(kWhisperStateMessage, first_error.empty() ? "whisper_init_state returned no state" : first_error)));
  }

  if (abandon != nullptr && abandon->stop_possible()) {
    // whisper.cpp calls these on this thread only.
    params.encoder_begin_callback = [](whisper_context*, whisper_state*, void* token) {
      return !static_cast<const std::stop_token*>(token)->stop_requested();
    };
    params.encoder_begin_callback_user_data = const_cast<std::stop_token*>(abandon);
    params.abort_callback = [](void* token) {
      return static_cast<const std::stop_token*>(token)->stop_requested();
    };
    params.abort_callback_user_data = const_cast<std::stop_token*>(abandon);
  }

  first_error.clear();
  const int rc = capture_whisper_errors(first_error, [&] {
    return whisper_full_with_state(ctx, state.get(), params, samples.data(), static_cast<int>(samples.size()));
  });
  if (rc != 0 && abandon != nullptr && abandon->stop_requested()) {
    return Transcript{"", std::string(kWhisperEngineLabel), profile.id};
  }
  if (rc != 0) {
    std::string cause = "whisper_full_with_state returned " + std::to_string(rc);
    if (!first_error.empty()) cause += " (" + first_error + ")";
    return fail(ZuvError::asr(fill_message(kWhisperInferenceMessage, cause)));
  }

  // Segments joined by single spaces, every white-space run collapsed to one space, trimmed.
  std::string text;
  bool pending_space = false;
  const auto add = [&](char32_t c) {
    if (is_white_space(c)) {
      pending_space = !text.empty();
      return;
    }
    if (pending_space) {
      text += ' ';
      pending_space = false;
    }
    append_utf8(text, c);
  };
  const int segments = whisper_full_n_segments_from_state(state.get());
  for (int i = 0; i < segments; ++i) {
    if (i > 0) add(U' ');
    const char* segment = whisper_full_get_segment_text_from_state(state.get(), i);
    for (const char32_t c : decode_utf8_lossy(segment == nullptr ? "" : segment)) add(c);
  }
  return Transcript{std::move(text), std::string(kWhisperEngineLabel), profile.id};
}

}  // namespace

WhisperErrorCapture::WhisperErrorCapture(std::string& first_error) : previous_(t_first_error) {
  static std::once_flag installed;
  std::call_once(installed, [] { whisper_log_set(on_whisper_log, nullptr); });
  t_first_error = &first_error;
}

WhisperErrorCapture::~WhisperErrorCapture() { t_first_error = previous_; }

struct NativeWhisperEngine::Model {
  explicit Model(whisper_context* loaded)
      : owned(loaded),
        ctx(loaded),
        multilingual(whisper_is_multilingual(loaded) != 0),
        n_text_ctx(whisper_n_text_ctx(loaded)),
        n_audio_ctx(whisper_n_audio_ctx(loaded)) {}
  // Given-up partials may still be held back when the last engine goes: let them end soon.
  ~Model() {
    if (partials.running() > 0) release_given_up_partials();
  }
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  std::unique_ptr<whisper_context, ContextDeleter> owned;
  whisper_context* ctx;  // only read once loaded; the API merely lacks const
  bool multilingual;
  int n_text_ctx;
  int n_audio_ctx;
  // Partial decodes, which a finishing dictation may leave running. Declared after the context,
  // so it is destroyed first: the model is freed only once every such decode has ended.
  mutable AbandonableCalls partials;
};

std::uint32_t decoding_thread_count(std::uint32_t available) {
  return available == 0 ? 1 : std::min(available, kMaxWhisperThreads);
}

NativeWhisperEngine::NativeWhisperEngine(std::shared_ptr<const Model> model, std::uint32_t threads)
    : model_(std::move(model)), threads_(threads) {}

Result<NativeWhisperEngine> NativeWhisperEngine::load(const std::filesystem::path& path) {
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) {
    return fail(ZuvError::invalid_input(fill_message(kWhisperModelMissingMessage, path.native())));
  }
  if (!is_valid_utf8(path.native())) {
    return fail(ZuvError::invalid_input(std::string(kWhisperModelPathNotUtf8Message)));
  }
  if (path.native().find('\0') != std::string::npos) {
    return fail(ZuvError::asr(fill_message(kWhisperModelLoadMessage, "the path holds a NUL byte")));
  }

  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = true;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  params.dtw_mem_size = 134217728;

  std::string first_error;
  whisper_context* ctx = capture_whisper_errors(first_error, [&] {
    return whisper_init_from_file_with_params_no_state(path.c_str(), params);
  });
  if (ctx == nullptr) {
    return fail(ZuvError::asr(fill_message(kWhisperModelLoadMessage,
                                   first_error.empty() ? "whisper.cpp returned no context" : first_error)));
  }
  return NativeWhisperEngine(std::make_shared<const Model>(ctx),
                             decoding_thread_count(available_hardware_threads()));
}

Result<void> NativeWhisperEngine::check_profile(const LanguageProfile& profile) const {
  const bool english_only_works = profile.decode_language == "en" && !profile.code_mixed;
  if (!english_only_works && !model_->multilingual) {
    return fail(ZuvError::invalid_input(fill_message(kWhisperMultilingualRequiredMessage, profile.id)));
  }
  return {};
}

Result<NativeWhisperEngine> NativeWhisperEngine::with_language_profile(NativeWhisperEngine engine,
                                                                       LanguageProfile profile) {
  if (auto checked = engine.check_profile(profile); !checked) {
    return fail(std::move(checked.error()));
  }
  engine.profile_ = std::move(profile);
  return engine;
}

std::optional<std::vector<std::int32_t>> NativeWhisperEngine::tokenize(std::string_view text) const {
  // whisper.cpp reads a C string: a NUL would silently cut the text short.
  if (text.find('\0') != std::string_view::npos || text.size() > INT_MAX) {
    return std::nullopt;
  }
  // Every token covers at least one byte, so the byte length is always room enough.
  std::vector<whisper_token> tokens(text.size());
  const std::string terminated(text);
  const int count = whisper_tokenize(model_->ctx, terminated.c_str(), tokens.data(),
                                     static_cast<int>(tokens.size()));
  if (count < 0) {
    return std::nullopt;
  }
  tokens.resize(static_cast<std::size_t>(count));
  return tokens;
}

std::size_t NativeWhisperEngine::prompt_token_budget() const {
  const int half = std::max(model_->n_text_ctx / 2, 0);
  return half == 0 ? 0 : static_cast<std::size_t>(half - 1);
}

std::string NativeWhisperEngine::lexical_hint(const ContextSnapshot& context) const {
  return context.native_asr_lexical_hint_with_token_budget(
      prompt_token_budget(), [this](std::string_view text) -> std::optional<std::size_t> {
        const auto tokens = tokenize(text);
        if (!tokens) return std::nullopt;
        return tokens->size();
      });
}

std::vector<std::int32_t> NativeWhisperEngine::prompt_tokens(std::string_view hint) const {
  if (hint.empty() || hint.size() > kMaxWhisperPromptBytes || hint.find('\0') != std::string_view::npos) {
    return {};
  }
  auto tokens = tokenize(hint);
  if (!tokens || tokens->size() > prompt_token_budget()) {
    return {};
  }
  return std::move(*tokens);
}

whisper_full_params NativeWhisperEngine::decoding_params(
    std::span<const std::int32_t> prompt) const {
  return decoding_params(profile_, prompt);
}

whisper_full_params NativeWhisperEngine::decoding_params(
    const LanguageProfile& profile, std::span<const std::int32_t> prompt) const {
  return whisper_decoding_params(profile, static_cast<int>(threads_), model_->n_text_ctx, prompt);
}

WhisperPrompt NativeWhisperEngine::prompt_for(const ContextSnapshot& context) const {
  return WhisperPrompt{prompt_tokens(lexical_hint(context))};
}

NativeWhisperEngine NativeWhisperEngine::with_partial_decoding(PartialDecoding partial) const {
  NativeWhisperEngine engine = *this;
  engine.partial_ = partial;
  return engine;
}

whisper_full_params NativeWhisperEngine::partial_decoding_params(
    std::span<const std::int32_t> prompt, std::size_t samples) const {
  return partial_decoding_params(profile_, prompt, samples);
}

whisper_full_params NativeWhisperEngine::partial_decoding_params(
    const LanguageProfile& profile, std::span<const std::int32_t> prompt, std::size_t samples) const {
  whisper_full_params params = decoding_params(profile, prompt);
  if (partial_.threads != 0) params.n_threads = static_cast<int>(partial_.threads);
  if (partial_.encoder_sized_to_audio)
    params.audio_ctx = encoder_context_for(samples, model_->n_audio_ctx);
  return params;
}

int encoder_context_for(std::size_t samples, int model_audio_ctx) {
  constexpr std::size_t kFullWindowSamples = 30 * 16000;
  if (model_audio_ctx <= 0 || samples >= kFullWindowSamples) return 0;
  const std::size_t needed =
      (samples * static_cast<std::size_t>(model_audio_ctx) + kFullWindowSamples - 1) /
      kFullWindowSamples;
  return needed >= static_cast<std::size_t>(model_audio_ctx) ? 0 : static_cast<int>(needed);
}

Result<Transcript> NativeWhisperEngine::decode_audio_window(const AudioChunk& audio,
                                                            const ContextSnapshot& context) const {
  return decode_audio_window(audio, prompt_for(context));
}

Result<Transcript> NativeWhisperEngine::decode_audio_window(const AudioChunk& audio,
                                                            const WhisperPrompt& prompt,
                                                            std::stop_token abandon) const {
  return decode(audio, prompt, false, std::move(abandon));
}

Result<void> NativeWhisperEngine::check_audio(const AudioChunk& audio) const {
  if (audio.format != kCanonicalAudioFormat) {
    return fail(ZuvError::invalid_input(std::string(kWhisperCanonicalAudioMessage)));
  }
  if (audio.samples.empty()) {
    return fail(ZuvError::invalid_input(std::string(kWhisperEmptyAudioMessage)));
  }
  if (!std::all_of(audio.samples.begin(), audio.samples.end(), [](float s) { return std::isfinite(s); })) {
    return fail(ZuvError::invalid_input(std::string(kWhisperNonFiniteAudioMessage)));
  }
  if (auto checked = check_profile(profile_); !checked) {
    return fail(std::move(checked.error()));
  }
  // whisper.cpp counts samples in an int; a longer recording (over 37 hours) would be cut short.
  if (audio.samples.size() > INT_MAX) {
    return fail(ZuvError::asr(fill_message(kWhisperInferenceMessage, "the audio is longer than whisper.cpp accepts")));
  }
  return {};
}

Result<Transcript> NativeWhisperEngine::decode(const AudioChunk& audio, const WhisperPrompt& prompt,
                                               bool partial, std::stop_token abandon) const {
  if (auto checked = check_audio(audio); !checked) return fail(std::move(checked.error()));
  const whisper_full_params params = partial
                                         ? partial_decoding_params(prompt.tokens, audio.samples.size())
                                         : decoding_params(prompt.tokens);
  // Given-up partials are held back only while this final decode runs, whichever way it ends.
  struct HeldBack {
    explicit HeldBack(bool hold) : held(hold) {
      if (held) hold_back_given_up_partials();
    }
    ~HeldBack() {
      if (held) release_given_up_partials();
    }
    HeldBack(const HeldBack&) = delete;
    HeldBack& operator=(const HeldBack&) = delete;
    bool held;
  } held_back(!partial && partial_.yield_when_given_up && model_->partials.running() > 0);
  return run_whisper(model_->ctx, profile_, params, audio.samples, &abandon);
}

Result<std::optional<Transcript>> NativeWhisperEngine::decode_partial_apart(
    AudioChunk audio, const WhisperPrompt& prompt, std::stop_token abandon) const {
  // Everything the decode reads is its own, since it may outlive this call, the session and
  // every copy of the engine but the model, which waits for it.
  struct Job {
    LanguageProfile profile;
    std::vector<std::int32_t> prompt;
    std::vector<float> samples;
    std::stop_token abandon;
    whisper_full_params params;
  };
  auto job = std::make_shared<Job>(
      Job{profile_, prompt.tokens, std::move(audio.samples), abandon, whisper_full_params{}});
  job->params = partial_decoding_params(job->profile, job->prompt, job->samples.size());
  auto decoded = model_->partials.run(
      [ctx = model_->ctx, job]() -> Result<Transcript> {
        return run_whisper(ctx, job->profile, job->params, job->samples, &job->abandon);
      },
      std::move(abandon), kPartialDecodeThreadName);
  if (!decoded) {  // given up: its text would be dropped
    if (partial_.yield_when_given_up) give_up_partials();
    return std::optional<Transcript>{};
  }
  if (!*decoded) return fail(std::move(decoded->error()));
  if ((*decoded)->text.empty()) return std::optional<Transcript>{};
  return std::optional<Transcript>(std::move(**decoded));
}

std::size_t NativeWhisperEngine::partial_decodes_running() const { return model_->partials.running(); }

Result<Transcript> NativeWhisperEngine::transcribe_audio(const AudioChunk& audio,
                                                         const ContextSnapshot& context) const {
  return transcribe_audio(audio, prompt_for(context));
}

Result<Transcript> NativeWhisperEngine::transcribe_audio(const AudioChunk& audio,
                                                         const WhisperPrompt& prompt) const {
  auto transcript = decode_audio_window(audio, prompt);
  if (transcript && transcript->text.empty()) {
    return fail(ZuvError::asr(std::string(kWhisperEmptyTranscriptMessage)));
  }
  return transcript;
}

Result<std::optional<Transcript>> NativeWhisperEngine::transcribe_partial_audio(
    const AudioChunk& audio, const ContextSnapshot& context) const {
  return transcribe_partial_audio(audio, prompt_for(context));
}

Result<std::optional<Transcript>> NativeWhisperEngine::transcribe_partial_audio(
    AudioChunk audio, const WhisperPrompt& prompt, std::stop_token abandon) const {
  if (abandon.stop_possible() && partial_.apart) {
    if (auto checked = check_audio(audio); !checked) return fail(std::move(checked.error()));
    return decode_partial_apart(std::move(audio), prompt, std::move(abandon));
  }
  auto transcript = decode(audio, prompt, true, std::move(abandon));
  if (!transcript) return fail(std::move(transcript.error()));
  if (transcript->text.empty()) return std::optional<Transcript>{};
  return std::optional<Transcript>(std::move(*transcript));
}

whisper_full_params whisper_decoding_params(const LanguageProfile& profile, int threads,
                                            int n_text_ctx, std::span<const whisper_token> prompt) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.n_threads = threads;
  params.language = profile.decode_language.c_str();
  params.detect_language = false;
  params.translate = false;
  params.no_timestamps = true;
  params.token_timestamps = false;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.n_max_text_ctx = std::max(n_text_ctx / 2, 0);
  if (!prompt.empty()) {
    params.prompt_tokens = prompt.data();
    params.prompt_n_tokens = static_cast<int>(prompt.size());
  }
  return params;
}

}  // namespace zuv
