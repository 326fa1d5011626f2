#include "zuv/testing/whisper_model.hpp"

#include <gtest/gtest.h>
#include <whisper.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <numbers>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zuv::testing::WhisperModelSpec;

constexpr int kSampleRate = 16000;

// whisper.cpp and ggml log every load and decode to stderr by default.
void discard_log(ggml_log_level, const char*, void*) {}

std::vector<float> tone(double seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * kSampleRate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 *
                                                     static_cast<double>(i) / kSampleRate));
  }
  return samples;
}

struct ContextDeleter {
  void operator()(whisper_context* ctx) const { whisper_free(ctx); }
};
using Context = std::unique_ptr<whisper_context, ContextDeleter>;

Context load(const fs::path& path) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  params.flash_attn = false;
  return Context(whisper_init_from_file_with_params(path.c_str(), params));
}

// The parameters the recognition engine uses.
whisper_full_params decoding_params(const char* language) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.no_timestamps = true;
  params.language = language;
  params.translate = false;
  params.n_threads = 2;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  return params;
}

std::string transcript(whisper_context* ctx) {
  std::string text;
  for (int i = 0; i < whisper_full_n_segments(ctx); ++i) {
    text += whisper_full_get_segment_text(ctx, i);
  }
  return text;
}

class WhisperModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { whisper_log_set(discard_log, nullptr); }

  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "zuv-whisper-model-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path dir_;
};

TEST(DependencyVersionTest, WhisperIs191) { EXPECT_STREQ(whisper_version(), "1.9.1"); }

struct TranscribeCase {
  const char* name;
  WhisperModelSpec recipe;
  const char* language;
  std::string expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TranscribeCase& c, std::ostream* os) { *os << c.name; }

class WhisperModelTranscribeTest : public WhisperModelTest,
                                   public ::testing::WithParamInterface<TranscribeCase> {};

TEST_P(WhisperModelTranscribeTest, LoadsAndTranscribesTheFixedWord) {
  const TranscribeCase& c = GetParam();
  const fs::path path = zuv::testing::write_whisper_model(dir_, c.recipe);
  const std::vector<float> audio = tone(2.0);

  const auto start = std::chrono::steady_clock::now();
  Context ctx = load(path);
  ASSERT_NE(ctx, nullptr) << path;
  const int rc = whisper_full(ctx.get(), decoding_params(c.language), audio.data(),
                              static_cast<int>(audio.size()));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(rc, 0);
  std::cout << "[ timing   ] " << c.name << ": load + transcribe "
            << std::chrono::duration<double, std::milli>(elapsed).count() << " ms, file "
            << fs::file_size(path) << " bytes\n";

  EXPECT_EQ(whisper_is_multilingual(ctx.get()), c.recipe.multilingual ? 1 : 0);
  EXPECT_EQ(whisper_n_vocab(ctx.get()), c.recipe.multilingual ? 51865 : 51864);
  const whisper_token eot = zuv::testing::whisper_model_eot_token(c.recipe);
  EXPECT_EQ(whisper_token_eot(ctx.get()), eot);
  EXPECT_EQ(transcript(ctx.get()), c.expected);

  if (c.recipe.empty_transcript) {
    EXPECT_EQ(whisper_full_n_segments(ctx.get()), 0);
    return;
  }
  // One segment made of the word and the end-of-text that closed it.
  ASSERT_EQ(whisper_full_n_segments(ctx.get()), 1);
  ASSERT_EQ(whisper_full_n_tokens(ctx.get(), 0), 2);
  EXPECT_EQ(whisper_full_get_token_id(ctx.get(), 0, 0), zuv::testing::kWhisperModelWordToken);
  EXPECT_EQ(whisper_full_get_token_id(ctx.get(), 0, 1), eot);
  EXPECT_GT(whisper_full_get_token_p(ctx.get(), 0, 0), 0.99f);
  EXPECT_LT(whisper_full_get_segment_no_speech_prob(ctx.get(), 0), 0.01f);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, WhisperModelTranscribeTest,
    ::testing::Values(
        TranscribeCase{"EnglishHello", {.multilingual = false, .word = " hello"}, "en", " hello"},
        TranscribeCase{"MultilingualHello", {.multilingual = true, .word = " hello"}, "en",
                       " hello"},
        TranscribeCase{"MultilingualHindiUtf8", {.multilingual = true, .word = " नमस्ते"}, "hi",
                       " नमस्ते"},
        TranscribeCase{"EnglishEmpty", {.multilingual = false, .empty_transcript = true}, "en", ""},
        TranscribeCase{"MultilingualEmpty", {.multilingual = true, .empty_transcript = true}, "en",
                       ""}),
    [](const ::testing::TestParamInfo<TranscribeCase>& info) { return info.param.name; });

// whisper decodes in 30 s windows and skips audio under 100 ms; tests of long or clipped
// recordings rely on the model following that.
TEST_F(WhisperModelTest, GivesTheWordOncePerThirtySecondWindow) {
  Context ctx = load(zuv::testing::write_whisper_model(dir_, {}));
  ASSERT_NE(ctx, nullptr);
  for (const auto& [seconds, segments] : {std::pair{0.05, 0}, std::pair{35.0, 2}}) {
    const std::vector<float> audio = tone(seconds);
    ASSERT_EQ(whisper_full(ctx.get(), decoding_params("en"), audio.data(),
                           static_cast<int>(audio.size())),
              0);
    EXPECT_EQ(whisper_full_n_segments(ctx.get()), segments) << seconds << " s";
    EXPECT_EQ(transcript(ctx.get()), segments == 2 ? " hello hello" : "") << seconds << " s";
  }
}

// The benchmark's models: whisper.cpp must see the real tiny and base architectures. (Their
// decoding is checked by the benchmark itself, which stops unless it transcribes the word.)
TEST_F(WhisperModelTest, RealSizesHaveTheDimensionsOfTinyAndBase) {
  using zuv::testing::WhisperModelSize;
  const struct {
    WhisperModelSize size;
    const char* type;
    int state, heads, layers;
  } cases[] = {{WhisperModelSize::Tiny, "tiny", 384, 6, 4}, {WhisperModelSize::Base, "base", 512, 8, 6}};
  for (const auto& c : cases) {
    const fs::path path = zuv::testing::write_whisper_model(dir_, {.multilingual = true, .size = c.size});
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
    Context ctx(whisper_init_from_file_with_params_no_state(path.c_str(), params));
    ASSERT_NE(ctx, nullptr) << c.type;
    EXPECT_STREQ(whisper_model_type_readable(ctx.get()), c.type);
    EXPECT_EQ(whisper_model_n_vocab(ctx.get()), 51865);
    EXPECT_EQ(whisper_model_n_audio_ctx(ctx.get()), 1500);
    EXPECT_EQ(whisper_model_n_text_ctx(ctx.get()), 448);
    EXPECT_EQ(whisper_model_n_mels(ctx.get()), 80);
    for (const int state : {whisper_model_n_audio_state(ctx.get()), whisper_model_n_text_state(ctx.get())}) {
      EXPECT_EQ(state, c.state) << c.type;
    }
    for (const int heads : {whisper_model_n_audio_head(ctx.get()), whisper_model_n_text_head(ctx.get())}) {
      EXPECT_EQ(heads, c.heads) << c.type;
    }
    for (const int layers : {whisper_model_n_audio_layer(ctx.get()), whisper_model_n_text_layer(ctx.get())}) {
      EXPECT_EQ(layers, c.layers) << c.type;
    }
    fs::remove(path);
  }
}

TEST_F(WhisperModelTest, DistinctSpecsGetDistinctFiles) {
  const fs::path hello = zuv::testing::write_whisper_model(dir_, {.word = " hello"});
  const fs::path underscore = zuv::testing::write_whisper_model(dir_, {.word = "_20hello"});
  const fs::path multi = zuv::testing::write_whisper_model(dir_, {.multilingual = true});
  const fs::path empty = zuv::testing::write_whisper_model(dir_, {.empty_transcript = true});
  EXPECT_EQ(hello.parent_path(), dir_);
  EXPECT_NE(hello, underscore);
  EXPECT_NE(hello, multi);
  EXPECT_NE(hello, empty);
  EXPECT_EQ(hello.extension(), ".bin");
}

TEST_F(WhisperModelTest, RejectsTheBlankWordAndUnwritableDirectories) {
  EXPECT_THROW(zuv::testing::make_whisper_model({.word = " "}), std::invalid_argument);
  EXPECT_THROW(zuv::testing::write_whisper_model(dir_ / "missing", {}), std::runtime_error);
}

}  // namespace
