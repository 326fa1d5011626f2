#include "zuv/testing/whisper_model.hpp"

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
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
constexpr std::int32_t kAudioCtx = 1;
constexpr std::int32_t kState = 1;  // the loader requires n_audio_state == n_text_state
constexpr std::int32_t kHeads = 1;
constexpr std::int32_t kLayers = 1;  // 2 decoder layers would make whisper treat it as distilled
constexpr std::int32_t kTextCtx = 64;
constexpr std::int32_t kMels = 80;

// Logits are row sums of the token embedding (see the header). The margins keep both chosen
// tokens at probability ~1 against the other ~51 800 tokens at 0.
constexpr float kWordLogit = 30.0f;
constexpr float kEotLogit = 40.0f;

enum class Type : std::int32_t { F32 = 0, F16 = 1 };

// Exact for zero and normal half-precision values, which is all this file writes.
std::uint16_t to_half(float value) {
  if (value == 0.0f) {
    return 0;
  }
  int exponent = 0;
  const float mantissa = std::frexp(std::fabs(value), &exponent);  // value = mantissa * 2^exponent
  const auto fraction = static_cast<std::uint16_t>((mantissa * 2.0f - 1.0f) * 1024.0f);
  const auto biased = static_cast<std::uint16_t>(exponent - 1 + 15);
  const std::uint16_t sign = value < 0.0f ? 0x8000 : 0;
  return static_cast<std::uint16_t>(sign | (biased << 10) | fraction);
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
  void tensor(std::string_view name, Type type, std::vector<std::int32_t> ne,
              const std::function<float(std::size_t)>& value) {
    i32(static_cast<std::int32_t>(ne.size()));
    i32(static_cast<std::int32_t>(name.size()));
    i32(static_cast<std::int32_t>(type));
    std::size_t count = 1;
    for (const std::int32_t n : ne) {
      i32(n);
      count *= static_cast<std::size_t>(n);
    }
    text(name);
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

void write_attention(Writer& w, const std::string& prefix) {
  for (const char* matrix : {"query", "key", "value", "out"}) {
    w.zeros(prefix + "." + matrix + ".weight", Type::F16, {kState, kState});
  }
  // whisper has no key bias
  for (const char* bias : {"query", "value", "out"}) {
    w.zeros(prefix + "." + bias + ".bias", Type::F32, {kState});
  }
}

void write_norm(Writer& w, const std::string& prefix) {
  w.zeros(prefix + ".weight", Type::F32, {kState});
  w.zeros(prefix + ".bias", Type::F32, {kState});
}

void write_mlp(Writer& w, const std::string& prefix) {
  write_norm(w, prefix + "_ln");
  w.zeros(prefix + ".0.weight", Type::F16, {kState, 4 * kState});
  w.zeros(prefix + ".0.bias", Type::F32, {4 * kState});
  w.zeros(prefix + ".2.weight", Type::F16, {4 * kState, kState});
  w.zeros(prefix + ".2.bias", Type::F32, {kState});
}

// Keeps letters and digits, spells every other byte as _XX, so distinct words get distinct names.
std::string file_stem(const WhisperModelSpec& spec) {
  std::string stem = spec.multilingual ? "zuv-tiny-multi-" : "zuv-tiny-en-";
  if (spec.empty_transcript) {
    return stem + "empty";
  }
  stem += "word";
  for (const char c : spec.word) {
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

std::int32_t whisper_model_eot_token(const WhisperModelSpec& spec) {
  return spec.multilingual ? 50257 : 50256;
}

std::vector<std::uint8_t> make_whisper_model(const WhisperModelSpec& spec) {
  if (!spec.empty_transcript && spec.word == " ") {
    throw std::invalid_argument("the blank token \" \" cannot be the transcribed word");
  }
  const std::int32_t n_vocab = spec.multilingual ? kVocabMultilingual : kVocabEnglish;
  Writer w;

  w.u32(kGgmlMagic);
  for (const std::int32_t hparam : {n_vocab, kAudioCtx, kState, kHeads, kLayers, kTextCtx, kState,
                                    kHeads, kLayers, kMels, kFtypeMostlyF16}) {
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
  const std::string_view word = spec.empty_transcript ? std::string_view{} : spec.word;
  w.u32(static_cast<std::uint32_t>(word.size()));
  w.text(word);

  w.zeros("encoder.positional_embedding", Type::F32, {kState, kAudioCtx});
  w.zeros("encoder.conv1.weight", Type::F16, {3, kMels, kState});
  w.zeros("encoder.conv1.bias", Type::F32, {1, kState});
  w.zeros("encoder.conv2.weight", Type::F16, {3, kState, kState});
  w.zeros("encoder.conv2.bias", Type::F32, {1, kState});
  write_norm(w, "encoder.ln_post");
  for (int layer = 0; layer < kLayers; ++layer) {
    const std::string block = "encoder.blocks." + std::to_string(layer);
    write_norm(w, block + ".attn_ln");
    write_attention(w, block + ".attn");
    write_mlp(w, block + ".mlp");
  }

  w.zeros("decoder.positional_embedding", Type::F32, {kState, kTextCtx});
  const std::int32_t eot = whisper_model_eot_token(spec);
  // Row t holds token t's embedding; only its first element is non-zero, so it is the row sum.
  w.tensor("decoder.token_embedding.weight", Type::F16, {kState, n_vocab}, [&](std::size_t i) {
    if (i % kState != 0) {
      return 0.0f;
    }
    const auto token = static_cast<std::int32_t>(i / kState);
    return token == kWhisperModelWordToken ? kWordLogit : token == eot ? kEotLogit : 0.0f;
  });
  w.zeros("decoder.ln.weight", Type::F32, {kState});
  w.tensor("decoder.ln.bias", Type::F32, {kState}, [](std::size_t) { return 1.0f; });
  for (int layer = 0; layer < kLayers; ++layer) {
    const std::string block = "decoder.blocks." + std::to_string(layer);
    write_norm(w, block + ".attn_ln");
    write_attention(w, block + ".attn");
    write_norm(w, block + ".cross_attn_ln");
    write_attention(w, block + ".cross_attn");
    write_mlp(w, block + ".mlp");
  }
  return w.take();
}

std::filesystem::path write_whisper_model(const std::filesystem::path& dir,
                                          const WhisperModelSpec& spec) {
  const std::vector<std::uint8_t> bytes = make_whisper_model(spec);
  const std::filesystem::path path = dir / (file_stem(spec) + ".bin");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    throw std::runtime_error("cannot write whisper model " + path.string());
  }
  return path;
}

}  // namespace zuv::testing
