// The whisper.cpp decoding parameters of every transcription: greedy with one candidate, the
// given language, no language detection, translation or timestamps, nothing printed, half the
// text context. One definition, so the engine and its benchmark baseline cannot drift apart.
#pragma once

#include <whisper.h>

namespace zuv {

// `language` must outlive the returned parameters. No prompt is set.
whisper_full_params whisper_decoding_params(int threads, const char* language, int n_text_ctx);

}  // namespace zuv
