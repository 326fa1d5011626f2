// The learning memory as the text pipeline asks it on every dictation: the whole utterance's
// preferred text, the learned replacements of the focused application, and the preferred text
// of each of its 50 words, over 500 active records. The baseline in the same run answers the
// same calls from a hashed map and a ready-made list (what a memory that kept no counters,
// scopes or activity would cost). Also the whole local pipeline over each memory, and the
// memory's direct JSON writer against its value-tree form written out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "dictated_prose.hpp"
#include "zuv/personal_learning/learning_codec.hpp"
#include "zuv/personal_learning/personal_learning.hpp"
#include "zuv/text/application_behavior_policy.hpp"

namespace {

using zuv::bench::dictation;

using zuv::personal_learning::PersonalLearningMemory;

constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr const char* kApplication = "com.apple.mail";

// 250 spellings, 240 global phrase preferences and 10 for the mail application, all active.
const PersonalLearningMemory& real_memory() {
  static const PersonalLearningMemory memory = [] {
    PersonalLearningMemory out;
    (void)out.observe_spelling("teh", "the", kNow);
    for (int i = 0; i < 250; ++i) {
      const std::string n = std::to_string(i);
      if (i > 0) (void)out.observe_spelling("termx" + n, "TermX" + n, kNow);
      if (i < 10) {
        (void)out.observe_phrase_preference("blue harbor " + n, "Blue Harbor " + n, kApplication, kNow);
      } else {
        (void)out.observe_phrase_preference("blue harbor " + n, "Blue Harbor " + n, std::nullopt, kNow);
      }
    }
    return out;
  }();
  return memory;
}

// The same answers from a hashed map and a list sorted once.
class HashedMemory final : public zuv::PersonalLearningMemoryView {
 public:
  explicit HashedMemory(const PersonalLearningMemory& memory)
      : replacements_(memory.text_replacements(kApplication, kNow)) {
    for (const auto& replacement : replacements_) preferred_.emplace(replacement.source, replacement.replacement);
  }
  std::optional<std::string> preferred_text(std::string_view phrase, std::optional<std::string_view>,
                                            std::uint64_t) const override {
    const auto it = preferred_.find(zuv::personal_learning::normalize_key(phrase));
    if (it == preferred_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<zuv::LearnedTextReplacement> text_replacements(std::optional<std::string_view>,
                                                             std::uint64_t) const override {
    return replacements_;
  }

 private:
  std::vector<zuv::LearnedTextReplacement> replacements_;
  std::unordered_map<std::string, std::string> preferred_;
};

const HashedMemory& hashed_memory() {
  static const HashedMemory memory(real_memory());
  return memory;
}

const zuv::PersonalLearningMemoryView& memory_for(std::int64_t which) {
  if (which == 0) return hashed_memory();
  return real_memory();
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// Arg 0: the hashed baseline; 1: the learning memory.
void LearningLookups(benchmark::State& state) {
  const zuv::PersonalLearningMemoryView& memory = memory_for(state.range(0));
  const std::string text = dictation(50);
  const std::vector<std::string> words = words_of(text);
  for (auto _ : state) {
    benchmark::DoNotOptimize(memory.preferred_text(text, kApplication, kNow));
    benchmark::DoNotOptimize(memory.text_replacements(kApplication, kNow));
    for (const std::string& word : words) benchmark::DoNotOptimize(memory.preferred_text(word, kApplication, kNow));
  }
  state.counters["records"] = static_cast<double>(real_memory().records().size());
}

void LearningPipeline(benchmark::State& state) {
  const zuv::EmptyCorrectionMemory corrections;
  const zuv::LiveRuntimeApplicationTransformer pipeline(corrections, memory_for(state.range(0)), kNow, true, true);
  zuv::ContextSnapshot snapshot;
  snapshot.application_id = kApplication;
  snapshot.application_name = "Mail";
  snapshot.language = "en";
  snapshot.domain = "general";
  const std::string text = dictation(50);
  for (auto _ : state) {
    auto result = pipeline.transform(text, snapshot);
    if (!result) state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(result);
  }
}

// Arg 0: the value tree built and written out (the state file's path); 1: the direct writer
// (the sync payload's and the identifiers' path).
void LearningWriter(benchmark::State& state) {
  const PersonalLearningMemory& memory = real_memory();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = state.range(0) == 0 ? zuv::json::dump(zuv::personal_learning::serialize_tree(memory))
                                           : zuv::personal_learning::direct_text(memory);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(LearningLookups)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(LearningPipeline)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(LearningWriter)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
