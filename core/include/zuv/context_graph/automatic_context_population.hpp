// The locked transactions that change an account's context graph and the automatic-learning
// state beside it together: listing what was learned automatically, correcting a learned
// entity's name, forgetting one item, clearing everything learned automatically, installing
// the verified privacy fences, and learning from one inserted dictation.
//
// Every operation is one transaction over the two files: take the graph update lock, load the
// graph and the state, work on them, save what changed, release the lock. Nothing is kept in
// memory between transactions, so a dictation, a command and the sync on this or another
// process never lose each other's changes.
//
// Lock order: a caller may hold the application state lock when it starts a transaction; a
// transaction never takes that lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zuv/base/error.hpp"
#include "zuv/context/context.hpp"
#include "zuv/context_graph/automatic_context_candidates.hpp"
#include "zuv/context_graph/automatic_context_learning.hpp"
#include "zuv/context_graph/context_graph.hpp"
#include "zuv/context_graph/graph_store.hpp"
#include "zuv/context_graph/graph_update_lock.hpp"
#include "zuv/context_graph/graph_write.hpp"
#include "zuv/store/key_store.hpp"
#include "zuv/store/privacy_delete.hpp"

namespace zuv::automatic_context_population {

using automatic_context_learning::AutomaticContextLearningState;
using automatic_context_learning::AutomaticLearningCandidateView;
using context_graph::ContextGraph;

// ---- Messages and constants ------------------------------------------------------------------

inline constexpr std::string_view kUnknownGraphEntity = "unknown graph entity";  // InvalidInput
// Evidence of a corrected entity: the user named it, and it still counts as learned
// automatically, so it stays listed and a clear removes it.
inline constexpr std::string_view kCorrectionSourceId = "automatic-context-correction";
inline constexpr std::uint16_t kCorrectionConfidence = 1000;
// The source of every mention event a dictation records.
inline constexpr std::string_view kLiveDictationSource = "live-dictation";

// ---- Types -----------------------------------------------------------------------------------

// What a displayed graph row stands for.
struct GraphLearningTarget {
  struct Entity {
    std::string entity_id;
    friend bool operator==(const Entity&, const Entity&) = default;
  };
  struct Alias {
    std::string entity_id;
    std::string alias_key;  // the key in the entity's alias map
    friend bool operator==(const Alias&, const Alias&) = default;
  };
  struct Relation {
    std::string relation_id;
    friend bool operator==(const Relation&, const Relation&) = default;
  };
  struct Candidate {
    std::string candidate_id;
    friend bool operator==(const Candidate&, const Candidate&) = default;
  };

  std::variant<Entity, Alias, Relation, Candidate> value;

  friend bool operator==(const GraphLearningTarget&, const GraphLearningTarget&) = default;
};

// The result of a listing: the graph as the transaction left it and the pending candidates in
// display order.
struct GraphLearningView {
  ContextGraph graph;
  std::vector<AutomaticLearningCandidateView> candidate_views;
};

// What learning from one dictation did. Counts saturate.
struct AutomaticLearningOutcome {
  std::uint64_t observations_recorded = 0;
  std::uint64_t entities_promoted = 0;
  std::uint64_t aliases_promoted = 0;
  std::uint64_t relations_promoted = 0;
  std::uint64_t candidates_pending = 0;

  friend bool operator==(const AutomaticLearningOutcome&, const AutomaticLearningOutcome&) = default;
};

// ---- The work of each transaction, in memory -------------------------------------------------
// These are the transactions' bodies without the files; the populator below runs them inside
// the lock. Each leaves the graph unchanged when it fails.

// The tokens of a text: every maximal run of Unicode alphabetic or numeric characters,
// lower-cased (full lower-casing), in text order with duplicates. "Acme-Corp's 2nd office"
// gives acme, corp, s, 2nd, office.
std::vector<std::string> text_tokens(std::string_view text);

// Whether `name` is named in a text of the tokens `text`: its own tokens are not empty and
// occur as a contiguous run, in order.
bool names_in(const std::vector<std::string>& text, std::string_view name);

// The ids of the entities a dictation of `text` mentions, in id order, each once: an entity
// whose evidence has not expired at `now_ms` (an expiry equal to the time has passed) and whose
// canonical name, or the value of one usable alias, is named in the text. An alias is usable
// when its evidence has not expired and it has no application id or the one of
// `application_id` (never when the dictation has none).
std::vector<std::string> mentioned_entities(const ContextGraph& graph, std::string_view text,
                                            const std::optional<std::string>& application_id,
                                            std::uint64_t now_ms);

// Copies of the relations whose from- or to-entity is `entity_id`, in relation-id order.
std::vector<context_graph::Relation> relations_of(const ContextGraph& graph, std::string_view entity_id);

// Listing: prunes the state at `now_ms` and returns a copy of the graph with the candidates.
GraphLearningView list_learning(ContextGraph& graph, AutomaticContextLearningState& state, std::uint64_t now_ms);

// Renames a learned entity: the old id is fenced, the entity is upserted under the new name
// with the correction evidence, and its aliases (except one spelling the old name, unless the
// name only changed in case or spacing), facts and relations are carried over. Every step works
// on a copy that replaces the graph only when all succeeded. Errors: InvalidInput
// kUnknownGraphEntity; the cleaning and evidence errors of the graph's mutations (an alias or
// relation whose stored evidence does not validate makes the correction fail).
Result<std::string> correct_entity(ContextGraph& graph, std::string_view entity_id, std::string_view new_name,
                                   std::uint64_t now_ms);

// Forgets what the target names; false when it did not exist (nothing fenced).
bool forget_target(ContextGraph& graph, AutomaticContextLearningState& state, const GraphLearningTarget& target,
                   std::uint64_t now_ms);

// Checks that the projection is the graph dataset's of `index_key` (InvalidInput
// kPrivacyProtocolError otherwise, nothing changed), installs its events into the graph's
// fences through DeletionFences::install_privacy and prunes what they now cover.
Result<void> apply_graph_fences(ContextGraph& graph, const PrivacyIndexKey& index_key,
                                const LocalFenceProjection& projection);

// Learning from one dictation (the observation transaction's steps between load and save):
// records candidate observations, promotes the ready candidates, counts the pending ones and
// appends a mention event for each mentioned entity (raising its last-seen time), keeping the
// newest kMaxMentions. The graph's revision moves on once per mention. On error both may be
// partly changed and neither must be saved.
Result<AutomaticLearningOutcome> observe_dictation(ContextGraph& graph, AutomaticContextLearningState& state,
                                                   std::string_view text, const ContextSnapshot& context,
                                                   std::uint64_t now_ms);

// ---- The transactions ------------------------------------------------------------------------

// Every operation is given the path of the account's "context-graph.state"; the state lives in
// automatic_learning_path() of it and the lock in "<graph>.lock". Each waits up to about two
// seconds for the lock (State kGraphLockTimedOut) and fails before reading anything when it
// cannot take it. Any failure saves nothing further: the files stay as the last successful save
// made them.
template <LocalKeyStore K = SystemLocalKeyStore>
class AutomaticContextGraphPopulator {
 public:
  // The frame of every operation but observation: lock; load both files (missing ones read as
  // an empty graph and a new state) and keep copies; reconcile the state with the graph's
  // fences; run `work(graph, state)` (a Result); reconcile again, so a fence issued by the
  // work drops every pending candidate; save the graph, then the state, each only when it
  // differs from its copy; release the lock. The work's error saves nothing; a failed graph
  // save skips the state.
  template <class Work>
  static auto transaction(const std::filesystem::path& graph_path, Work&& work, K key_store = K{})
      -> std::invoke_result_t<Work, ContextGraph&, AutomaticContextLearningState&> {
    return context_graph::write_graph_and_learning_state(
        graph_path, key_store,
        [&work](ContextGraph& graph, AutomaticContextLearningState& state)
            -> std::invoke_result_t<Work, ContextGraph&, AutomaticContextLearningState&> {
          state.reconcile_graph(graph);
          auto result = std::forward<Work>(work)(graph, state);
          if (!result) return result;
          state.reconcile_graph(graph);
          return result;
        });
  }

  // Writes the graph never, the state only when reconciling or pruning changed it.
  static Result<GraphLearningView> list_and_persist(const std::filesystem::path& graph_path, std::uint64_t now_ms,
                                                    K key_store = K{}) {
    return transaction(
        graph_path,
        [now_ms](ContextGraph& graph, AutomaticContextLearningState& state) -> Result<GraphLearningView> {
          return list_learning(graph, state, now_ms);
        },
        std::move(key_store));
  }

  // The corrected entity's id.
  static Result<std::string> correct_entity_and_persist(const std::filesystem::path& graph_path,
                                                        std::string_view entity_id, std::string_view new_name,
                                                        std::uint64_t now_ms, K key_store = K{}) {
    return transaction(
        graph_path,
        [&](ContextGraph& graph, AutomaticContextLearningState&) -> Result<std::string> {
          return correct_entity(graph, entity_id, new_name, now_ms);
        },
        std::move(key_store));
  }

  // Whether something was forgotten.
  static Result<bool> forget_and_persist(const std::filesystem::path& graph_path, const GraphLearningTarget& target,
                                         std::uint64_t now_ms, K key_store = K{}) {
    return transaction(
        graph_path,
        [&](ContextGraph& graph, AutomaticContextLearningState& state) -> Result<bool> {
          return forget_target(graph, state, target, now_ms);
        },
        std::move(key_store));
  }

  // Always writes both files: the clear issues a new fence even in an empty graph, and that
  // fence drops every candidate.
  static Result<void> clear_and_persist(const std::filesystem::path& graph_path, K key_store = K{}) {
    return transaction(
        graph_path,
        [](ContextGraph& graph, AutomaticContextLearningState&) -> Result<void> {
          graph.clear_automatic_learning();
          return {};
        },
        std::move(key_store));
  }

  // A copy of the graph as the transaction left it.
  static Result<ContextGraph> apply_privacy_and_persist(const std::filesystem::path& graph_path,
                                                        const PrivacyIndexKey& index_key,
                                                        const LocalFenceProjection& projection, K key_store = K{}) {
    return transaction(
        graph_path,
        [&](ContextGraph& graph, AutomaticContextLearningState&) -> Result<ContextGraph> {
          if (auto applied = apply_graph_fences(graph, index_key, projection); !applied) {
            return fail(std::move(applied.error()));
          }
          return graph;
        },
        std::move(key_store));
  }

  // Learning from one inserted dictation, with its context reduced to the application and the
  // composition. Its own frame: no copies and no reconciliation (the candidate operations
  // reconcile themselves); the graph is saved only when its revision moved, the state always.
  static Result<AutomaticLearningOutcome> observe_and_persist(const std::filesystem::path& graph_path,
                                                              std::string_view text, const ContextSnapshot& context,
                                                              std::uint64_t now_ms, K key_store = K{}) {
    auto lock = context_graph::GraphUpdateLock::acquire(graph_path);
    if (!lock) return fail(std::move(lock.error()));
    const context_graph::ContextGraphStore<K> graph_store(graph_path, key_store);
    auto stored_graph = graph_store.load();
    if (!stored_graph) return fail(std::move(stored_graph.error()));
    ContextGraph graph = *stored_graph ? std::move(**stored_graph) : ContextGraph{};
    const automatic_context_learning::AutomaticContextLearningStore<K> state_store(
        context_graph::automatic_learning_path(graph_path), key_store);
    auto stored_state = state_store.load_or_default();
    if (!stored_state) return fail(std::move(stored_state.error()));
    AutomaticContextLearningState state = std::move(*stored_state);

    const std::uint64_t revision = graph.revision;
    auto outcome = observe_dictation(graph, state, text, context, now_ms);
    if (!outcome) return outcome;
    if (graph.revision != revision) {
      if (auto saved = graph_store.save(graph); !saved) return fail(std::move(saved.error()));
    }
    if (auto saved = state_store.save(state); !saved) return fail(std::move(saved.error()));
    return outcome;
  }
};

}  // namespace zuv::automatic_context_population
