#include "zuv/testing/whisper_model.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace zuv::testing {
namespace {

constexpr std::uint32_t kGgmlMagic = 0x67676d6c;  // "ggml"
constexpr std::int32_t kFtypeMostlyF16 = 1;
constexpr std::int32_t kFftBins = 201;  // 1 + 400/2, fixed by whisper's STFT

constexpr std::int32_t kVocabEnglish = 51864;
constexpr std::int32_t kVocabMultilingual = 51865;
constexpr std::int32_t kMels = 80;

// The loader requires n_audio_state == n_text_state, and the same for heads and layers here.
struct Dimensions {
  std::int32_t audio_ctx;
  std::int32_t state;
  std::int32_t heads;
  std::int32_t layers;  // exactly 2 decoder layers would make whisper treat the model as distilled
  std::int32_t text_ctx;
};

Dimensions dimensions(WhisperModelSize size) {
  switch (size) {
    case WhisperModelSize::Minimal: return {1, 1, 1, 1, 64};
    case WhisperModelSize::Tiny: return {1500, 384, 6, 4, 448};
    case WhisperModelSize::Base: return {1500, 512, 8, 6, 448};
  }
  throw std::invalid_argument("unknown whisper model size");
}

// Logits are row sums of the token embedding (see the header). The margins keep both chosen
// tokens at probability ~1 against the other ~51 800 tokens at 0.
constexpr float kWordLogit = 30.0f;
constexpr float kEotLogit = 40.0f;

enum class Type : std::int32_t { F32 = 0, F16 = 1 };

// Exact for zero and normal half-precision values; smaller magnitudes (only ever random
// weights) become zero and other values lose their low mantissa bits.
std::uint16_t to_half(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const int exponent = static_cast<int>((bits >> 23) & 0xff) - 127 + 15;
  if (value == 0.0f || exponent <= 0) {
    return 0;
  }
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
  const auto fraction = static_cast<std::uint16_t>((bits >> 13) & 0x3ff);
  return static_cast<std::uint16_t>(sign | (exponent << 10) | fraction);
}

class Writer {
 public:
  void u32(std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
      bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
  void i32(std::int32_t value) { u32(static_cast<std::uint32_t>(value)); }
  void f32(float value) { u32(std::bit_cast<std::uint32_t>(value)); }
  void f16(float value) {
    const std::uint16_t bits = to_half(value);
    bytes_.push_back(static_cast<std::uint8_t>(bits));
    bytes_.push_back(static_cast<std::uint8_t>(bits >> 8));
  }
  void text(std::string_view value) { bytes_.insert(bytes_.end(), value.begin(), value.end()); }

  // One tensor record: dimension count, name length, type, the dimensions (innermost first),
  // the name, then the elements; `value(i)` gives element i.
  template <class Value>
  void tensor(std::string_view name, Type type, std::vector<std::int32_t> ne, Value&& value) {
    i32(static_cast<std::int32_t>(ne.size()));
    i32(static_cast<std::int32_t>(name.size()));
    i32(static_cast<std::int32_t>(type));
    std::size_t count = 1;
    for (const std::int32_t n : ne) {
      i32(n);
      count *= static_cast<std::size_t>(n);
    }
    text(name);
    const std::size_t needed = bytes_.size() + count * (type == Type::F16 ? 2 : 4);
    if (needed > bytes_.capacity()) {
      bytes_.reserve(std::max(needed, 2 * bytes_.capacity()));
    }
    for (std::size_t i = 0; i < count; ++i) {
      type == Type::F16 ? f16(value(i)) : f32(value(i));
    }
  }
  void zeros(std::string_view name, Type type, std::vector<std::int32_t> ne) {
    tensor(name, type, std::move(ne), [](std::size_t) { return 0.0f; });
  }

  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Writes the network's parameters: all zero for the minimal model; for the real sizes, random
// values of a trained model's scale (a fixed seed, so every file of a recipe is the same), so that
// every multiplication does the work it does in a real model and nothing under- or overflows.
class Parameters {
 public:
  Parameters(Writer& w, std::int32_t state, bool random) : w_(w), state_(state), random_(random) {}

  // F16 weights; the innermost dimension is the fan-in.
  void weights(const std::string& name, std::vector<std::int32_t> ne, std::int32_t fan_in) {
    const float scale = 1.0f / std::sqrt(static_cast<float>(fan_in));
    fill(name, Type::F16, std::move(ne), [&] { return scale * uniform(); });
  }
  void biases(const std::string& name, std::vector<std::int32_t> ne) {
    fill(name, Type::F32, std::move(ne), [&] { return 0.02f * uniform(); });
  }
  void embedding(const std::string& name, std::int32_t positions) {
    fill(name, Type::F32, {state_, positions}, [&] { return 0.1f * uniform(); });
  }
  void norm(const std::string& prefix) {
    fill(prefix + ".weight", Type::F32, {state_}, [&] { return 1.0f + 0.1f * uniform(); });
    biases(prefix + ".bias", {state_});
  }
  void attention(const std::string& prefix) {
    for (const char* matrix : {"query", "key", "value", "out"}) {
      weights(prefix + "." + matrix + ".weight", {state_, state_}, state_);
    }
    // whisper has no key bias
    for (const char* bias : {"query", "value", "out"}) {
      biases(prefix + "." + bias + ".bias", {state_});
    }
  }
  void mlp(const std::string& prefix) {
    norm(prefix + "_ln");
    weights(prefix + ".0.weight", {state_, 4 * state_}, state_);
    biases(prefix + ".0.bias", {4 * state_});
    weights(prefix + ".2.weight", {4 * state_, state_}, 4 * state_);
    biases(prefix + ".2.bias", {state_});
  }

 private:
  template <class Draw>
  void fill(const std::string& name, Type type, std::vector<std::int32_t> ne, Draw&& draw) {
    if (!random_) {
      w_.zeros(name, type, std::move(ne));
      return;
    }
    w_.tensor(name, type, std::move(ne), [&](std::size_t) { return draw(); });
  }

  // xorshift32: uniform in [-1, 1).
  float uniform() {
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 17;
    seed_ ^= seed_ << 5;
    return static_cast<float>(seed_) / 2147483648.0f - 1.0f;
  }

  Writer& w_;
  std::int32_t state_;
  bool random_;
  std::uint32_t seed_ = 0x2545F491;
};

// Keeps letters and digits, spells every other byte as _XX, so distinct words get distinct names.
std::string file_stem(const WhisperModelSpec& recipe) {
  std::string stem = recipe.size == WhisperModelSize::Tiny   ? "zuv-whisper-tiny-"
                     : recipe.size == WhisperModelSize::Base ? "zuv-whisper-base-"
                                                           : "zuv-tiny-";
  stem += recipe.multilingual ? "multi-" : "en-";
  if (recipe.empty_transcript) {
    return stem + "empty";
  }
  stem += "word";
  for (const char c : recipe.word) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 && byte < 0x80) {
      stem += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "_%02X", byte);
      stem += escaped;
    }
  }
  return stem;
}

}  // namespace

std::int32_t whisper_model_eot_token(const WhisperModelSpec& recipe) {
  return recipe.multilingual ? 50257 : 50256;
}

std::vector<std::uint8_t> make_whisper_model(const WhisperModelSpec& recipe) {
  if (!recipe.empty_transcript && recipe.word == " ") {
    throw std::invalid_argument("the blank token \" \" cannot be the transcribed word");
  }
  const std::int32_t n_vocab = recipe.multilingual ? kVocabMultilingual : kVocabEnglish;
  const Dimensions d = dimensions(recipe.size);
  Writer w;

  w.u32(kGgmlMagic);
  for (const std::int32_t hparam : {n_vocab, d.audio_ctx, d.state, d.heads, d.layers, d.text_ctx, d.state,
                                    d.heads, d.layers, kMels, kFtypeMostlyF16}) {
    w.i32(hparam);
  }

  // All-zero filters give a constant spectrogram; the model ignores its input anyway.
  w.i32(kMels);
  w.i32(kFftBins);
  for (std::int32_t i = 0; i < kMels * kFftBins; ++i) {
    w.f32(0.0f);
  }

  // Only the text tokens are stored; the loader names the special tokens after them itself.
  w.i32(kWhisperModelWordToken + 1);
  for (int byte = 0; byte < 256; ++byte) {
    w.u32(1);
    w.text(std::string(1, static_cast<char>(byte)));
  }
  const std::string_view word = recipe.empty_transcript ? std::string_view{} : recipe.word;
  w.u32(static_cast<std::uint32_t>(word.size()));
  w.text(word);

  Parameters p(w, d.state, recipe.size != WhisperModelSize::Minimal);
  p.embedding("encoder.positional_embedding", d.audio_ctx);
  p.weights("encoder.conv1.weight", {3, kMels, d.state}, 3 * kMels);
  p.biases("encoder.conv1.bias", {1, d.state});
  p.weights("encoder.conv2.weight", {3, d.state, d.state}, 3 * d.state);
  p.biases("encoder.conv2.bias", {1, d.state});
  p.norm("encoder.ln_post");
  for (int layer = 0; layer < d.layers; ++layer) {
    const std::string block = "encoder.blocks." + std::to_string(layer);
    p.norm(block + ".attn_ln");
    p.attention(block + ".attn");
    p.mlp(block + ".mlp");
  }

  p.embedding("decoder.positional_embedding", d.text_ctx);
  const std::int32_t eot = whisper_model_eot_token(recipe);
  const auto state = static_cast<std::size_t>(d.state);
  // Row t holds token t's embedding; only its first element is non-zero, so it is the row sum.
  w.tensor("decoder.token_embedding.weight", Type::F16, {d.state, n_vocab}, [&](std::size_t i) {
    if (i % state != 0) {
      return 0.0f;
    }
    const auto token = static_cast<std::int32_t>(i / state);
    return token == kWhisperModelWordToken ? kWordLogit : token == eot ? kEotLogit : 0.0f;
  });
  // Whatever the layers below compute, this norm outputs all ones: the logits are fixed.
  w.zeros("decoder.ln.weight", Type::F32, {d.state});
  w.tensor("decoder.ln.bias", Type::F32, {d.state}, [](std::size_t) { return 1.0f; });
  for (int layer = 0; layer < d.layers; ++layer) {
    const std::string block = "decoder.blocks." + std::to_string(layer);
    p.norm(block + ".attn_ln");
    p.attention(block + ".attn");
    p.norm(block + ".cross_attn_ln");
    p.attention(block + ".cross_attn");
    p.mlp(block + ".mlp");
  }
  return w.take();
}

std::filesystem::path write_whisper_model(const std::filesystem::path& dir,
                                          const WhisperModelSpec& recipe) {
  const std::vector<std::uint8_t> bytes = make_whisper_model(recipe);
  const std::filesystem::path path = dir / (file_stem(recipe) + ".bin");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    throw std::runtime_error("cannot write whisper model " + path.string());
  }
  return path;
}

}  // namespace zuv::testing
