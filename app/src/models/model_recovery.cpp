#include "zuv/app/models/model_recovery.hpp"

#include <sys/stat.h>

#include <array>
#include <vector>

#include "zuv/models/artifact.hpp"
#include "zuv/models/model_manager.hpp"

namespace zuv::app::model_recovery {

namespace fs = std::filesystem;

std::string_view status_word(RecoveryStatus status) {
  switch (status) {
    case RecoveryStatus::Missing: return "missing";
    case RecoveryStatus::Corrupt: return "corrupt";
    case RecoveryStatus::Incompatible: return "incompatible";
    case RecoveryStatus::Ready: return "ready";
  }
  return "missing";
}

Candidates candidates(const std::optional<StoredModel>& beta_installed_model,
                      const std::optional<speech_model_profile::PinnedProfile>& profile) {
  Candidates out;
  if (beta_installed_model) {
    ModelManifest manifest = beta_installed_model->to_manifest();
    if (speech_model_profile::installed_allowed(manifest, beta_installed_model->origin_profile,
                                                profile)) {
      out.manifests.push_back(std::move(manifest));
    } else {
      out.beta_rejected = true;
    }
  }
  if (auto pinned = speech_model_profile::pinned_manifest(profile)) {
    if (out.manifests.empty() || out.manifests.front() != *pinned)
      out.manifests.push_back(std::move(*pinned));
  }
  return out;
}

Recovery discover(const fs::path& data_dir, const std::optional<StoredModel>& beta_installed_model,
                  const std::optional<StoredModel>& installed_model,
                  const std::optional<speech_model_profile::PinnedProfile>& profile) {
  const Candidates found = candidates(beta_installed_model, profile);

  const fs::path models = data_dir / "models";
  const std::array<fs::path, 2> roots = {models / speech_model_profile::kProfileName, models};
  const std::array<std::string_view, 2> names = {kModelFileName,
                                                 speech_model_profile::kArtifactFileName};
  bool corrupt = false;
  for (const ModelManifest& candidate : found.manifests) {
    for (const fs::path& root : roots) {
      const auto model_path = ModelStore(root).model_path(candidate);
      if (!model_path) continue;
      for (const std::string_view name : names) {
        const fs::path path = model_path->parent_path() / name;
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) continue;
        if (!S_ISREG(info.st_mode) || !verify_artifact(path, candidate.expectation())) {
          corrupt = true;
          continue;
        }
        return Recovery{FoundModel{candidate, path}, RecoveryStatus::Ready};
      }
    }
  }
  if (corrupt) return Recovery{std::nullopt, RecoveryStatus::Corrupt};
  if (installed_model || found.beta_rejected)
    return Recovery{std::nullopt, RecoveryStatus::Incompatible};
  return Recovery{std::nullopt, RecoveryStatus::Missing};
}

}  // namespace zuv::app::model_recovery
