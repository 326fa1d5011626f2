#include "zuv/app/learning/personal_learning.hpp"

#include <algorithm>
#include <system_error>

#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {
namespace {

std::unexpected<ZuvError> unavailable() { return fail(ZuvError::state(std::string(kPersonalStoresUnavailable))); }

// Nothing to restore from a store that was never written; a written one cannot be read here.
Result<void> restore_from(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error) && !error) return {};
  return unavailable();
}

}  // namespace

void LearningScope::invalidate() {
  current_->store(false);
  current_ = std::make_shared<std::atomic<bool>>(true);
}

Result<PersonalizationManager> PersonalizationManager::open(const std::filesystem::path&) { return unavailable(); }
Result<void> PersonalizationManager::add_vocabulary(std::string_view) { return unavailable(); }
Result<void> PersonalizationManager::remove_vocabulary(std::string_view) { return unavailable(); }

namespace learning_controls {

Result<void> forget(nlohmann::json&, const std::filesystem::path&, std::string_view, std::string_view,
                    std::optional<std::string_view>) {
  return unavailable();
}

Result<void> restore_display(nlohmann::json&, const std::filesystem::path& personalization_path, std::string_view) {
  return restore_from(personalization_path);
}

nlohmann::json display_cache(const nlohmann::json& snapshot, std::string_view pointer) {
  nlohmann::json out = nlohmann::json::array();
  const nlohmann::json* member = resolve_pointer(snapshot, pointer);
  if (member == nullptr || !member->is_array()) return out;
  const std::size_t count = std::min(member->size(), kDisplayCacheLimit);
  for (std::size_t i = 0; i < count; ++i) out.push_back((*member)[i]);
  return out;
}

}  // namespace learning_controls

namespace graph_controls {

Result<void> mutate(nlohmann::json&, const std::filesystem::path&, std::string_view, std::string_view,
                    std::optional<std::string_view>, std::optional<std::string_view>, std::uint64_t) {
  return unavailable();
}

Result<void> restore_display(nlohmann::json&, const std::filesystem::path& graph_path, std::string_view,
                             std::uint64_t) {
  return restore_from(graph_path);
}

}  // namespace graph_controls

}  // namespace zuv::app
