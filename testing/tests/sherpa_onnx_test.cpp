#include "zuv/platform/sherpa_onnx_c_api.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using ::testing::HasSubstr;

TEST(DependencyVersionTest, SherpaOnnxIs1138) { EXPECT_STREQ(SherpaOnnxGetVersionStr(), "1.13.8"); }

// Every field holds a value found nowhere else, and no file exists, so creation fails after the
// library has printed (with debug on) the configuration as it read it from our structure.
SherpaOnnxKeywordSpotterConfig distinctive_config() {
  SherpaOnnxKeywordSpotterConfig config{};
  config.feat_config = {.sample_rate = 22050, .feature_dim = 83};
  config.model_config.transducer = {.encoder = "/nonexistent/zuv/enc-a.onnx",
                                    .decoder = "/nonexistent/zuv/dec-b.onnx",
                                    .joiner = "/nonexistent/zuv/join-c.onnx"};
  config.model_config.paraformer = {.encoder = "/nonexistent/zuv/para-enc-d.onnx",
                                    .decoder = "/nonexistent/zuv/para-dec-e.onnx"};
  config.model_config.zipformer2_ctc = {.model = "/nonexistent/zuv/zip-f.onnx"};
  config.model_config.tokens = "/nonexistent/zuv/tokens-g.txt";
  config.model_config.num_threads = 7;
  config.model_config.provider = "provider-o";
  config.model_config.debug = 1;
  config.model_config.model_type = "type-h";
  config.model_config.modeling_unit = "bpe";
  config.model_config.bpe_vocab = "/nonexistent/zuv/bpe-i.vocab";
  config.model_config.tokens_buf = "tokens-buf-j";
  config.model_config.tokens_buf_size = 0;
  config.model_config.nemo_ctc = {.model = "/nonexistent/zuv/nemo-k.onnx"};
  config.model_config.t_one_ctc = {.model = "/nonexistent/zuv/tone-l.onnx"};
  config.max_active_paths = 9;
  config.num_trailing_blanks = 3;
  config.keywords_score = 2.75f;
  config.keywords_threshold = 0.125f;
  config.keywords_file = "/nonexistent/zuv/keywords-m.txt";
  config.keywords_buf = "keywords-buf-n";
  config.keywords_buf_size = 0;
  return config;
}

std::string create_and_capture(const SherpaOnnxKeywordSpotterConfig& config,
                               const SherpaOnnxKeywordSpotter** spotter) {
  ::testing::internal::CaptureStderr();
  *spotter = SherpaOnnxCreateKeywordSpotter(&config);
  return ::testing::internal::GetCapturedStderr();
}

// The printout names each field, so a value showing up under its own name (and next to its
// neighbour) proves the library reads our structures at the offsets we write them. The library
// does not print modeling_unit, bpe_vocab, tokens_buf or t_one_ctc for a spotter; their places are
// pinned by the fields after them (nemo_ctc, max_active_paths) arriving intact.
TEST(SherpaOnnxLayoutTest, SpotterReceivesEveryFieldWhereWeWroteIt) {
  const SherpaOnnxKeywordSpotter* spotter = nullptr;
  const std::string printed = create_and_capture(distinctive_config(), &spotter);
  if (spotter != nullptr) {
    SherpaOnnxDestroyKeywordSpotter(spotter);
  }
  ASSERT_EQ(spotter, nullptr);

  EXPECT_THAT(printed, HasSubstr("sampling_rate=22050, feature_dim=83"));
  EXPECT_THAT(printed, HasSubstr("OnlineTransducerModelConfig(encoder=\"/nonexistent/zuv/enc-a.onnx\", "
                                 "decoder=\"/nonexistent/zuv/dec-b.onnx\", "
                                 "joiner=\"/nonexistent/zuv/join-c.onnx\")"));
  EXPECT_THAT(printed, HasSubstr("OnlineParaformerModelConfig(encoder=\"/nonexistent/zuv/para-enc-d.onnx\", "
                                 "decoder=\"/nonexistent/zuv/para-dec-e.onnx\")"));
  EXPECT_THAT(printed, HasSubstr("OnlineZipformer2CtcModelConfig(model=\"/nonexistent/zuv/zip-f.onnx\")"));
  EXPECT_THAT(printed, HasSubstr("OnlineNeMoCtcModelConfig(model=\"/nonexistent/zuv/nemo-k.onnx\")"));
  EXPECT_THAT(printed, HasSubstr("provider=\"provider-o\""));
  EXPECT_THAT(printed, HasSubstr("tokens=\"/nonexistent/zuv/tokens-g.txt\", num_threads=7"));
  EXPECT_THAT(printed, HasSubstr("debug=True, model_type=\"type-h\""));
  EXPECT_THAT(printed, HasSubstr("max_active_paths=9, num_trailing_blanks=3, keywords_score=2.75, "
                                 "keywords_threshold=0.125, "
                                 "keywords_file=\"/nonexistent/zuv/keywords-m.txt\")"));
  EXPECT_THAT(printed, HasSubstr("Keywords file '/nonexistent/zuv/keywords-m.txt' does not exist"));
}

// keywords_buf and keywords_buf_size sit after the printed fields: a buffer given together with a
// file is refused with its own message, which only appears if both were read.
TEST(SherpaOnnxLayoutTest, SpotterReadsTheKeywordsBuffer) {
  SherpaOnnxKeywordSpotterConfig config = distinctive_config();
  config.keywords_buf_size = 14;
  const SherpaOnnxKeywordSpotter* spotter = nullptr;
  const std::string printed = create_and_capture(config, &spotter);
  if (spotter != nullptr) {
    SherpaOnnxDestroyKeywordSpotter(spotter);
  }
  ASSERT_EQ(spotter, nullptr);
  EXPECT_THAT(printed, HasSubstr("can not provide a keywords_buf and a keywords file"));
}

}  // namespace
