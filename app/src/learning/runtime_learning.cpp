#include "zuv/app/learning/runtime_learning.hpp"

#include <limits>

#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/dictation/dictation_start.hpp"
#include "zuv/app/dictation/runtime_context.hpp"
#include "zuv/app/learning/graph_controls.hpp"
#include "zuv/app/learning/learning_controls.hpp"
#include "zuv/base/clock.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/personalization/personalization_manager.hpp"

namespace zuv::app {
namespace {

bool is_true_at(const nlohmann::json& snapshot, std::string_view pointer) {
  const nlohmann::json* value = resolve_pointer(snapshot, pointer);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::optional<std::string_view> learning_account(const AppStateInner& state) {
  if (!state.secure.session || !is_true_at(state.snapshot, "/account/authenticated")) return std::nullopt;
  return std::string_view(state.secure.session->account.id);
}

StateKeyStore account_key_store(const AppStateInner& state) {
  return state.secure_store ? state.secure_store->key_store() : StateKeyStore();
}

RuntimeLearningOutcome record_runtime_learnings(AppStateInner& state, const CorrectionLearning& learning,
                                                const StateKeyStore& keys) {
  RuntimeLearningOutcome outcome;
  const std::optional<std::string_view> account = learning_account(state);
  if (!state.app_data_dir || !account) return outcome;
  const std::string account_id(*account);
  auto opened = personalization::PersonalizationManager<StateKeyStore>::open(
      account_runtime_dir(*state.app_data_dir, account_id) / kPersonalizationStateFile, keys);
  if (!opened) return outcome;
  auto& manager = *opened;
  const std::uint64_t now_ms = unix_time_ms();
  const Result<bool> applied = std::visit(
      Overloaded{
          [&](const CorrectionLearning::Spelling& l) {
            return manager.record_correction_at(l.inserted, l.corrected, now_ms);
          },
          [&](const CorrectionLearning::Terminology& l) {
            return manager.learn_terminology(l.inserted, l.corrected, now_ms);
          },
          [&](const CorrectionLearning::PhrasePreference& l) {
            return manager.learn_phrase_preference(l.inserted, l.corrected, l.application_id, now_ms);
          },
          [&](const CorrectionLearning::FormattingPreference& l) {
            return manager.learn_formatting_preference(l.key, l.value, l.application_id, now_ms);
          },
      },
      learning.value);
  if (!applied || !*applied) return outcome;

  learning_controls::reconcile_display(state.snapshot, manager.state(), account_id);
  outcome.learned = true;
  outcome.emit = true;
  if (is_true_at(state.snapshot, "/settings/encryptedSync")) {
    outcome.sync = true;
    state.secure.sync_dirty = true;
    if (state.secure.sync_generation < std::numeric_limits<std::uint64_t>::max()) ++state.secure.sync_generation;
    set_value(state.snapshot, "/syncStatus", "syncing");
  }
  if (auto saved = persist_snapshot(state, false); !saved) {
    set_value(state.snapshot, "/startupError", saved.error().message);
  }
  return outcome;
}

RuntimeLearningOutcome commit_runtime_learning(AppStateInner& state, const LearningTicket& ticket,
                                               const CorrectionLearning& learning, const StateKeyStore& keys) {
  if (!is_true_at(state.snapshot, "/settings/learnFromCorrections")) return {};
  const std::optional<std::string_view> account = learning_account(state);
  return ticket.commit_if_current(account, [&] { return record_runtime_learnings(state, learning, keys); })
      .value_or(RuntimeLearningOutcome{});
}

Result<void> forget_learning(AppStateInner& state, std::string_view action, std::optional<std::string_view> row_id,
                             const StateKeyStore& keys) {
  const std::optional<std::string_view> account = learning_account(state);
  if (!state.app_data_dir || !account) return fail(ZuvError::state(std::string(kNoLearningAccount)));
  const std::string account_id(*account);
  const std::filesystem::path dir = account_runtime_dir(*state.app_data_dir, account_id);
  state.learning_scope.invalidate();
  if (action == learning_controls::kClearLearningAction) {
    if (auto cleared = graph_controls::mutate(state.snapshot, dir / kContextGraphStateFile, account_id,
                                              graph_controls::kClearAction, std::nullopt, std::nullopt,
                                              unix_time_ms(), keys);
        !cleared) {
      return cleared;
    }
  }
  return learning_controls::forget(state.snapshot, dir / kPersonalizationStateFile, account_id, action, row_id, keys);
}

}  // namespace zuv::app
