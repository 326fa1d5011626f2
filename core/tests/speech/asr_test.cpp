#include "zuv/speech/asr.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <stdlib.h>
#include <whisper.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <limits>
#include <map>
#include <numbers>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "zuv/speech/whisper_log.hpp"
#include "zuv/speech/whisper_params.hpp"
#include "zuv/testing/whisper_model.hpp"

namespace zuv {
namespace {

namespace fs = std::filesystem;
using zuv::testing::WhisperModelSpec;

AudioChunk tone(double seconds, AudioFormat format = kCanonicalAudioFormat) {
  const auto count = static_cast<std::size_t>(seconds * format.sample_rate * format.channels);
  AudioChunk chunk{std::vector<float>(count), format};
  for (std::size_t i = 0; i < count; ++i) {
    chunk.samples[i] = 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) /
                                                          format.sample_rate));
  }
  return chunk;
}

// The generated models share n_text_ctx 64: prompts of at most 64 / 2 - 1 tokens.
constexpr std::size_t kTinyModelPromptBudget = 31;

class NativeWhisperEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = ::testing::TempDir() + "zuv-asr-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = new fs::path(pattern);
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(*dir_, ignored);
    delete dir_;
    dir_ = nullptr;
  }

  static fs::path model(const WhisperModelSpec& recipe) { return zuv::testing::write_whisper_model(*dir_, recipe); }

  static NativeWhisperEngine load(const WhisperModelSpec& recipe) {
    auto engine = NativeWhisperEngine::load(model(recipe));
    EXPECT_TRUE(engine.has_value()) << engine.error();
    return std::move(*engine);
  }

  static inline fs::path* dir_ = nullptr;
};

TEST_F(NativeWhisperEngineTest, LoadFailuresNameWhatIsWrong) {
  const fs::path good = model({});
  const fs::path missing = *dir_ / "missing.bin";
  const fs::path not_utf8 = *dir_ / "model-\xff.bin";
  fs::copy_file(good, not_utf8, fs::copy_options::overwrite_existing);
  const fs::path garbage = *dir_ / "garbage.bin";
  std::ofstream(garbage) << "this is not a whisper model";
  // The stat of the C string sees the good file; the loader must still refuse the whole path.
  const fs::path with_nul(good.native() + std::string("\0.bak", 5));

  const struct {
    fs::path path;
    ZuvError expected;
  } cases[] = {
      {missing, ZuvError::invalid_input("Whisper model does not exist: " + missing.native())},
      {*dir_, ZuvError::invalid_input("Whisper model does not exist: " + dir_->native())},
      {not_utf8, ZuvError::invalid_input("Whisper model path is not valid UTF-8")},
      {garbage, ZuvError::asr("could not load Whisper model: whisper_model_load: invalid model data (bad magic)")},
      {with_nul, ZuvError::asr("could not load Whisper model: the path holds a NUL byte")},
  };
  for (const auto& c : cases) {
    const auto engine = NativeWhisperEngine::load(c.path);
    ASSERT_FALSE(engine.has_value()) << c.path;
    EXPECT_EQ(engine.error(), c.expected);
  }
}

// whisper.cpp 1.9.1 does not free the tensors it allocated when a load fails half-way, so this
// case stays out of the leak-checked sanitizer build.
#ifndef __SANITIZE_ADDRESS__
TEST_F(NativeWhisperEngineTest, FileCutShortFailsWithTheLibrarysDescription) {
  const fs::path truncated = *dir_ / "truncated.bin";
  {
    // Cut inside the tensors (whisper.cpp takes a file without any tensor for an empty test model).
    const std::vector<std::uint8_t> bytes = zuv::testing::make_whisper_model({});
    std::ofstream(truncated, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size() * 3 / 4));
  }
  const auto engine = NativeWhisperEngine::load(truncated);
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error().kind, ZuvError::Kind::Asr);
  EXPECT_TRUE(engine.error().message.starts_with(
      "could not load Whisper model: whisper_model_load: ERROR not all tensors loaded from model file"))
      << engine.error();
}
#endif

TEST_F(NativeWhisperEngineTest, LibraryOutputStaysOffStandardError) {
  const fs::path garbage = *dir_ / "quiet.bin";
  std::ofstream(garbage) << "ggml but not really";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(NativeWhisperEngine::load(garbage).has_value());
  const NativeWhisperEngine engine = load({});
  EXPECT_TRUE(engine.transcribe_audio(tone(1.0), ContextSnapshot{}).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A model file that cannot be opened: whisper.cpp logs the reason as an error line.
int open_missing_model() {
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(
      "/nonexistent/zuv-model.bin", whisper_context_default_params());
  whisper_free(ctx);
  return ctx == nullptr ? 0 : 1;
}

TEST(WhisperErrorCaptureTest, EndsWithItsCallAlsoWhenTheCallThrows) {
  std::string abandoned;
  EXPECT_THROW(
      capture_whisper_errors(abandoned, []() -> int { throw std::runtime_error("decode fault"); }),
      std::runtime_error);
  // A later error line on this thread, outside any capture, must not reach the ended capture
  // (whose string would in real use be gone by now).
  EXPECT_EQ(open_missing_model(), 0);
  EXPECT_EQ(abandoned, "");

  // Captures nest: the inner one gets the line, the outer one gets it back afterwards.
  std::string outer, inner;
  {
    const WhisperErrorCapture capture(outer);
    capture_whisper_errors(inner, open_missing_model);
    EXPECT_EQ(outer, "");
    open_missing_model();
  }
  EXPECT_NE(inner.find("failed to open"), std::string::npos) << inner;
  EXPECT_EQ(outer, inner);
}

TEST_F(NativeWhisperEngineTest, EnglishOnlyModelsRefuseEveryProfileButEnglish) {
  const NativeWhisperEngine english_only = load({});
  EXPECT_EQ(english_only.profile(), LanguageProfile::english());
  const NativeWhisperEngine multilingual = load({.multilingual = true});
  for (const LanguageProfile& profile :
       {LanguageProfile::english(), LanguageProfile::monolingual("hi"), LanguageProfile::hinglish()}) {
    const auto on_multilingual = NativeWhisperEngine::with_language_profile(multilingual, profile);
    ASSERT_TRUE(on_multilingual.has_value()) << profile.id;
    EXPECT_EQ(on_multilingual->profile(), profile);

    const auto on_english_only = NativeWhisperEngine::with_language_profile(english_only, profile);
    if (profile == LanguageProfile::english()) {
      EXPECT_TRUE(on_english_only.has_value());
      continue;
    }
    ASSERT_FALSE(on_english_only.has_value()) << profile.id;
    EXPECT_EQ(on_english_only.error(),
              ZuvError::invalid_input("language profile `" + profile.id +
                                      "` requires a multilingual Whisper model; English-only .en models cannot "
                                      "be used"));
  }
  // The refused copy is gone; the engine it was copied from keeps the shared model.
  EXPECT_EQ(english_only.transcribe_audio(tone(1.0), ContextSnapshot{})->text, "hello");
}

struct DecodeCase {
  const char* name;
  WhisperModelSpec recipe;
  LanguageProfile profile;
  double seconds;
  std::string text;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class NativeWhisperDecodeTest : public NativeWhisperEngineTest,
                                public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(NativeWhisperDecodeTest, GivesOneTrimmedSingleSpacedText) {
  const DecodeCase& c = GetParam();
  const auto engine = NativeWhisperEngine::with_language_profile(load(c.recipe), c.profile);
  ASSERT_TRUE(engine.has_value()) << engine.error();
  const Transcript expected{c.text, "whisper.cpp-native", c.profile.id};
  const AudioChunk audio = tone(c.seconds);
  EXPECT_EQ(engine->transcribe_audio(audio, ContextSnapshot{}), expected);
  const auto partial = engine->transcribe_partial_audio(audio, ContextSnapshot{});
  ASSERT_TRUE(partial.has_value()) << partial.error();
  EXPECT_EQ(*partial, std::optional<Transcript>(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Models, NativeWhisperDecodeTest,
    ::testing::Values(
        DecodeCase{"EnglishWord", {}, LanguageProfile::english(), 1.0, "hello"},
        DecodeCase{"HindiOnMultilingual", {.multilingual = true}, LanguageProfile::monolingual("hi"), 1.0, "hello"},
        // Decoded with "hi", reported as the profile's own id.
        DecodeCase{"HinglishReportsItsId",
                   {.multilingual = true, .word = " नमस्ते"},
                   LanguageProfile::hinglish(),
                   1.0,
                   "नमस्ते"},
        // 35 s decode as two 30 s windows, one segment each.
        DecodeCase{"SegmentsJoinedWithASpace", {.word = "hello"}, LanguageProfile::english(), 35.0, "hello hello"},
        DecodeCase{"SegmentEdgesCollapsed", {.word = "\t hello \n"}, LanguageProfile::english(), 35.0,
                   "hello hello"},
        DecodeCase{"InnerRunsCollapsed", {.word = "a\t\tb \u3000 c\r\n"}, LanguageProfile::english(), 1.0,
                   "a b c"},
        DecodeCase{"InvalidUtf8Replaced", {.word = "x\xff"}, LanguageProfile::english(), 1.0, "x\uFFFD"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST_F(NativeWhisperEngineTest, NoSegmentsIsNoPartialAndAnErrorForTheWholeRecording) {
  const NativeWhisperEngine empty = load({.empty_transcript = true});
  const NativeWhisperEngine hello = load({});
  // The empty model never says anything; whisper.cpp skips audio under 100 ms altogether.
  const std::pair<const NativeWhisperEngine*, AudioChunk> silent[] = {{&empty, tone(2.0)}, {&hello, tone(0.05)}};
  for (const auto& [engine, audio] : silent) {
    EXPECT_EQ(engine->decode_audio_window(audio, ContextSnapshot{})->text, "");
    const auto partial = engine->transcribe_partial_audio(audio, ContextSnapshot{});
    ASSERT_TRUE(partial.has_value()) << partial.error();
    EXPECT_EQ(*partial, std::nullopt);
    EXPECT_EQ(engine->transcribe_audio(audio, ContextSnapshot{}).error(),
              ZuvError::asr("native Whisper returned an empty transcript"));
  }
}

TEST_F(NativeWhisperEngineTest, AnAbandonedPartialDecodeGivesNoTextAndNoError) {
  const NativeWhisperEngine engine = load({});
  const WhisperPrompt prompt = engine.prompt_for(ContextSnapshot{});
  std::stop_source running;
  EXPECT_EQ(engine.transcribe_partial_audio(tone(1.0), prompt, running.get_token())->value().text,
            "hello");

  std::stop_source abandoned;
  abandoned.request_stop();
  ::testing::internal::CaptureStderr();
  const auto partial = engine.transcribe_partial_audio(tone(1.0), prompt, abandoned.get_token());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(partial.has_value()) << partial.error();
  EXPECT_EQ(*partial, std::nullopt);
  // The engine decodes on as before.
  EXPECT_EQ(engine.transcribe_audio(tone(1.0), prompt)->text, "hello");
}

TEST_F(NativeWhisperEngineTest, PartialsGivenUpMidDecodeEndApartAndTheModelOutlivesThem) {
  std::optional<NativeWhisperEngine> engine = load({});
  const WhisperPrompt prompt = engine->prompt_for(ContextSnapshot{});
  // Given up at different moments of the decode: the word or nothing, never an error, and
  // whatever is left of a decode runs on without this caller or the audio it was handed.
  for (int i = 0; i < 6; ++i) {
    std::stop_source abandon;
    std::jthread giving_up([&abandon, i] {
      std::this_thread::sleep_for(std::chrono::microseconds(i * 500));
      abandon.request_stop();
    });
    const auto partial = engine->transcribe_partial_audio(tone(2.0), prompt, abandon.get_token());
    ASSERT_TRUE(partial.has_value()) << partial.error();
    if (*partial) {
      EXPECT_EQ((*partial)->text, "hello");
    }
  }
  EXPECT_EQ(engine->transcribe_audio(tone(2.0), prompt)->text, "hello");

  // A partial caught by the end of its dictation: the last copy of the engine goes while it may
  // still be running, and the model is freed only after it has ended.
  std::stop_source abandon;
  std::jthread giving_up([&abandon] { abandon.request_stop(); });
  (void)engine->transcribe_partial_audio(tone(2.0), prompt, abandon.get_token());
  engine.reset();
}

// A thread that takes a name, then waits; on request it starts a child, as whisper.cpp starts its
// threads from a decode's thread, and the child waits too.
class WaitingThread {
 public:
  explicit WaitingThread(std::string name)
      : thread_([this, name = std::move(name)] {
          ::pthread_setname_np(::pthread_self(), name.c_str());
          tid_.set_value(::gettid());
          if (spawn_.get_future().get()) {
            std::jthread child([this] {
              child_tid_.set_value(::gettid());
              finish_.wait();
            });
          }
          finish_.wait();
        }) {
    tid = tid_.get_future().get();
  }
  ~WaitingThread() {
    if (!spawned_) spawn_.set_value(false);
    finish_.count_down();
  }
  pid_t start_child() {
    spawned_ = true;
    spawn_.set_value(true);
    return child_tid_.get_future().get();
  }

  pid_t tid = 0;

 private:
  std::promise<pid_t> tid_;
  std::promise<pid_t> child_tid_;
  std::promise<bool> spawn_;
  bool spawned_ = false;
  std::latch finish_{1};
  std::jthread thread_;
};

struct Scheduling {
  std::string name;
  int policy = -1;
  int nice = 0;
  int processors = 0;
  int last_processor = -1;
};

Scheduling scheduling_of(pid_t tid) {
  Scheduling seen;
  std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::getline(comm, seen.name);
  seen.policy = ::sched_getscheduler(tid);
  seen.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(tid, sizeof set, &set) == 0) {
    seen.processors = CPU_COUNT(&set);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) seen.last_processor = cpu;
    }
  }
  return seen;
}

TEST(GivenUpPartialsTest, RunLowestHeldBackOnOneIdleProcessorThenReleasedAndOthersAreLeftAlone) {
  const Scheduling mine = scheduling_of(::gettid());
  WaitingThread given_up{std::string(kPartialDecodeThreadName)};
  WaitingThread other("zuv-asr-other");

  give_up_partials();
  const Scheduling dropped = scheduling_of(given_up.tid);
  EXPECT_EQ(dropped.name, kGivenUpPartialThreadName);
  EXPECT_EQ(dropped.policy, SCHED_OTHER);
  EXPECT_EQ(dropped.nice, 19);
  EXPECT_EQ(dropped.processors, mine.processors);

  // A partial of a later dictation, started now, is not one given up.
  WaitingThread later{std::string(kPartialDecodeThreadName)};
  hold_back_given_up_partials();
  const Scheduling held = scheduling_of(given_up.tid);
  EXPECT_EQ(held.policy, SCHED_IDLE);
  EXPECT_EQ(held.processors, 1);
  EXPECT_EQ(held.last_processor, mine.last_processor);
  // What the held-back decode starts from then on is held back the same way.
  const pid_t child_tid = given_up.start_child();
  const Scheduling child = scheduling_of(child_tid);
  EXPECT_EQ(child.name, kGivenUpPartialThreadName);
  EXPECT_EQ(child.policy, SCHED_IDLE);
  EXPECT_EQ(child.processors, 1);

  release_given_up_partials();
  for (const pid_t tid : {given_up.tid, child_tid}) {
    const Scheduling released = scheduling_of(tid);
    EXPECT_EQ(released.processors, mine.processors);
    // Leaving idle scheduling needs the right to raise a priority.
    if (::geteuid() == 0) {
      EXPECT_EQ(released.policy, SCHED_OTHER);
      EXPECT_EQ(released.nice, 19);
    }
  }
  for (const WaitingThread* untouched : {&other, &later}) {
    const Scheduling seen = scheduling_of(untouched->tid);
    EXPECT_EQ(seen.policy, mine.policy) << seen.name;
    EXPECT_EQ(seen.nice, mine.nice) << seen.name;
    EXPECT_EQ(seen.processors, mine.processors) << seen.name;
  }
  EXPECT_EQ(scheduling_of(later.tid).name, kPartialDecodeThreadName);
  EXPECT_EQ(scheduling_of(other.tid).name, "zuv-asr-other");
}

TEST_F(NativeWhisperEngineTest, PartialDecodesThatCanBeGivenUpRunApartAndEnd) {
  const NativeWhisperEngine engine = load({});
  std::stop_source abandon;
  const auto partial = engine.transcribe_partial_audio(tone(1.0), engine.prompt_for({}), abandon.get_token());
  ASSERT_TRUE(partial.has_value()) << partial.error();
  EXPECT_EQ(partial->value().text, "hello");
  EXPECT_EQ(engine.partial_decodes_running(), 0u);  // a waited-for decode has ended when it answers
  // Audio checks still come first, before anything runs.
  EXPECT_EQ(engine.transcribe_partial_audio(AudioChunk{{}, kCanonicalAudioFormat}, {}, abandon.get_token()).error(),
            ZuvError::invalid_input("native Whisper cannot transcribe empty audio"));
}

TEST_F(NativeWhisperEngineTest, RefusesAudioItCannotDecodeAndStaysUsable) {
  const NativeWhisperEngine engine = load({});
  AudioChunk nan = tone(1.0);
  nan.samples[8000] = std::numeric_limits<float>::quiet_NaN();
  AudioChunk infinite = tone(1.0);
  infinite.samples.back() = -std::numeric_limits<float>::infinity();
  const std::string canonical = "native Whisper requires canonical 16 kHz mono audio";
  const struct {
    const char* name;
    AudioChunk audio;
    std::string message;
  } cases[] = {
      {"stereo", tone(1.0, {16000, 2}), canonical},
      {"48 kHz", tone(1.0, {48000, 1}), canonical},
      {"empty 48 kHz", AudioChunk{{}, {48000, 1}}, canonical},  // the format is checked first
      {"empty", AudioChunk{}, "native Whisper cannot transcribe empty audio"},
      {"NaN", nan, "native Whisper audio contains non-finite samples"},
      {"infinity", infinite, "native Whisper audio contains non-finite samples"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine.transcribe_audio(c.audio, ContextSnapshot{}).error(),
              ZuvError::invalid_input(c.message))
        << c.name;
    EXPECT_EQ(engine.transcribe_partial_audio(c.audio, ContextSnapshot{}).error(),
              ZuvError::invalid_input(c.message))
        << c.name;
  }
  EXPECT_EQ(engine.transcribe_audio(tone(1.0), ContextSnapshot{})->text, "hello");
}

TEST_F(NativeWhisperEngineTest, PromptIsUsedOnlyWhenItFitsTheBudget) {
  const NativeWhisperEngine engine = load({});
  // Every byte is a token of its own in the generated vocabulary; " hello" is one token.
  EXPECT_EQ(engine.prompt_tokens("abc"), (std::vector<std::int32_t>{'a', 'b', 'c'}));
  EXPECT_EQ(engine.prompt_tokens(" hello"), std::vector<std::int32_t>{zuv::testing::kWhisperModelWordToken});
  EXPECT_EQ(engine.prompt_tokens(std::string(kTinyModelPromptBudget, 'x')).size(), kTinyModelPromptBudget);

  const std::string refused[] = {
      "",
      std::string(kTinyModelPromptBudget + 1, 'x'),  // one token over the budget
      std::string("ab\0c", 4),
      std::string(40000, 'x'),
  };
  for (const std::string& hint : refused) EXPECT_TRUE(engine.prompt_tokens(hint).empty()) << hint.size();
}

TEST_F(NativeWhisperEngineTest, ContextHintIsCountedWithTheModelsTokenizer) {
  const NativeWhisperEngine engine = load({});
  ContextSnapshot context;
  // A byte per token, ", " counts 2: "alpha, beta, gamma, delta" is 25 tokens; ", epsilon"
  // would make it 34 (budget 31), ", tofu" makes it exactly 31.
  context.vocabulary_hints = {"alpha", "beta", "gamma", "delta", "epsilon", "tofu"};
  EXPECT_EQ(engine.lexical_hint(context), "alpha, beta, gamma, delta, tofu");
  EXPECT_EQ(engine.prompt_tokens(engine.lexical_hint(context)).size(), 31u);
  const WhisperPrompt prompt = engine.prompt_for(context);
  EXPECT_EQ(prompt.tokens, engine.prompt_tokens("alpha, beta, gamma, delta, tofu"));
  EXPECT_EQ(engine.transcribe_partial_audio(tone(1.0), prompt)->value().text, "hello");

  // A decode with a prompt and one whose hints cannot be used both succeed.
  EXPECT_EQ(engine.transcribe_audio(tone(1.0), context)->text, "hello");
  context.vocabulary_hints = {std::string(200, 'q')};
  EXPECT_EQ(engine.lexical_hint(context), "");
  EXPECT_EQ(engine.transcribe_audio(tone(1.0), context)->text, "hello");
}

// The fields every decode depends on. Generated models transcribe their word whatever these
// say, so only a look at the parameters shows translation, language detection, timestamps, a
// wrong language or a lost prompt.
struct ParamsSeen {
  whisper_sampling_strategy strategy;
  int best_of;
  int threads;
  std::string language;
  bool detect_language, translate, no_timestamps, token_timestamps, no_context, single_segment;
  bool print_special, print_progress, print_realtime, print_timestamps;
  int n_max_text_ctx, audio_ctx;
  std::vector<whisper_token> prompt;
  const char* initial_prompt;

  friend bool operator==(const ParamsSeen&, const ParamsSeen&) = default;
};

ParamsSeen seen(const whisper_full_params& p) {
  return {p.strategy,
          p.greedy.best_of,
          p.n_threads,
          p.language == nullptr ? "<null>" : p.language,
          p.detect_language,
          p.translate,
          p.no_timestamps,
          p.token_timestamps,
          p.no_context,
          p.single_segment,
          p.print_special,
          p.print_progress,
          p.print_realtime,
          p.print_timestamps,
          p.n_max_text_ctx,
          p.audio_ctx,
          p.prompt_tokens == nullptr
              ? std::vector<whisper_token>{}
              : std::vector<whisper_token>(p.prompt_tokens, p.prompt_tokens + p.prompt_n_tokens),
          p.initial_prompt};
}

void PrintTo(const ParamsSeen& p, std::ostream* os) {
  *os << "{language " << p.language << ", threads " << p.threads << ", n_max_text_ctx "
      << p.n_max_text_ctx << ", audio_ctx " << p.audio_ctx << ", detect " << p.detect_language
      << ", translate " << p.translate << ", no_timestamps " << p.no_timestamps << ", prompt of "
      << p.prompt.size() << " tokens}";
}

ParamsSeen expected_params(const std::string& language, int threads, int n_max_text_ctx,
                           std::vector<whisper_token> prompt) {
  return {WHISPER_SAMPLING_GREEDY,
          1,
          threads,
          language,
          false,
          false,
          true,
          false,
          true,
          false,
          false,
          false,
          false,
          false,
          n_max_text_ctx,
          0,
          std::move(prompt),
          nullptr};
}

TEST(WhisperDecodingParamsTest, EachProfileDecodesInItsLanguageWithHalfTheTextContext) {
  const std::vector<whisper_token> prompt{11, 22, 33};
  const struct {
    LanguageProfile profile;
    int threads;
    int n_text_ctx;
    std::vector<whisper_token> prompt;
    ParamsSeen expected;
  } cases[] = {
      {LanguageProfile::english(), 8, 448, {}, expected_params("en", 8, 224, {})},
      {LanguageProfile::english(), 4, 448, prompt, expected_params("en", 4, 224, prompt)},
      {LanguageProfile::monolingual("hi"), 8, 448, prompt, expected_params("hi", 8, 224, prompt)},
      // Hinglish decodes as Hindi; nothing detects or translates.
      {LanguageProfile::hinglish(), 2, 448, prompt, expected_params("hi", 2, 224, prompt)},
      {LanguageProfile::hinglish(), 1, 64, {}, expected_params("hi", 1, 32, {})},
      {LanguageProfile::english(), 1, 1, {}, expected_params("en", 1, 0, {})},
      {LanguageProfile::english(), 1, -5, {}, expected_params("en", 1, 0, {})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(seen(whisper_decoding_params(c.profile, c.threads, c.n_text_ctx, c.prompt)),
              c.expected)
        << c.profile.id << " " << c.n_text_ctx;
  }
}

TEST_F(NativeWhisperEngineTest, DecodesWithItsProfileThreadsModelAndPrompt) {
  const NativeWhisperEngine multilingual = load({.multilingual = true});
  const int threads = static_cast<int>(multilingual.threads());
  ContextSnapshot context;
  context.vocabulary_hints = {"alpha", "beta"};
  const std::vector<whisper_token> hint_tokens =
      multilingual.prompt_tokens(multilingual.lexical_hint(context));
  ASSERT_EQ(hint_tokens.size(), std::string("alpha, beta").size());
  for (const auto& [profile, language] : {std::pair{LanguageProfile::english(), "en"},
                                          std::pair{LanguageProfile::monolingual("hi"), "hi"},
                                          std::pair{LanguageProfile::hinglish(), "hi"}}) {
    const auto engine = NativeWhisperEngine::with_language_profile(multilingual, profile);
    ASSERT_TRUE(engine) << engine.error();
    // The generated models have a text context of 64 tokens.
    EXPECT_EQ(seen(engine->decoding_params(hint_tokens)),
              expected_params(language, threads, 32, hint_tokens))
        << profile.id;
    EXPECT_EQ(seen(engine->decoding_params({})), expected_params(language, threads, 32, {}))
        << profile.id;
  }
}

TEST(WhisperDecodingParamsTest, PartialEncoderContextCoversTheWindowOnly) {
  const struct {
    std::size_t samples;
    int model_audio_ctx;
    int expected;
  } cases[] = {
      {128000, 1500, 400},  // the 8 s window of a dictation on a standard model
      {19200, 1500, 60},    // the first partial: 1.2 s
      {1, 1500, 1},          {0, 1500, 0},   {320 * 1499, 1500, 1499},
      {320 * 1500, 1500, 0},                  // 30 s: the model's own context
      {600000, 1500, 0},     {128000, 1, 0},  // the minimal generated models have a context of 1
      {128000, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoder_context_for(c.samples, c.model_audio_ctx), c.expected)
        << c.samples << " " << c.model_audio_ctx;
  }
}

TEST_F(NativeWhisperEngineTest, PartialDecodesDifferFromTheFinalOneOnlyInTheirPartialSettings) {
  const NativeWhisperEngine engine = load({});
  const int threads = static_cast<int>(engine.threads());
  const std::vector<whisper_token> prompt{'a', 'b'};
  EXPECT_EQ(engine.partial_decoding(), (NativeWhisperEngine::PartialDecoding{true, 0}));
  // The generated model's encoder context of 1 is never shortened.
  EXPECT_EQ(seen(engine.partial_decoding_params(prompt, 128000)),
            expected_params("en", threads, 32, prompt));
  const NativeWhisperEngine two =
      engine.with_partial_decoding({.encoder_sized_to_audio = true, .threads = 2});
  EXPECT_EQ(seen(two.partial_decoding_params(prompt, 128000)),
            expected_params("en", 2, 32, prompt));
  EXPECT_EQ(seen(two.decoding_params(prompt)), expected_params("en", threads, 32, prompt));
  EXPECT_EQ(two.transcribe_partial_audio(tone(1.0), WhisperPrompt{prompt})->value().text, "hello");
}

TEST(DecodingThreadCountTest, AtMostEightAndOneWhenUnknown) {
  const std::map<std::uint32_t, std::uint32_t> cases{{0, 1}, {1, 1}, {3, 3}, {8, 8}, {9, 8}, {256, 8}};
  for (const auto& [available, threads] : cases) EXPECT_EQ(decoding_thread_count(available), threads) << available;
}

TEST_F(NativeWhisperEngineTest, ThreadCountFollowsTheCpusAvailableToTheProcess) {
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(load({}).threads(), std::min<std::uint32_t>(CPU_COUNT(&original), 8));

  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &original)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const std::uint32_t pinned = load({}).threads();
  ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(pinned, 1u);
}

TEST_F(NativeWhisperEngineTest, CopiesDecodeAtTheSameTimeOnTheSharedModel) {
  const NativeWhisperEngine engine = load({});
  std::vector<Result<Transcript>> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back(
        [copy = engine, &result] { result = copy.transcribe_audio(tone(2.0), ContextSnapshot{}); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->text, "hello");
  }
}

}  // namespace
}  // namespace zuv
