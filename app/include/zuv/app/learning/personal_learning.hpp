// Personal learning as the application core sees it: the learning scope that cancels stale
// learning work, the personal vocabulary manager, and the controls that rewrite the learned
// items, corrections and context graph shown in the snapshot.
//
// The account's personalisation and context-graph stores are not part of this build. Opening a
// manager or changing a store fails with kPersonalStoresUnavailable; restoring a display from a
// store file that does not exist succeeds without change.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuv/base/error.hpp"

namespace zuv::app {

inline constexpr std::string_view kPersonalStoresUnavailable = "personal stores are not available in this build";
// At most this many entries of "/corrections" and "/learned" are kept in caches of the display.
inline constexpr std::size_t kDisplayCacheLimit = 500;

// A shared flag, true while learning work begun under it is current.
class LearningScope {
 public:
  LearningScope() : current_(std::make_shared<std::atomic<bool>>(true)) {}

  // Clears the current flag and puts a fresh (true) flag in its place, so every learning ticket
  // taken before is no longer current.
  void invalidate();
  std::shared_ptr<std::atomic<bool>> current() const { return current_; }

 private:
  std::shared_ptr<std::atomic<bool>> current_;
};

// The personal vocabulary of one account's "personalization.state".
class PersonalizationManager {
 public:
  static Result<PersonalizationManager> open(const std::filesystem::path& path);
  Result<void> add_vocabulary(std::string_view word);
  Result<void> remove_vocabulary(std::string_view word);

 private:
  explicit PersonalizationManager(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

namespace learning_controls {
// Removes the learned item or correction of the action ("learning.remove", "learning.clear",
// "correction.remove"), saves, and rewrites "/learned" and "/corrections".
Result<void> forget(nlohmann::json& snapshot, const std::filesystem::path& personalization_path,
                    std::string_view account_id, std::string_view action, std::optional<std::string_view> row_id);
// When the file exists, loads it and rewrites "/learned" and "/corrections".
Result<void> restore_display(nlohmann::json& snapshot, const std::filesystem::path& personalization_path,
                             std::string_view account_id);
// A JSON array of copies of the first kDisplayCacheLimit entries of the member at `pointer` when
// it is an array, otherwise an empty array.
nlohmann::json display_cache(const nlohmann::json& snapshot, std::string_view pointer);
}  // namespace learning_controls

namespace graph_controls {
// Applies "graph.remove", "graph.correct" or "graph.clear" in one file-locked transaction and
// rewrites "/contextGraph".
Result<void> mutate(nlohmann::json& snapshot, const std::filesystem::path& graph_path, std::string_view account_id,
                    std::string_view action, std::optional<std::string_view> row_id,
                    std::optional<std::string_view> new_name, std::uint64_t now_ms);
// Loads the graph and its automatic-learning candidates and rewrites "/contextGraph".
Result<void> restore_display(nlohmann::json& snapshot, const std::filesystem::path& graph_path,
                             std::string_view account_id, std::uint64_t now_ms);
}  // namespace graph_controls

}  // namespace zuv::app
