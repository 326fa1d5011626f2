#include "zuv/speech/wake_native.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

namespace zuv {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zuv-wake-native-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Stand-in model files: they are only ever handed to the scripted spotter below, never to the
// real library (which may end the process on malformed model data).
void write_model(const fs::path& dir, std::string_view keywords = "HH EY1 Z UW1 V @HEY_ZUV\n") {
  write_file(dir / kZuvWakeEncoderFile, "encoder");
  write_file(dir / kZuvWakeDecoderFile, "decoder");
  write_file(dir / kZuvWakeJoinerFile, "joiner");
  write_file(dir / kZuvWakeTokensFile, "<blk> 0\n");
  write_file(dir / kZuvWakeKeywordsFile, keywords);
}

// A scripted spotter: each call of `score` drains the decode steps queued for it; every step
// reports one keyword ("" for none). Records what the detector handed to the library.
struct Script {
  SherpaOnnxKeywordSpotterConfig config{};
  std::string encoder, tokens, keywords_file, provider;
  bool create_fails = false;
  std::deque<std::string> steps;
  std::vector<std::string> live_results;  // owns the text of results not yet destroyed
  int resets = 0, accepted_samples = 0, accepted_rate = 0, results_open = 0;
  std::vector<std::string> destroyed;  // "stream", "spotter" in release order
};
Script* script = nullptr;

const auto* kSpotter = reinterpret_cast<const SherpaOnnxKeywordSpotter*>(0x1000);
const auto* kStream = reinterpret_cast<const SherpaOnnxOnlineStream*>(0x2000);

const SherpaKeywordApi kScriptedApi{
    [](const SherpaOnnxKeywordSpotterConfig* c) -> const SherpaOnnxKeywordSpotter* {
      script->config = *c;
      script->encoder = c->model_config.transducer.encoder;
      script->tokens = c->model_config.tokens;
      script->keywords_file = c->keywords_file;
      script->provider = c->model_config.provider;
      return script->create_fails ? nullptr : kSpotter;
    },
    [](const SherpaOnnxKeywordSpotter*) { script->destroyed.push_back("spotter"); },
    [](const SherpaOnnxKeywordSpotter*) { return kStream; },
    [](const SherpaOnnxOnlineStream*) { script->destroyed.push_back("stream"); },
    [](const SherpaOnnxOnlineStream*, std::int32_t rate, const float*, std::int32_t n) {
      script->accepted_rate = rate;
      script->accepted_samples += n;
    },
    [](const SherpaOnnxKeywordSpotter*, const SherpaOnnxOnlineStream*) -> std::int32_t {
      return script->steps.empty() ? 0 : 1;
    },
    [](const SherpaOnnxKeywordSpotter*, const SherpaOnnxOnlineStream*) {},
    [](const SherpaOnnxKeywordSpotter*, const SherpaOnnxOnlineStream*) -> const SherpaOnnxKeywordResult* {
      static SherpaOnnxKeywordResult result{};
      script->live_results.push_back(script->steps.front());
      script->steps.pop_front();
      result.keyword = script->live_results.back().c_str();
      ++script->results_open;
      return &result;
    },
    [](const SherpaOnnxKeywordResult*) { --script->results_open; },
    [](const SherpaOnnxKeywordSpotter*, const SherpaOnnxOnlineStream*) { ++script->resets; },
};

class SherpaZuvWakeDetectorTest : public ::testing::Test {
 protected:
  void SetUp() override { script = &state; }
  void TearDown() override { script = nullptr; }
  Script state;
  TempDir temp;
};

TEST(ZuvWakeModelPathsTest, ValidateNamesTheFirstMissingFileAndChecksTheKeywordLine) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> bend;
    ZuvError::Kind kind;
    std::function<std::string(const fs::path&)> message;
  };
  const std::vector<Case> cases = {
      {"missing joiner", [](const fs::path& d) { fs::remove(d / kZuvWakeJoinerFile); }, ZuvError::Kind::State,
       [](const fs::path& d) { return "wake joiner is missing at " + (d / kZuvWakeJoinerFile).string(); }},
      {"encoder first of several missing",
       [](const fs::path& d) {
         fs::remove(d / kZuvWakeTokensFile);
         fs::remove(d / kZuvWakeEncoderFile);
       },
       ZuvError::Kind::State,
       [](const fs::path& d) { return "wake encoder is missing at " + (d / kZuvWakeEncoderFile).string(); }},
      {"a directory is not a regular file",
       [](const fs::path& d) {
         fs::remove(d / kZuvWakeKeywordsFile);
         fs::create_directory(d / kZuvWakeKeywordsFile);
       },
       ZuvError::Kind::State,
       [](const fs::path& d) { return "wake keywords is missing at " + (d / kZuvWakeKeywordsFile).string(); }},
      {"keywords line twice",
       [](const fs::path& d) {
         write_file(d / kZuvWakeKeywordsFile, "HH EY1 Z UW1 V @HEY_ZUV\nHH EY1 Z UW1 V @HEY_ZUV\n");
       },
       ZuvError::Kind::State, [](const fs::path&) { return std::string(kWakeKeywordsContentMessage); }},
      {"keywords line in another case",
       [](const fs::path& d) { write_file(d / kZuvWakeKeywordsFile, "hh ey1 z uw1 v @hey_zuv"); },
       ZuvError::Kind::State, [](const fs::path&) { return std::string(kWakeKeywordsContentMessage); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    write_model(temp.path());
    c.bend(temp.path());
    const auto result = ZuvWakeModelPaths::from_root(temp.path()).validate();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().message, c.message(temp.path()));
  }

  TempDir good;
  write_model(good.path(), "  \tHH EY1 Z UW1 V @HEY_ZUV \n\n");  // surrounding whitespace is ignored
  EXPECT_TRUE(ZuvWakeModelPaths::from_root(good.path()).validate().has_value());
}

TEST(ZuvWakeModelPathsTest, PathStringRefusesPathsThatAreNotUtf8) {
  EXPECT_EQ(*path_string("/models/wake/tokens.txt"), "/models/wake/tokens.txt");
  const auto bad = path_string(fs::path(std::string("/models/\xff\xfe/tokens.txt")));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, ZuvError::Kind::InvalidInput);
  EXPECT_EQ(bad.error().message, "wake model path is not valid UTF-8: /models/\xff\xfe/tokens.txt");
}

TEST(WakeKeywordsThresholdTest, FollowsSensitivityInSinglePrecision) {
  static_assert(std::is_same_v<decltype(wake_keywords_threshold(500)), float>);
  EXPECT_FLOAT_EQ(wake_keywords_threshold(500), 0.275f);
  EXPECT_FLOAT_EQ(wake_keywords_threshold(0), 0.45f);
  EXPECT_FLOAT_EQ(wake_keywords_threshold(1000), 0.10f);
}

TEST_F(SherpaZuvWakeDetectorTest, LoadConfiguresTheSpotterAndReleasesStreamBeforeSpotter) {
  write_model(temp.path());
  {
    auto detector = SherpaZuvWakeDetector::load(temp.path(), kZuvWakeSensitivity, kScriptedApi);
    ASSERT_TRUE(detector.has_value()) << detector.error().message;
    EXPECT_EQ((*detector)->keyword(), "Hey, Zuv");
  }
  const auto& c = state.config;
  EXPECT_EQ(c.feat_config.sample_rate, 16000);
  EXPECT_EQ(c.feat_config.feature_dim, 80);
  EXPECT_EQ(state.encoder, (temp.path() / kZuvWakeEncoderFile).string());
  EXPECT_EQ(state.tokens, (temp.path() / kZuvWakeTokensFile).string());
  EXPECT_EQ(state.keywords_file, (temp.path() / kZuvWakeKeywordsFile).string());
  EXPECT_EQ(state.provider, "cpu");
  EXPECT_EQ(c.model_config.num_threads, 1);
  EXPECT_EQ(c.model_config.debug, 0);
  EXPECT_EQ(c.max_active_paths, 4);
  EXPECT_EQ(c.num_trailing_blanks, 1);
  EXPECT_EQ(c.keywords_score, 1.0f);
  EXPECT_FLOAT_EQ(c.keywords_threshold, 0.275f);
  EXPECT_EQ(c.keywords_buf, nullptr);
  EXPECT_EQ(c.keywords_buf_size, 0);
  EXPECT_EQ(state.destroyed, (std::vector<std::string>{"stream", "spotter"}));
}

TEST_F(SherpaZuvWakeDetectorTest, LoadFailsOnInvalidDirectoryOrRefusedSpotter) {
  write_model(temp.path());
  fs::remove(temp.path() / kZuvWakeJoinerFile);
  const auto missing = SherpaZuvWakeDetector::load(temp.path(), 500, kScriptedApi);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "wake joiner is missing at " + (temp.path() / kZuvWakeJoinerFile).string());

  write_model(temp.path());
  state.create_fails = true;
  const auto refused = SherpaZuvWakeDetector::load(temp.path(), 500, kScriptedApi);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ZuvError::Kind::State);
  EXPECT_EQ(refused.error().message, "could not initialize sherpa-onnx Zuv wake detector");
  EXPECT_TRUE(state.destroyed.empty());
}

TEST_F(SherpaZuvWakeDetectorTest, ScoresTheWakeLabelAndResetsAfterEveryKeyword) {
  write_model(temp.path());
  auto detector = SherpaZuvWakeDetector::load(temp.path(), 500, kScriptedApi);
  ASSERT_TRUE(detector.has_value());
  const AudioChunk frame{std::vector<float>(320, 0.25f), kCanonicalAudioFormat};

  struct Case {
    std::string name;
    std::deque<std::string> steps;
    std::uint16_t score;
    int resets;
  };
  const std::vector<Case> cases = {
      {"nothing buffered to decode", {}, 0, 0},
      {"decoded, no keyword", {"", ""}, 0, 0},
      {"another keyword resets and scores 0", {"OTHER_WORD"}, 0, 1},
      {"the label in lower case with spaces", {" hey_zuv "}, 1000, 1},
      {"the label after another keyword in the same call", {"OTHER", "", "HEY_ZUV"}, 1000, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state.steps = c.steps;
    state.resets = 0;
    state.accepted_samples = 0;
    const auto score = (*detector)->score(frame);
    ASSERT_TRUE(score.has_value());
    EXPECT_EQ(*score, c.score);
    EXPECT_EQ(state.resets, c.resets);
    EXPECT_EQ(state.accepted_samples, 320);
    EXPECT_EQ(state.accepted_rate, 16000);
    EXPECT_EQ(state.results_open, 0);  // every result is released
  }

  const AudioChunk too_fast{std::vector<float>(10, 0.0f), {3'000'000'000u, 1}};
  const auto refused = (*detector)->score(too_fast);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ZuvError::Kind::InvalidInput);
  EXPECT_EQ(refused.error().message, "wake sample rate does not fit sherpa-onnx");
}

// The real library, through its error path only: the directory passes our own checks, and the
// spotter is then configured with model and keyword files that do not exist (handing it the
// stand-in files could end the process), so the library itself refuses.
std::string g_absent;

TEST(SherpaZuvWakeDetectorLibraryTest, SpotterWithMissingFilesGivesTheInitialisationError) {
  TempDir temp;
  write_model(temp.path());
  g_absent = (temp.path() / "absent" / "file").string();
  SherpaKeywordApi api = SherpaKeywordApi::library();
  api.create_spotter = [](const SherpaOnnxKeywordSpotterConfig* built) {
    SherpaOnnxKeywordSpotterConfig config = *built;
    config.model_config.transducer = {g_absent.c_str(), g_absent.c_str(), g_absent.c_str()};
    config.model_config.tokens = g_absent.c_str();
    config.keywords_file = g_absent.c_str();
    return SherpaKeywordApi::library().create_spotter(&config);
  };
  const auto detector = SherpaZuvWakeDetector::load(temp.path(), kZuvWakeSensitivity, api);
  ASSERT_FALSE(detector.has_value());
  EXPECT_EQ(detector.error().kind, ZuvError::Kind::State);
  EXPECT_EQ(detector.error().message, "could not initialize sherpa-onnx Zuv wake detector");
}

}  // namespace
}  // namespace zuv
