// Projecting the learning memory into the dictation's copy of the context graph, as the
// dictation context loader does before the microphone opens: 500 active records (200
// terminology records with aliases, 100 entities, 100 aliases, 50 formatting and 50 application
// preferences) into a graph of 2,000 entities, a tenth of which the records name. Each iteration
// starts from a fresh copy of the loaded graph, as every dictation does. The baseline in the same
// run is that copy alone (the projection copies the graph once more for its rollback).
#include <benchmark/benchmark.h>

#include <string>

#include "zuv/context_graph/context_graph.hpp"
#include "zuv/personal_learning/graph_projection.hpp"
#include "zuv/personal_learning/personal_learning.hpp"

namespace {

namespace cg = zuv::context_graph;
namespace pl = zuv::personal_learning;

constexpr std::uint64_t kThen = 1'700'000'000'000;
constexpr std::uint64_t kNow = kThen + 86'400'000;
constexpr cg::EntityType kTypes[] = {cg::EntityType::Person, cg::EntityType::Project, cg::EntityType::Company,
                                     cg::EntityType::Product, cg::EntityType::Term};

cg::Evidence user_evidence(const std::string& source) {
  return cg::Evidence::create(900, kThen, cg::Provenance::create(cg::SourceKind::User, source).value()).value();
}

const cg::ContextGraph& loaded_graph() {
  static const cg::ContextGraph graph = [] {
    cg::ContextGraph out;
    for (int i = 0; i < 2000; ++i) {
      const std::string n = std::to_string(i);
      const std::string id =
          out.upsert_entity(kTypes[i % 5], "Entity Name " + n, user_evidence("editor-" + n)).value();
      (void)out.add_alias(id, "alias " + n, std::nullopt, user_evidence("editor-" + n));
    }
    for (int i = 0; i < 50; ++i) {
      (void)out.set_writing_preference(std::nullopt, "user key " + std::to_string(i), "x", user_evidence("editor"));
    }
    return out;
  }();
  return graph;
}

pl::LearnedMemoryRecord active(pl::LearnedValue value, std::uint64_t half_life) {
  return pl::LearnedMemoryRecord{std::move(value), 3, 0, kThen, kThen, kThen, half_life, {}, {}};
}

const pl::PersonalLearningMemory& memory() {
  static const pl::PersonalLearningMemory out = [] {
    pl::PersonalLearningMemory::Records records;
    auto key = [](zuv::LearningKind kind, std::string subject, std::optional<std::string> application) {
      return pl::LearningKey{kind, pl::LearningScope{std::move(application)}, std::move(subject), std::nullopt};
    };
    for (int i = 0; i < 500; ++i) {
      const std::string n = std::to_string(i);
      // Every fifth record names one of the graph's entities (Term entities are 4, 9, 14, …).
      const bool known = i % 5 == 0;
      if (i < 200) {
        records.emplace(key(zuv::LearningKind::Terminology, "term " + n, std::nullopt),
                        active(pl::LearnedValue::text(known ? "Entity Name " + std::to_string(i * 5 + 4)
                                                            : "Learned Term " + n),
                               pl::kLongHalfLifeMs));
      } else if (i < 300) {
        records.emplace(key(zuv::LearningKind::Entity, "entity " + n, std::nullopt),
                        active(pl::LearnedValue::entity(cg::EntityType::Person,
                                                        known ? "Entity Name " + std::to_string(i * 5)
                                                              : "Learned Person " + n),
                               pl::kLongHalfLifeMs));
      } else if (i < 400) {
        records.emplace(key(zuv::LearningKind::Alias, "nick " + n, std::nullopt),
                        active(pl::LearnedValue::entity(cg::EntityType::Project, "Learned Project " + n),
                               pl::kLongHalfLifeMs));
      } else if (i < 450) {
        records.emplace(key(zuv::LearningKind::FormattingPreference, "format " + n, "com.apple.mail"),
                        active(pl::LearnedValue::text("style " + n), pl::kShortHalfLifeMs));
      } else {
        records.emplace(key(zuv::LearningKind::ApplicationPreference, "setting " + n, "com.apple.mail"),
                        active(pl::LearnedValue::text("value " + n), pl::kShortHalfLifeMs));
      }
    }
    return pl::PersonalLearningMemory(std::move(records), zuv::DeletionFences());
  }();
  return out;
}

void LearningProjection_CopyOnly(benchmark::State& state) {
  const cg::ContextGraph& graph = loaded_graph();
  for (auto _ : state) {
    cg::ContextGraph copy = graph;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(LearningProjection_CopyOnly)->Unit(benchmark::kMillisecond);

void LearningProjection_Apply(benchmark::State& state) {
  const cg::ContextGraph& graph = loaded_graph();
  const pl::PersonalLearningMemory& learned = memory();
  std::uint64_t changes = 0;
  for (auto _ : state) {
    cg::ContextGraph copy = graph;
    changes = learned.apply_to_context_graph(copy, kNow).value();
    benchmark::DoNotOptimize(copy);
  }
  state.counters["changes"] = static_cast<double>(changes);
}
BENCHMARK(LearningProjection_Apply)->Unit(benchmark::kMillisecond);

}  // namespace
