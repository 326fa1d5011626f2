#include "zuv/app/models/roman_model.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "models/roman_fixtures.hpp"
#include "zuv/app/models/models.hpp"

namespace zuv::app {
namespace {

namespace fs = std::filesystem;
using namespace roman_fixtures;

constexpr const char* kVocabulary = R"(["__hi__", "क", "ख", "ल", "म"])";

class RomanModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "zuv-roman-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    bundle_ = dir_ / "bundle";
    manifest_ = write_bundle(bundle_, kVocabulary);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The model of the test bundle on a recording runtime.
  std::shared_ptr<const RomanModel> model(TranslateAnswer answer) {
    auto loaded = RomanModel::load(bundle_, recording_runtime(log_, std::move(answer)), manifest_);
    EXPECT_TRUE(loaded.has_value()) << loaded.error().message;
    return loaded ? *loaded : nullptr;
  }

  fs::path dir_;
  fs::path bundle_;
  std::string manifest_;
  std::shared_ptr<TranslatorLog> log_ = std::make_shared<TranslatorLog>();
};

TEST_F(RomanModelTest, VerifyBundleRefusesAnythingButTheManifestsFiles) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& bundle)> arrange;  // the directory to verify
    std::optional<ZuvError::Kind> kind;                        // nullopt: verifies
    std::string message;                                        // checked when not empty
  };
  const std::string unexpected(roman_runtime::kUnexpectedEntryMessage);
  const std::vector<Case> cases = {
      {"the bundle as made", [](const fs::path& b) { return b; }, std::nullopt, ""},
      {"a symbolic link to the bundle",
       [&](const fs::path& b) {
         fs::create_directory_symlink(b, dir_ / "link");
         return dir_ / "link";
       },
       ZuvError::Kind::State, std::string(roman_runtime::kRootNotDirectoryMessage)},
      {"a regular file as root",
       [](const fs::path& b) { return b / "NOTICE.txt"; }, ZuvError::Kind::State,
       std::string(roman_runtime::kRootNotDirectoryMessage)},
      {"no such directory", [&](const fs::path&) { return dir_ / "absent"; }, ZuvError::Kind::Io, ""},
      {"an extra hidden file",
       [](const fs::path& b) {
         std::ofstream(b / ".DS_Store") << "x";
         return b;
       },
       ZuvError::Kind::State, unexpected},
      {"a subdirectory",
       [](const fs::path& b) {
         fs::create_directory(b / "extra");
         return b;
       },
       ZuvError::Kind::State, unexpected},
      {"a listed name that is a symbolic link",
       [&](const fs::path& b) {
         fs::rename(b / "NOTICE.txt", dir_ / "NOTICE.txt");
         fs::create_symlink(dir_ / "NOTICE.txt", b / "NOTICE.txt");
         return b;
       },
       ZuvError::Kind::State, unexpected},
      {"a name that is not UTF-8",
       [](const fs::path& b) {
         std::ofstream(b / "\xff.txt") << "x";
         return b;
       },
       ZuvError::Kind::State, unexpected},
      {"a missing file",
       [](const fs::path& b) {
         fs::remove(b / "NOTICE.txt");
         return b;
       },
       ZuvError::Kind::Io, ""},
      {"a wrong size",
       [](const fs::path& b) {
         std::ofstream(b / "model.bin", std::ios::app) << "more";
         return b;
       },
       ZuvError::Kind::State, "artifact size mismatch: expected 10, got 14"},
      {"a wrong digest, same size",
       [](const fs::path& b) {
         std::ofstream(b / "config.json", std::ios::binary) << "{\"layers\": 2}\n";
         return b;
       },
       ZuvError::Kind::State, "artifact SHA-256 verification failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bundle_);
    fs::remove_all(dir_ / "link");
    fs::remove(dir_ / "NOTICE.txt");
    manifest_ = write_bundle(bundle_, kVocabulary);
    const Result<void> result = roman_runtime::verify_bundle(c.arrange(bundle_), manifest_);
    if (!c.kind) {
      EXPECT_TRUE(result.has_value()) << result.error().message;
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, *c.kind) << result.error().message;
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().message, c.message);
    }
  }
}

TEST_F(RomanModelTest, AnUnreadableManifestIsRefusedBeforeTheDirectoryIsLookedAt) {
  for (const char* manifest : {"", "{", "{\"schemaVersion\": 1}", R"({"files": {"a": {"bytes": "1", "sha256": "x"}}})"}) {
    SCOPED_TRACE(manifest);
    const Result<void> result = roman_runtime::verify_bundle(dir_ / "absent", manifest);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ZuvError::Kind::State);
    EXPECT_TRUE(result.error().message.starts_with("invalid bundled Roman model metadata: [json.exception."))
        << result.error().message;
  }
}

TEST_F(RomanModelTest, LoadOpensTheTranslatorOnAVerifiedBundleWithItsConfiguration) {
  ASSERT_NE(model(each([](const Tokens&) { return Tokens{"</s>"}; })), nullptr);
  ASSERT_EQ(log_->opened, std::vector<fs::path>{bundle_});
  const TranslatorConfig& config = log_->configs.at(0);
  EXPECT_EQ(config.device, TranslatorDevice::Cpu);
  EXPECT_EQ(config.device_indices, std::vector<int>{0});
  EXPECT_EQ(config.compute_type, TranslatorComputeType::Int8);
  EXPECT_EQ(config.threads_per_replica, 2u);
  EXPECT_EQ(config.max_queued_batches, 1);
  EXPECT_EQ(config.cpu_core_offset, -1);
  EXPECT_FALSE(config.tensor_parallel);
}

TEST_F(RomanModelTest, LoadFailures) {
  struct Case {
    const char* name;
    std::string vocabulary;
    bool runtime_available;
    bool tamper;  // change the bundle after the manifest was made
    ZuvError::Kind kind;
    std::string message_prefix;
  };
  const std::vector<Case> cases = {
      {"vocabulary not an array", R"({"__hi__": 1})", true, false, ZuvError::Kind::Asr, "invalid Roman model vocabulary: [json.exception."},
      {"vocabulary with a number", R"(["__hi__", 7])", true, false, ZuvError::Kind::Asr, "invalid Roman model vocabulary: [json.exception."},
      {"vocabulary not JSON", "[\"__hi__\"", true, false, ZuvError::Kind::Asr, "invalid Roman model vocabulary: [json.exception."},
      {"a bundle that no longer verifies", kVocabulary, true, true, ZuvError::Kind::State, "artifact SHA-256 verification failed"},
      {"no translator runtime", kVocabulary, false, false, ZuvError::Kind::Asr,
       "could not load local Roman Hindi model: Roman Hindi transliteration is not available on this build"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bundle_);
    manifest_ = write_bundle(bundle_, c.vocabulary);
    if (c.tamper) std::ofstream(bundle_ / "model.bin", std::ios::binary) << std::string("\x01\x02\x03weightz", 10);
    const TranslatorRuntime runtime = c.runtime_available ? recording_runtime(log_, each([](const Tokens&) { return Tokens{}; }))
                                                          : system_translator_runtime();
    const auto loaded = RomanModel::load(bundle_, runtime, manifest_);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, c.kind);
    EXPECT_TRUE(loaded.error().message.starts_with(c.message_prefix)) << loaded.error().message;
  }
  EXPECT_TRUE(log_->opened.empty());
}

TEST_F(RomanModelTest, RomanizeWordsTranslatesOneBatchWithTheTransliterationOptions) {
  const auto roman = model(each([](const Tokens&) { return Tokens{"k", "a", "l", "</s>"}; }));
  ASSERT_NE(roman, nullptr);
  EXPECT_EQ(roman->romanize_words({"कल", "म"}), (std::vector<std::string>{"kal", "kal"}));
  ASSERT_EQ(log_->batches, (std::vector<Batch>{{{"__hi__", "क", "ल"}, {"__hi__", "म"}}}));

  const TranslationOptions& o = log_->options.at(0);
  EXPECT_EQ(o.beam_size, 4u);
  EXPECT_EQ(o.patience, 1.0F);
  EXPECT_EQ(o.length_penalty, 1.0F);
  EXPECT_EQ(o.coverage_penalty, 0.0F);
  EXPECT_EQ(o.repetition_penalty, 1.0F);
  EXPECT_EQ(o.no_repeat_ngram_size, 0u);
  EXPECT_TRUE(o.disable_unknown_token);
  EXPECT_TRUE(o.suppressed_sequences.empty());
  EXPECT_EQ(o.prefix_bias_beta, 0.0F);
  EXPECT_EQ(o.end_token, std::nullopt);
  EXPECT_TRUE(o.return_end_token);
  EXPECT_EQ(o.max_input_length, 66u);
  EXPECT_EQ(o.max_decoding_length, 128u);
  EXPECT_EQ(o.min_decoding_length, 1u);
  EXPECT_EQ(o.sampling_topk, 1u);
  EXPECT_EQ(o.sampling_topp, 1.0F);
  EXPECT_EQ(o.sampling_temperature, 1.0F);
  EXPECT_FALSE(o.use_vocabulary_map);
  EXPECT_EQ(o.num_hypotheses, 1u);
  EXPECT_FALSE(o.return_scores);
  EXPECT_FALSE(o.return_attention);
  EXPECT_FALSE(o.return_alternatives);
  EXPECT_FALSE(o.replace_unknowns);
  EXPECT_EQ(o.max_batch_size, 16u);
  EXPECT_EQ(o.batch_type, TranslationBatchType::Examples);
  EXPECT_FALSE(o.step_callback);
}

TEST_F(RomanModelTest, RomanizeWordsLimitsInputAndChecksEveryResult) {
  using Words = std::vector<std::string>;
  auto repeat = [](std::string_view text, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.append(text);
    return out;
  };
  const auto ends = [](Tokens tokens) { return each([tokens](const Tokens&) { return tokens; }); };
  Tokens long_output(128, "a");
  struct Case {
    const char* name;
    std::string vocabulary;
    Words words;
    TranslateAnswer answer;
    Result<Words> expected;
    std::size_t batches;  // translator calls
  };
  const std::string limit(kRomanInputLimitMessage);
  const std::string unsupported(kRomanUnsupportedCharacterMessage);
  const std::vector<Case> cases = {
      {"no words", kVocabulary, {}, ends({"a", "</s>"}), Words{}, 0},
      {"512 words of 64 characters", kVocabulary, Words(512, repeat("क", 64)), ends({"a", "</s>"}),
       Words(512, "a"), 1},
      {"513 words", kVocabulary, Words(513, "क"), ends({"a", "</s>"}),
       std::unexpected(ZuvError::invalid_input(limit)), 0},
      {"65 characters fail before the vocabulary is asked", kVocabulary, Words{"x", repeat("क", 65)},
       ends({"a", "</s>"}), std::unexpected(ZuvError::invalid_input(limit)), 0},
      {"a Latin letter", kVocabulary, Words{"कल", "कx"}, ends({"a", "</s>"}),
       std::unexpected(ZuvError::asr(unsupported)), 0},
      {"a space", kVocabulary, Words{"क ल"}, ends({"a", "</s>"}), std::unexpected(ZuvError::asr(unsupported)), 0},
      {"no language tag in the vocabulary", R"(["क", "ल"])", Words{"कल"}, ends({"a", "</s>"}),
       std::unexpected(ZuvError::asr(unsupported)), 0},
      {"three tokens then the end token", kVocabulary, Words{"कल"}, ends({"k", "a", "l", "</s>"}), Words{"kal"}, 1},
      {"128 tokens without the end token", kVocabulary, Words{"कल"}, ends(long_output),
       std::unexpected(ZuvError::asr(std::string(kRomanOutputTooLongMessage))), 1},
      {"an empty hypothesis", kVocabulary, Words{"कल"}, ends({}),
       std::unexpected(ZuvError::asr(std::string(kRomanOutputTooLongMessage))), 1},
      {"no hypothesis", kVocabulary, Words{"कल", "म"},
       [](const Batch& batch) -> std::expected<std::vector<TranslationResult>, std::string> {
         return std::vector<TranslationResult>(batch.size());
       },
       std::unexpected(ZuvError::asr(std::string(kRomanNoSpellingMessage))), 1},
      {"fewer results than words", kVocabulary, Words{"कल", "म"},
       [](const Batch&) -> std::expected<std::vector<TranslationResult>, std::string> {
         return std::vector<TranslationResult>{TranslationResult{{{"a", "</s>"}}}};
       },
       std::unexpected(ZuvError::asr(std::string(kRomanNoSpellingMessage))), 1},
      {"the translator fails", kVocabulary, Words{"कल"},
       [](const Batch&) -> std::expected<std::vector<TranslationResult>, std::string> {
         return std::unexpected("out of memory");
       },
       std::unexpected(ZuvError::asr("local Roman Hindi rendering failed: out of memory")), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bundle_);
    manifest_ = write_bundle(bundle_, c.vocabulary);
    log_ = std::make_shared<TranslatorLog>();
    const auto roman = model(c.answer);
    ASSERT_NE(roman, nullptr);
    EXPECT_EQ(roman->romanize_words(c.words), c.expected);
    EXPECT_EQ(log_->batches.size(), c.batches);
  }
}

}  // namespace
}  // namespace zuv::app
