// The whole local text pipeline (quantity repair, learned replacements, composition, rewrite
// with fidelity check, safe formatting, literal check) on a 50-word and a 400-word dictation
// into a mail window, with 500 learned replacements. Time per call; compare with the
// recogniser's time for the same utterance (bench/README.md).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "dictated_prose.hpp"
#include "zuv/text/application_behavior_policy.hpp"
#include "zuv/base/unicode.hpp"

namespace {

using zuv::bench::dictation;

using zuv::LearnedTextReplacement;

// Collapsed, lower-cased lookup key, as the learning subsystem's memories build it.
std::string lookup_key(std::string_view phrase) {
  std::string collapsed;
  bool pending = false;
  for (std::size_t i = 0; i < phrase.size();) {
    const char32_t c = zuv::decode_next(phrase, i).value_or(U'\uFFFD');
    if (zuv::is_white_space(c)) {
      pending = !collapsed.empty();
      continue;
    }
    if (pending) collapsed.push_back(' ');
    pending = false;
    zuv::append_utf8(collapsed, c);
  }
  return zuv::to_lower_full(collapsed);
}

// A learning memory with hashed lookups: 250 learned spellings and 250 learned phrases.
class BenchLearningMemory final : public zuv::PersonalLearningMemoryView {
 public:
  BenchLearningMemory() {
    add({"teh", "the", false, zuv::LearningKind::Spelling});
    for (int i = 0; i < 250; ++i) {
      const std::string n = std::to_string(i);
      if (i > 0) add({"termx" + n, "TermX" + n, false, zuv::LearningKind::Spelling});
      add({"blue harbor " + n, "Blue Harbor " + n, false, zuv::LearningKind::PhrasePreference});
    }
    std::stable_sort(replacements_.begin(), replacements_.end(),
                     [](const auto& a, const auto& b) { return a.source.size() > b.source.size(); });
  }

  std::size_t size() const { return replacements_.size(); }

  std::optional<std::string> preferred_text(std::string_view phrase, std::optional<std::string_view>,
                                            std::uint64_t) const override {
    const auto it = preferred_.find(lookup_key(phrase));
    if (it == preferred_.end()) return std::nullopt;
    return it->second;
  }

  std::vector<LearnedTextReplacement> text_replacements(std::optional<std::string_view>,
                                                        std::uint64_t) const override {
    return replacements_;
  }

 private:
  void add(LearnedTextReplacement replacement) {
    preferred_.emplace(lookup_key(replacement.source), replacement.replacement);
    replacements_.push_back(std::move(replacement));
  }

  std::unordered_map<std::string, std::string> preferred_;
  std::vector<LearnedTextReplacement> replacements_;
};

const BenchLearningMemory& memory() {
  static const BenchLearningMemory learning;
  return learning;
}

void LocalPipeline(benchmark::State& state) {
  const zuv::EmptyCorrectionMemory corrections;
  const zuv::LiveRuntimeApplicationTransformer pipeline(corrections, memory(), 0, true, true);
  zuv::ContextSnapshot snapshot;
  snapshot.application_id = "com.apple.mail";
  snapshot.application_name = "Mail";
  snapshot.language = "en";
  snapshot.domain = "general";
  snapshot.vocabulary_hints = {"Blue Harbor", "TermX"};
  const std::string text = dictation(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto result = pipeline.transform(text, snapshot);
    if (!result) state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(result);
  }
  state.counters["learned"] = static_cast<double>(memory().size());
}

}  // namespace

BENCHMARK(LocalPipeline)->Arg(50)->Arg(400)->Unit(benchmark::kMicrosecond);
