// The "Context learning" list of the interface: what automatic learning put into the account's
// context graph and what it still holds as pending candidates, one row each under the snapshot
// key "contextGraph", and the user's actions on those rows ("graph.remove", "graph.correct",
// "graph.clear").
//
// Every read and change of the files runs as a transaction of the populator, which takes the
// graph update lock; the controls hold nothing between calls. Callers hold the application
// state lock (it guards the snapshot); the graph lock is taken inside it, never the other way.
//
// Staleness: a row id digests the account, the item and its title, and an action looks its id
// up in a listing made by the action itself. An id the interface still shows but whose item is
// gone or renamed finds no row and is refused; that is the only staleness check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/base/error.hpp"
#include "zuv/context/context.hpp"
#include "zuv/context_graph/automatic_context_population.hpp"
#include "zuv/store/key_store.hpp"

namespace zuv::app::graph_controls {

using automatic_context_population::AutomaticLearningOutcome;
using automatic_context_population::GraphLearningTarget;
using automatic_context_population::GraphLearningView;

// ---- Messages (all InvalidInput) and names ---------------------------------------------------

inline constexpr std::string_view kRowChanged = "graph row has changed; refresh before editing";
inline constexpr std::string_view kOnlyEntityNames = "only entity names can be corrected; forget other claims";
inline constexpr std::string_view kNameInvalid = "enter a name under 256 bytes";
inline constexpr std::string_view kInvalidAction = "invalid graph action";

// What the dictation shows in "contextGraphError" when its graph observation failed.
inline constexpr std::string_view kObservationFailedMessage =
    "Zuv could not update protected context learning. Your dictation was inserted.";

inline constexpr std::string_view kContextGraphKey = "contextGraph";
inline constexpr std::string_view kContextGraphErrorKey = "contextGraphError";
inline constexpr std::string_view kRemoveAction = "graph.remove";
inline constexpr std::string_view kCorrectAction = "graph.correct";
inline constexpr std::string_view kClearAction = "graph.clear";
// A corrected name may have this many bytes once trimmed.
inline constexpr std::size_t kMaxNameBytes = 256;

// ---- Rows ------------------------------------------------------------------------------------

// One row: the object the interface shows and what it stands for.
struct Row {
  // {"detail", "editable", "id", "state" ("learned" or "pending"), "title"}.
  nlohmann::json object;
  GraphLearningTarget target;
};

// "graph-" and the 64 lower-case hex digits of SHA-256 over the account id, the row key and the
// title, each as its byte length (u64 little-endian) and its bytes.
std::string row_id(std::string_view account_id, std::string_view row_key, std::string_view title);

// The rows of a listing, in display order: per entity in id order its row (when its evidence
// is automatic) then its automatic aliases' rows in key order (also without the entity's row);
// the automatic relations whose two ends exist, in id order; every candidate in the view's
// order. Cannot fail.
std::vector<Row> rows(const GraphLearningView& view, std::string_view account_id);

// The context graph observation is given: only the application identifier and the composition
// part of the dictation's context; everything else empty or absent.
ContextSnapshot observation_context(const ContextSnapshot& snapshot);

// The entity type as the learned lists name it ("Person", "Project", …).
std::string_view entity_type_title(context_graph::EntityType type);

// The trimmed name of a correction, or InvalidInput kNameInvalid when it is missing, empty once
// trimmed of white space or longer than 256 bytes.
Result<std::string> corrected_name(std::optional<std::string_view> name);

// The row of `row_id` among `listed`, or InvalidInput kRowChanged (also without an id).
Result<GraphLearningTarget> find_target(const std::vector<Row>& listed, std::optional<std::string_view> row_id);

// ---- Operations ------------------------------------------------------------------------------

// Sets "contextGraph" to [] first, so a failed rebuild leaves an empty list; then lists the
// account's graph and candidates and stores the row objects in order.
template <LocalKeyStore K = SystemLocalKeyStore>
Result<void> restore_display(nlohmann::json& snapshot, const std::filesystem::path& graph_path,
                             std::string_view account_id, std::uint64_t now_ms, K key_store = K{}) {
  snapshot[std::string(kContextGraphKey)] = nlohmann::json::array();
  auto view = automatic_context_population::AutomaticContextGraphPopulator<K>::list_and_persist(graph_path, now_ms,
                                                                                               key_store);
  if (!view) return fail(std::move(view.error()));
  nlohmann::json list = nlohmann::json::array();
  for (Row& row : rows(*view, account_id)) list.push_back(std::move(row.object));
  snapshot[std::string(kContextGraphKey)] = std::move(list);
  return {};
}

// Carries out one action on a displayed row and rebuilds the list: "graph.clear" (row id and
// name ignored), or "graph.remove" / "graph.correct" on the row whose id a fresh listing holds.
// A failed action leaves the list as it was; a failed rebuild after a saved action leaves it
// empty.
template <LocalKeyStore K = SystemLocalKeyStore>
Result<void> mutate(nlohmann::json& snapshot, const std::filesystem::path& graph_path, std::string_view account_id,
                    std::string_view action, std::optional<std::string_view> row_id,
                    std::optional<std::string_view> new_name, std::uint64_t now_ms, K key_store = K{}) {
  using Populator = automatic_context_population::AutomaticContextGraphPopulator<K>;
  if (action == kClearAction) {
    if (auto cleared = Populator::clear_and_persist(graph_path, key_store); !cleared) return cleared;
    return restore_display(snapshot, graph_path, account_id, now_ms, key_store);
  }
  auto view = Populator::list_and_persist(graph_path, now_ms, key_store);
  if (!view) return fail(std::move(view.error()));
  auto target = find_target(rows(*view, account_id), row_id);
  if (!target) return fail(std::move(target.error()));

  if (action == kRemoveAction) {
    if (auto forgotten = Populator::forget_and_persist(graph_path, *target, now_ms, key_store); !forgotten) {
      return fail(std::move(forgotten.error()));
    }
  } else if (action == kCorrectAction) {
    const auto* entity = std::get_if<GraphLearningTarget::Entity>(&target->value);
    if (entity == nullptr) return fail(ZuvError::invalid_input(std::string(kOnlyEntityNames)));
    auto name = corrected_name(new_name);
    if (!name) return fail(std::move(name.error()));
    auto corrected = Populator::correct_entity_and_persist(graph_path, entity->entity_id, *name, now_ms, key_store);
    if (!corrected) return fail(std::move(corrected.error()));
  } else {
    return fail(ZuvError::invalid_input(std::string(kInvalidAction)));
  }
  return restore_display(snapshot, graph_path, account_id, now_ms, key_store);
}

// The graph observation after an inserted dictation: learns from `text` with the reduced
// context, rebuilds "contextGraph" and sets "contextGraphError" to null. The caller runs it only
// while the dictation's learning ticket is current, and reports a failure in
// "contextGraphError" itself.
template <LocalKeyStore K = SystemLocalKeyStore>
Result<AutomaticLearningOutcome> observe(nlohmann::json& snapshot, const std::filesystem::path& graph_path,
                                         std::string_view account_id, std::string_view text,
                                         const ContextSnapshot& context, std::uint64_t now_ms, K key_store = K{}) {
  auto outcome = automatic_context_population::AutomaticContextGraphPopulator<K>::observe_and_persist(
      graph_path, text, observation_context(context), now_ms, key_store);
  if (!outcome) return outcome;
  if (auto restored = restore_display(snapshot, graph_path, account_id, now_ms, key_store); !restored) {
    return fail(std::move(restored.error()));
  }
  snapshot[std::string(kContextGraphErrorKey)] = nullptr;
  return outcome;
}

}  // namespace zuv::app::graph_controls
