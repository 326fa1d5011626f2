// The whisper.cpp decoding parameters of every transcription: greedy with one candidate, the
// profile's decoding language, no language detection, translation or timestamps, nothing
// printed, half the text context, and the prompt tokens when there are any. One definition, so
// the engine and its benchmark baseline cannot drift apart.
#pragma once

#include <whisper.h>

#include <span>

#include "zuv/speech/language.hpp"

namespace zuv {

// `profile` and `prompt` must outlive the returned parameters. `n_text_ctx` is the model's text
// context; a negative value counts as 0.
whisper_full_params whisper_decoding_params(const LanguageProfile& profile, int threads,
                                            int n_text_ctx, std::span<const whisper_token> prompt);

}  // namespace zuv
