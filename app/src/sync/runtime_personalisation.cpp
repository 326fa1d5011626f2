#include "zuv/app/sync/runtime_personalisation.hpp"

#include <string>

#include "zuv/app/dictation/runtime_context.hpp"
#include "zuv/store/storage.hpp"

namespace zuv::app {
namespace {
constexpr std::string_view kSnippetsFile = "snippets.state";
}  // namespace

Result<void> delete_runtime_personalisation(const std::filesystem::path& runtime_dir) {
  const std::filesystem::path graph = runtime_dir / std::string(kContextGraphStateFile);
  const std::filesystem::path files[] = {
      runtime_dir / std::string(kPersonalizationStateFile),
      graph,
      sibling_with_suffix(graph, kAutomaticLearningSuffix),
      runtime_dir / std::string(kSnippetsFile),
      runtime_dir / std::string(kRecentContextStateFile),
  };
  for (const auto& file : files) {
    if (auto removed = detail::remove_store_files(file); !removed) return removed;
  }
  return {};
}

}  // namespace zuv::app
