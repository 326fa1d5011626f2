// The staging area of a speech-model download: before a download starts, the disk must hold
// the model twice (the download, then the install copy into the model store) plus a margin.
// StagedModel::prepare checks the space available to an unprivileged user and creates two files
// of the model's size, `download` (receives the artifact) and `reserve` (holds the space of the
// install copy until the install step removes it). Dropping a StagedModel removes both.
//
// The sweep of staging files left by an interrupted run is model_setup::cleanup_interrupted
// (models.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zuv::app::model_setup {

// The refusals of StagedModel::prepare: bare codes, turned into the user's sentences by
// model_storage_failure_for_size (model_job.hpp).
inline constexpr std::string_view kModelStorageUnavailableCode = "model_storage_unavailable";
inline constexpr std::string_view kInvalidModelReleaseCode = "invalid_model_release";
inline constexpr std::string_view kModelInsufficientStorageCode = "model_insufficient_storage";

// The margin kept free beside the two copies.
inline constexpr std::uint64_t kStagingMarginBytes = 67'108'864;
// The largest size for which 2 × size + kStagingMarginBytes fits in 64 bits.
inline constexpr std::uint64_t kMaxStagedModelBytes = 9'223'372'036'821'221'375ULL;

inline constexpr std::string_view kDownloadExtension = ".download";
inline constexpr std::string_view kReserveExtension = ".reserve";

// 2 × size + kStagingMarginBytes, or none when that does not fit in 64 bits.
std::optional<std::uint64_t> required_bytes(std::uint64_t size_bytes);

// What staging asks of the system. The program uses real(); tests report any free space and
// choose the staging id, while the files themselves are always real.
struct StagingSystem {
  // Bytes available to an unprivileged user on the file system holding the directory; none
  // when the file system cannot be asked.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> available_bytes;
  // A new staging id: 32 lower-case hexadecimal digits.
  std::function<std::string()> new_staging_id;

  static StagingSystem real();
};

// statvfs: free blocks available to unprivileged users × fragment size, saturating.
std::optional<std::uint64_t> unprivileged_available_bytes(const std::filesystem::path& dir);
// A random UUID version 4 as 32 lower-case hexadecimal digits without hyphens.
std::string new_staging_id();

class StagedModel {
 public:
  // In order: the directory is created with its missing parents (0777 before the umask) and its
  // file system asked for the available space, either failing kModelStorageUnavailableCode; a
  // size of 0 or above kMaxStagedModelBytes is kInvalidModelReleaseCode (the directory exists
  // then, no file does); less space than required_bytes is kModelInsufficientStorageCode. Then
  // each file is created exclusively (0666 before the umask; failing
  // kModelStorageUnavailableCode) and preallocated to the size (failing
  // kModelInsufficientStorageCode). A refusal leaves no staging file behind.
  static std::expected<StagedModel, std::string_view> prepare(const std::filesystem::path& staging_dir,
                                                              std::uint64_t size_bytes,
                                                              const StagingSystem& system = StagingSystem::real());

  StagedModel(StagedModel&& other) noexcept;
  StagedModel& operator=(StagedModel&& other) noexcept;
  StagedModel(const StagedModel&) = delete;
  StagedModel& operator=(const StagedModel&) = delete;
  // Removes both files; a failed removal (a file already gone) is ignored.
  ~StagedModel();

  const std::filesystem::path& download() const { return download_; }
  const std::filesystem::path& reserve() const { return reserve_; }

 private:
  StagedModel(std::filesystem::path download, std::filesystem::path reserve)
      : download_(std::move(download)), reserve_(std::move(reserve)), owns_(true) {}
  void remove_files() noexcept;

  std::filesystem::path download_;
  std::filesystem::path reserve_;
  bool owns_ = false;  // false once moved from
};

}  // namespace zuv::app::model_setup
