#pragma once

// Tiny whisper.cpp model files for tests: they load with whisper_init_from_file_with_params and
// transcribe any audio to one fixed word in well under a second, so no test needs a real model.
//
// File: the legacy ggml format of whisper.cpp 1.9.1 (magic "ggml", hyper-parameters, mel
// filters, vocabulary, then every tensor the loader expects), ftype 1: F16 for convolution and
// matrix weights and the token embedding, F32 for norms, biases and positional embeddings.
// Dimensions (WhisperModelSize::Minimal, the default): the smallest the loader and ggml accept,
// n_audio_ctx 1 (so whisper_full's `audio_ctx` must stay 0), n_audio_state = n_text_state 1, one
// head and one layer on each side; n_text_ctx 64 leaves room for a prompt of up to 32 tokens;
// n_mels 80, so the mel front end runs as it does for a real model; n_vocab 51864 (English-only) or
// 51865 (multilingual). A file is about 170 KB.
//
// Token ids: 0..255 are the single bytes (so " " exists for whisper's blank suppression and any
// prompt tokenises); kWhisperModelWordToken (256) is the fixed word; whisper.cpp itself names
// the rest, starting with end-of-text at whisper_model_eot_token() (50256 English-only, 50257
// multilingual), then start-of-transcript, the language, task and timestamp tokens.
//
// Why decoding is fixed: in the minimal model every weight is zero except the decoder's final layer
// norm (weight 0, bias 1), whose output is therefore the all-ones vector whatever the audio and
// prompt, so the logits are the row sums of the token embedding and the same at every step:
// end-of-text 40, the word 30, everything else 0. At the first step whisper.cpp suppresses
// end-of-text (blank suppression), so greedy decoding emits the word; at the second step
// end-of-text wins and the segment ends with the tokens [word, end-of-text]. Both are chosen with
// probability close to 1, so the no-speech check, the log-probability threshold and temperature
// fallback never fire with the parameters below. (With timestamps on the word still comes out, but
// as the model never emits a timestamp, every 30 s window before the last one of longer audio
// counts as failed and runs through all fallback temperatures.)
//
// Real dimensions (WhisperModelSize::Tiny and ::Base, for benchmarks): the hyper-parameters of
// whisper tiny (4 + 4 layers of width 384, 6 heads) and base (6 + 6 layers of width 512,
// 8 heads), n_audio_ctx 1500 and n_text_ctx 448, with random weights of a trained model's scale
// (fixed seed) in every layer, so the encoder and decoder do the work of the real model. Only the
// token embedding and the decoder's final layer norm are set as above, so decoding still stops
// after the word and end-of-text. Files are about 75 MB (tiny) and 145 MB (base); prompts of up
// to 223 tokens fit.
//
// Decoding parameters the files are made for: greedy with best_of 1, no timestamps, a given
// language (an English-only model ignores it), no translation, suppress_blank on (the default),
// 1-2 threads; flash_attn may be on or off. Audio shorter than 100 ms gives no segment (whisper
// skips it); longer audio gives the word once per 30 s window, one segment each.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zuv::testing {

enum class WhisperModelSize {
  Minimal,  // the smallest dimensions the loader accepts: loads and decodes in milliseconds
  Tiny,     // whisper tiny's dimensions, random weights
  Base,     // whisper base's dimensions, random weights
};

struct WhisperModelSpec {
  bool multilingual = false;     // n_vocab 51865 instead of the English-only 51864
  std::string word = " hello";   // the text of the one token the model transcribes
  bool empty_transcript = false;  // the word token's text is "": whisper returns no segment
  WhisperModelSize size = WhisperModelSize::Minimal;
};

// Id of the token whose text is the recipe's word (or "" for an empty transcript).
inline constexpr std::int32_t kWhisperModelWordToken = 256;

// Id whisper.cpp gives end-of-text in a file made from `recipe`.
std::int32_t whisper_model_eot_token(const WhisperModelSpec& recipe);

// Returns the file's bytes. Throws std::invalid_argument when recipe.word is " " (whisper suppresses
// that token at the first step, so the model could not emit it).
std::vector<std::uint8_t> make_whisper_model(const WhisperModelSpec& recipe);

// Writes the model to dir/<name>.bin, where the name tells the size, the vocabulary and the
// word apart (e.g. "zuv-tiny-en-word_20hello.bin", "zuv-tiny-multi-empty.bin" for the minimal
// size, "zuv-whisper-base-en-word_20hello.bin"), and returns that path.
// Throws std::invalid_argument as make_whisper_model does and std::runtime_error when the file
// cannot be written.
std::filesystem::path write_whisper_model(const std::filesystem::path& dir,
                                          const WhisperModelSpec& recipe);

}  // namespace zuv::testing
