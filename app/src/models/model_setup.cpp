#include "zuv/app/models/model_setup.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "zuv/base/random.hpp"

namespace zuv::app::model_setup {

namespace fs = std::filesystem;

std::optional<std::uint64_t> required_bytes(std::uint64_t size_bytes) {
  if (size_bytes > kMaxStagedModelBytes) return std::nullopt;
  return 2 * size_bytes + kStagingMarginBytes;
}

std::optional<std::uint64_t> unprivileged_available_bytes(const fs::path& dir) {
  struct statvfs info {};
  if (::statvfs(dir.c_str(), &info) != 0) return std::nullopt;
  const std::uint64_t blocks = info.f_bavail;
  const std::uint64_t block_size = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  if (block_size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / block_size) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * block_size;
}

std::string new_staging_id() {
  std::string id = new_uuid_v4();
  std::erase(id, '-');
  return id;
}

StagingSystem StagingSystem::real() { return {unprivileged_available_bytes, model_setup::new_staging_id}; }

namespace {

// Creates `path` exclusively and gives it `size` bytes of disk; the code of the refusal.
std::optional<std::string_view> create_preallocated(const fs::path& path, std::uint64_t size) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kModelStorageUnavailableCode;
  // posix_fallocate answers the error number itself. Where the file system cannot preallocate,
  // the C library writes the blocks instead: slow for a model, but the space is then real.
  int rc = 0;
  do {
    rc = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  } while (rc == EINTR);
  ::close(fd);
  if (rc != 0) return kModelInsufficientStorageCode;
  return std::nullopt;
}

void remove_quietly(const fs::path& path) noexcept {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

std::expected<StagedModel, std::string_view> StagedModel::prepare(const fs::path& staging_dir,
                                                                  std::uint64_t size_bytes,
                                                                  const StagingSystem& system) {
  std::error_code ec;
  fs::create_directories(staging_dir, ec);
  if (ec || !fs::is_directory(staging_dir, ec)) return std::unexpected(kModelStorageUnavailableCode);
  const std::optional<std::uint64_t> available = system.available_bytes(staging_dir);
  if (!available) return std::unexpected(kModelStorageUnavailableCode);
  // The size is judged before the space, so a release of an absurd size never reads as a full disk.
  const std::optional<std::uint64_t> required = required_bytes(size_bytes);
  if (size_bytes == 0 || !required) return std::unexpected(kInvalidModelReleaseCode);
  if (*available < *required) return std::unexpected(kModelInsufficientStorageCode);

  const std::string id = system.new_staging_id();
  fs::path download = staging_dir / (id + std::string(kDownloadExtension));
  fs::path reserve = staging_dir / (id + std::string(kReserveExtension));

  if (const auto refused = create_preallocated(download, size_bytes)) {
    // An exclusive creation that failed created nothing of ours: a file already there stays.
    if (*refused != kModelStorageUnavailableCode) remove_quietly(download);
    return std::unexpected(*refused);
  }
  if (const auto refused = create_preallocated(reserve, size_bytes)) {
    remove_quietly(download);
    if (*refused != kModelStorageUnavailableCode) remove_quietly(reserve);
    return std::unexpected(*refused);
  }
  return StagedModel(std::move(download), std::move(reserve));
}

StagedModel::StagedModel(StagedModel&& other) noexcept
    : download_(std::move(other.download_)), reserve_(std::move(other.reserve_)), owns_(other.owns_) {
  other.owns_ = false;
}

StagedModel& StagedModel::operator=(StagedModel&& other) noexcept {
  if (this != &other) {
    remove_files();
    download_ = std::move(other.download_);
    reserve_ = std::move(other.reserve_);
    owns_ = other.owns_;
    other.owns_ = false;
  }
  return *this;
}

StagedModel::~StagedModel() { remove_files(); }

void StagedModel::remove_files() noexcept {
  if (!owns_) return;
  owns_ = false;
  remove_quietly(download_);
  remove_quietly(reserve_);
}

}  // namespace zuv::app::model_setup
