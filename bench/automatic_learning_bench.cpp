// Automatic context learning after a delivered dictation: observation of the accepted text and
// promotion of the ready candidates, both run under the graph update lock that graph commands
// wait for. A 400-word text full of names, relations, aliases and codes; 512 pending candidates
// (the state's cap) of which the text's own findings reach readiness; a graph of 2,000 entities.
//
// Baselines, in the same run: one name lookup over the graph (exact_entities_by_name, a full
// scan of its entities and aliases) and the copy of state and graph that each iteration of the
// promotion needs anyway; the ratios say how many graph scans the observation and the promotion
// cost.
#include <benchmark/benchmark.h>

#include <string>

#include "zuv/context/context.hpp"
#include "zuv/context_graph/automatic_context_candidates.hpp"

namespace {

using namespace zuv;
using namespace zuv::automatic_context_learning;
using context_graph::ContextGraph;
using context_graph::Evidence;
using context_graph::Provenance;
using context_graph::SourceKind;

constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr int kEntities = 2000;
constexpr std::size_t kWords = 400;

std::string accepted_text() {
  static const std::string sentences =
      "Please call Maria Lopez tomorrow about the Q3 plan and the GitHub-API migration. "
      "Sarah works at Blue Harbor and Dan leads the project Falcon with the iOS team. "
      "Robert aka Bob will email them the notes before the review of the product Nimbus X2. "
      "We met with the company Harbor Labs today and Priya works on the Apollo Rollout. ";
  std::string out;
  std::size_t words = 0;
  for (std::size_t at = 0; words < kWords; ++words) {
    std::size_t end = sentences.find(' ', at);
    if (!out.empty()) out += ' ';
    out += sentences.substr(at, end - at);
    at = end + 1 == sentences.size() ? 0 : end + 1;
  }
  return out;
}

Evidence evidence(std::uint64_t time) {
  return Evidence{700, time, time, std::nullopt, std::nullopt, {Provenance{SourceKind::User, "user-entry", {}}}};
}

ContextGraph make_graph() {
  ContextGraph graph;
  for (int i = 0; i < kEntities; ++i) {
    const auto type = static_cast<EntityType>(i % 7);
    const std::string id = graph.upsert_entity(type, "Entity number " + std::to_string(i), evidence(kNow - 1000 + i % 1000)).value();
    if (i % 4 == 0) (void)graph.add_alias(id, "alias " + std::to_string(i), std::nullopt, evidence(kNow - 1000));
  }
  (void)graph.upsert_entity(EntityType::Person, "Robert", evidence(kNow - 1000));
  for (int i = 0; i < 8; ++i) graph.deletion_fences.remove(context_graph::graph_record_selector("forgotten-" + std::to_string(i)));
  return graph;
}

// 512 pending candidates: the text's own findings seen twice already (so this dictation makes
// them ready), the rest unrelated people seen once.
AutomaticContextLearningState make_state(const ContextGraph& graph, const std::string& text) {
  AutomaticContextLearningState state;
  state.reconcile_graph(graph);
  (void)state.observe_successful_use(text, {}, graph, kNow - 2000);
  (void)state.observe_successful_use(text, {}, graph, kNow - 1000);
  for (int i = 0; state.candidates.size() < kMaxCandidates; ++i) {
    CandidateTarget target{CandidateEntity{EntityType::Person, "Pending Person " + std::to_string(i)}};
    CandidateRecord record;
    record.id = candidate_id(target).value();
    record.target = std::move(target);
    record.observations = 1;
    record.strongest_signal = 380;
    record.first_seen_ms = record.last_seen_ms = kNow - 1000;
    state.candidates.emplace(record.id, std::move(record));
  }
  return state;
}

struct Fixture {
  std::string text = accepted_text();
  ContextGraph graph = make_graph();
  AutomaticContextLearningState state = make_state(graph, text);
  ContextSnapshot context = [] {
    ContextSnapshot c;
    c.application_id = "org.example.mail";
    return c;
  }();
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void AutoLearning_GraphNameLookup(benchmark::State& s) {
  const Fixture& f = fixture();
  for (auto _ : s) benchmark::DoNotOptimize(exact_entities_by_name(f.graph, "entity number 1999", kNow));
}
BENCHMARK(AutoLearning_GraphNameLookup)->Unit(benchmark::kMicrosecond);

void AutoLearning_CopyStateAndGraph(benchmark::State& s) {
  const Fixture& f = fixture();
  for (auto _ : s) {
    AutomaticContextLearningState state = f.state;
    ContextGraph graph = f.graph;
    benchmark::DoNotOptimize(state);
    benchmark::DoNotOptimize(graph);
  }
}
BENCHMARK(AutoLearning_CopyStateAndGraph)->Unit(benchmark::kMicrosecond);

void AutoLearning_Observe(benchmark::State& s) {
  const Fixture& f = fixture();
  for (auto _ : s) {
    s.PauseTiming();
    AutomaticContextLearningState state = f.state;
    s.ResumeTiming();
    auto count = state.observe_successful_use(f.text, f.context, f.graph, kNow);
    if (!count) {
      s.SkipWithError("observation failed");
      break;
    }
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(AutoLearning_Observe)->Unit(benchmark::kMicrosecond);

// Observation and promotion as the populator runs them, including the copies (compare with
// AutoLearning_CopyStateAndGraph).
void AutoLearning_ObserveAndPromote(benchmark::State& s) {
  const Fixture& f = fixture();
  std::uint64_t promoted = 0;
  for (auto _ : s) {
    AutomaticContextLearningState state = f.state;
    ContextGraph graph = f.graph;
    auto count = state.observe_successful_use(f.text, f.context, graph, kNow);
    auto summary = state.promote_ready(graph, kNow);
    if (!count || !summary) {
      s.SkipWithError("observation or promotion failed");
      break;
    }
    promoted = summary->entities + summary->aliases + summary->relations;
    benchmark::DoNotOptimize(summary);
  }
  s.counters["promoted"] = static_cast<double>(promoted);
}
BENCHMARK(AutoLearning_ObserveAndPromote)->Unit(benchmark::kMicrosecond);

}  // namespace
