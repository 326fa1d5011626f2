// Start-up discovery of an installed speech model: the protected state may not record the model
// that is on disk, or may record one that is gone or damaged. discover looks for a model file
// that this build accepts, verifies it by size and SHA-256, and reports what it found. It only
// reads the disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "zuv/app/models/speech_model_profile.hpp"
#include "zuv/app/state/secure_state.hpp"
#include "zuv/models/model_manifest.hpp"

namespace zuv::app::model_recovery {

enum class RecoveryStatus {
  Missing,       // no candidate file exists
  Corrupt,       // nothing verified, and a probed path exists but is no regular file or fails
  Incompatible,  // nothing exists, and the protected state holds a record this build refuses
  Ready,         // a file verified
};

// The word shown for a status in "/modelSetup/cacheState": "missing", "corrupt",
// "incompatible" or "ready".
std::string_view status_word(RecoveryStatus status);

struct FoundModel {
  ModelManifest manifest;
  std::filesystem::path path;  // the verified model file
  friend bool operator==(const FoundModel&, const FoundModel&) = default;
};

// `found` is present exactly when `status` is Ready.
struct Recovery {
  std::optional<FoundModel> found;
  RecoveryStatus status = RecoveryStatus::Missing;
  friend bool operator==(const Recovery&, const Recovery&) = default;
};

// The manifests discovery probes, in order (at most two), and whether a beta record was refused.
struct Candidates {
  std::vector<ModelManifest> manifests;
  bool beta_rejected = false;
};
Candidates candidates(const std::optional<StoredModel>& beta_installed_model,
                      const std::optional<speech_model_profile::PinnedProfile>& profile);

// Candidates, in order: the `beta_installed_model` record when the profile allows it with the
// record's own origin (a refused record is noted), then the profile's pinned model unless it
// equals the first. Each candidate is probed below data_dir / "models" / "website-test-turbo-
// beta", then below data_dir / "models", at model_id / version / "model.bin" and then
// "ggml-large-v3-turbo-q5_0.bin": at most eight files. An unreadable path counts as absent, a
// path that is no regular file or fails verification as corrupt; the first file that verifies
// wins. Never fails and never reports why a file failed.
Recovery discover(const std::filesystem::path& data_dir,
                  const std::optional<StoredModel>& beta_installed_model,
                  const std::optional<StoredModel>& installed_model,
                  const std::optional<speech_model_profile::PinnedProfile>& profile =
                      speech_model_profile::compiled_profile());

}  // namespace zuv::app::model_recovery
