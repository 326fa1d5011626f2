#include "zuv/models/model_manager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "zuv/models/artifact.hpp"

namespace zuv {
namespace {

namespace fs = std::filesystem;

bool metadata_readable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Opens an existing file or directory and flushes it to stable storage.
Result<void> sync_path(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return fail(ZuvError::from_errno(errno));
  const int synced = ::fsync(fd);
  const int sync_error = errno;
  if (::close(fd) != 0 && synced == 0) return fail(ZuvError::from_errno(errno));
  if (synced != 0) return fail(ZuvError::from_errno(sync_error));
  return {};
}

}  // namespace

Result<fs::path> ModelStore::model_path(const ModelManifest& manifest) const {
  if (!manifest.is_structurally_valid())
    return fail(ZuvError::invalid_input(std::string(kInvalidManifestMessage)));
  return root_ / manifest.model_id / manifest.version / kModelFileName;
}

ModelInstallState ModelStore::state(const ModelManifest& manifest) const {
  const auto path = model_path(manifest);
  if (!path) return ModelInstallState::InvalidManifest;
  if (!metadata_readable(*path)) return ModelInstallState::NotInstalled;
  return verify_artifact(*path, manifest.expectation()) ? ModelInstallState::Installed
                                                        : ModelInstallState::NotInstalled;
}

Result<fs::path> ModelStore::install_verified(const fs::path& downloaded,
                                              const ModelManifest& manifest) const {
  auto target = model_path(manifest);
  if (!target) return fail(std::move(target.error()));
  const ArtifactExpectation expected = manifest.expectation();
  if (metadata_readable(*target) && verify_artifact(*target, expected)) return *target;

  const fs::path dir = target->parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);  // 0777 less the process's file-creation mask
  if (ec) return fail(ZuvError::from_os(ec));

  // A leftover of an interrupted install (whatever it is, a link included) makes way.
  const fs::path pending = dir / kPendingModelFileName;
  fs::remove(pending, ec);
  if (ec) return fail(ZuvError::from_os(ec));
  fs::copy_file(downloaded, pending, fs::copy_options::none, ec);
  if (ec) return fail(ZuvError::from_os(ec));
  if (auto synced = sync_path(pending, O_WRONLY); !synced) return fail(std::move(synced.error()));

  if (auto verified = verify_artifact(pending, expected); !verified) {
    fs::remove(pending, ec);
    return fail(std::move(verified.error()));
  }
  // One rename replaces the old model with the new one: there is no moment without a model,
  // and a crash leaves either the old model and a verified pending file, or the new model.
  if (::rename(pending.c_str(), target->c_str()) != 0) return fail(ZuvError::from_errno(errno));
  if (auto synced = sync_path(dir, O_RDONLY | O_DIRECTORY); !synced)
    return fail(std::move(synced.error()));
  return *target;
}

}  // namespace zuv
