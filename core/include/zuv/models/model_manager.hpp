// The store of installed speech models: root / model_id / version / "model.bin". A model enters
// the store only through install_verified, which writes it beside its place as "model.pending",
// verifies it, and renames it over "model.bin" in one step, so a reader sees the old complete
// model or the new complete model, never a half-written or missing one.
//
// Nothing here keeps state or takes a lock. Two installs of the same manifest must not run at
// once (they share the pending path): the caller serialises installs into one store.
#pragma once

#include <filesystem>
#include <string_view>

#include "zuv/base/error.hpp"
#include "zuv/models/model_manifest.hpp"

namespace zuv {

inline constexpr std::string_view kInvalidManifestMessage =
    "model manifest is structurally invalid";
inline constexpr std::string_view kModelFileName = "model.bin";
inline constexpr std::string_view kPendingModelFileName = "model.pending";

enum class ModelInstallState {
  NotInstalled,     // no readable file at the model's path, or one that does not verify
  Installed,        // the file at the model's path verifies against the manifest
  InvalidManifest,  // the manifest is not structurally valid: it has no path
};

class ModelStore {
 public:
  explicit ModelStore(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }

  // root / model_id / version / "model.bin"; InvalidInput "model manifest is structurally
  // invalid" for a manifest that is not structurally valid. Touches nothing on disk.
  Result<std::filesystem::path> model_path(const ModelManifest& manifest) const;

  // Reads and hashes the whole file: keep it off the interface thread.
  ModelInstallState state(const ModelManifest& manifest) const;

  // Installs the downloaded file for `manifest` and returns the path of its "model.bin".
  // - A "model.bin" that already verifies is kept and returned; the download is not read.
  // - Otherwise the download is copied to "model.pending" (a leftover pending file is removed
  //   first), flushed to stable storage, verified, and renamed over "model.bin"; the directory
  //   is then flushed. A pending file that fails verification is removed and the verification
  //   error returned; the previous "model.bin" stays until the rename replaces it.
  // The downloaded file is never moved or removed. Errors: InvalidInput for an invalid manifest,
  // the verification errors of verify_artifact, Io for every failing file operation.
  Result<std::filesystem::path> install_verified(const std::filesystem::path& downloaded,
                                                 const ModelManifest& manifest) const;

 private:
  std::filesystem::path root_;
};

}  // namespace zuv
