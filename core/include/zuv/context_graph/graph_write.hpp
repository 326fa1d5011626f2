// The one way to change an account's stored context graph and automatic-learning state.
//
// Both files are loaded, changed in memory and saved under the graph update lock, so a
// dictation, a command and the sync never interleave a load and a save and no change is lost.
// Each file is saved only when it differs from what was loaded: a write that changes nothing
// writes nothing.
#pragma once

#include <filesystem>
#include <type_traits>
#include <utility>

#include "zuv/base/error.hpp"
#include "zuv/context_graph/automatic_context_learning.hpp"
#include "zuv/context_graph/graph_store.hpp"
#include "zuv/context_graph/graph_update_lock.hpp"

namespace zuv::context_graph {

// Runs `change(graph, state)` (returning Result<R>) on the graph stored at `graph_path` and the
// automatic-learning state beside it:
//  1. takes the graph update lock; a failure (the time-out included) ends the write before
//     anything is read;
//  2. loads the graph (no file: an empty graph) and the state (no file: a new state) and keeps
//     a copy of each;
//  3. runs `change`; its error ends the write with nothing saved;
//  4. saves the graph if it differs from its copy, then the state if it differs from its copy;
//  5. releases the lock, whatever happened after step 1.
// Errors of the lock, the stores and `change` come back unchanged; a graph saved before the
// state failed to save stays saved.
template <LocalKeyStore K = SystemLocalKeyStore, class Change>
auto write_graph_and_learning_state(const std::filesystem::path& graph_path, const K& key_store, Change&& change)
    -> std::invoke_result_t<Change, ContextGraph&, automatic_context_learning::AutomaticContextLearningState&> {
  using automatic_context_learning::AutomaticContextLearningState;
  using automatic_context_learning::AutomaticContextLearningStore;

  auto lock = GraphUpdateLock::acquire(graph_path);
  if (!lock) return fail(std::move(lock.error()));

  const ContextGraphStore<K> graph_store(graph_path, key_store);
  auto stored_graph = graph_store.load();
  if (!stored_graph) return fail(std::move(stored_graph.error()));
  ContextGraph graph = *stored_graph ? std::move(**stored_graph) : ContextGraph{};
  const ContextGraph graph_loaded = graph;

  const AutomaticContextLearningStore<K> state_store(automatic_learning_path(graph_path), key_store);
  auto stored_state = state_store.load_or_default();
  if (!stored_state) return fail(std::move(stored_state.error()));
  AutomaticContextLearningState state = std::move(*stored_state);
  const AutomaticContextLearningState state_loaded = state;

  auto result = std::forward<Change>(change)(graph, state);
  if (!result) return result;

  if (graph != graph_loaded) {
    if (auto saved = graph_store.save(graph); !saved) return fail(std::move(saved.error()));
  }
  if (state != state_loaded) {
    if (auto saved = state_store.save(state); !saved) return fail(std::move(saved.error()));
  }
  return result;
}

}  // namespace zuv::context_graph
