#include "zuv/app/models/model_release.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <string>

#include "zuv/app/cloud/device_records.hpp"
#include "zuv/app/cloud/envelope.hpp"
#include "zuv/app/cloud/failure.hpp"
#include "zuv/app/models/model_job.hpp"

namespace zuv::app {

namespace {

CloudError cloud_error(std::string_view code, std::optional<std::uint16_t> status = std::nullopt) {
  return CloudError{std::string(code), status};
}

// An absolute URL with the scheme https, a host, and neither a user name nor a password.
bool acceptable_artifact_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  const auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
  };
  const auto scheme = part(CURLUPART_SCHEME);
  const auto host = part(CURLUPART_HOST);
  const auto user = part(CURLUPART_USER);
  const auto password = part(CURLUPART_PASSWORD);
  return scheme == "https" && host && !host->empty() && (!user || user->empty()) && !password;
}

// The destination file, open for writing only; closed when dropped.
class Destination {
 public:
  explicit Destination(const std::filesystem::path& path) {
    do {
      // Neither O_CREAT nor O_TRUNC: the staging file already has the model's length.
      fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
  }
  ~Destination() {
    if (fd_ >= 0) ::close(fd_);
  }
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;

  bool is_open() const { return fd_ >= 0; }

  // The whole piece at the current position.
  bool write_all(std::string_view piece) {
    while (!piece.empty()) {
      const ssize_t n = ::write(fd_, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      piece.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Data and metadata to stable storage.
  bool flush() {
    int rc = 0;
    do {
      rc = ::fsync(fd_);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace

CommandResult<CloudRelease> choose_release(const CloudClient& client, const SecretString& session_token,
                                           model_recovery::RecoveryStatus discovery,
                                           const std::optional<speech_model_profile::PinnedProfile>& profile,
                                           const std::atomic<bool>* abandoned) {
  if (profile) {
    // A build that pins a model never asks the cloud; the pinned digest is the build's own.
    auto pinned = speech_model_profile::release(profile);
    if (!pinned) return command_failure(kInvalidModelProfileCode, kInvalidModelProfileMessage);
    return std::move(*pinned);
  }
  auto current = client.current_release(session_token, kReleaseKindModel, abandoned);
  if (!current) return std::unexpected(cloud_failure(std::move(current.error())));
  if (!*current) return std::unexpected(unavailable_model_release(discovery));
  return std::move(**current);
}

CommandResult<ModelManifest> model_manifest(const CloudRelease& release) {
  if (!release.model_id) return command_failure(kInvalidModelReleaseCode, kReleaseWithoutModelIdMessage);
  if (!release.engine) return command_failure(kInvalidModelReleaseCode, kReleaseWithoutEngineMessage);
  if (!release.language) return command_failure(kInvalidModelReleaseCode, kReleaseWithoutLanguageMessage);
  ModelManifest manifest{.model_id = *release.model_id,
                         .version = release.version,
                         .engine = *release.engine,
                         .language = *release.language,
                         .size_bytes = release.artifact_size_bytes,
                         .sha256 = release.artifact_sha256};
  if (!manifest.is_structurally_valid() || manifest.engine != kWhisperEngine) {
    return command_failure(kInvalidModelReleaseCode, kUnsupportedReleaseMessage);
  }
  return manifest;
}

CloudResult<std::optional<CloudRelease>> CloudClient::current_release(const SecretString& session_token,
                                                                      std::string_view kind,
                                                                      const std::atomic<bool>* abandoned) const {
  if (kind != kReleaseKindModel && kind != kReleaseKindApp) return std::unexpected(cloud_error(kInvalidReleaseKindCode));
  const std::string path = "v1/releases/" + std::string(kind);
  auto answer = bounded_exchange(CloudRequest{.method = HttpMethod::Get, .path = path, .bearer = &session_token},
                                 kSendResponseCap, abandoned);
  if (!answer) {
    const CloudError& failure = answer.error();
    if (failure.status == 404 && failure.code == kReleaseNotFoundCode) return std::optional<CloudRelease>();
    return std::unexpected(std::move(answer.error()));
  }
  if (answer->status == 204) {
    answer->body.wipe();
    return std::optional<CloudRelease>();
  }
  auto located = envelope_detail::locate(answer->body.view(), "data");
  answer->body.wipe();
  if (!located) return std::unexpected(cloud_error(kInvalidCloudResponseCode, answer->status));
  auto release = read_record<CloudRelease>(*located->member);
  located->tree.wipe();
  if (!release) return std::unexpected(cloud_error(kInvalidCloudResponseCode, answer->status));
  return std::optional<CloudRelease>(std::move(*release));
}

CloudResult<void> CloudClient::download_release(const CloudRelease& release, const std::filesystem::path& destination,
                                                 const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                                                 const std::atomic<bool>* abandoned,
                                                 std::chrono::milliseconds time_limit) const {
  if (!acceptable_artifact_url(release.artifact_url)) return std::unexpected(cloud_error(kInvalidArtifactUrlCode));
  const std::uint64_t expected = release.artifact_size_bytes;
  const auto is_abandoned = [&] { return abandoned != nullptr && abandoned->load(std::memory_order_acquire); };

  std::optional<Destination> file;
  std::uint64_t received = 0;
  // Why a callback stopped the exchange, and with which status.
  std::optional<CloudError> stopped;
  const HttpOutcome outcome = raw_request(HttpRequest{
      .method = "GET",
      .url = release.artifact_url,
      .deadline = time_limit,
      .on_head =
          [&](const HttpHead& head) {
            if (head.status < 200 || head.status > 299) {
              stopped = cloud_error(kModelDownloadFailedCode, head.status);
              return false;
            }
            if (head.announced_length && *head.announced_length != expected) {
              stopped = cloud_error(kModelDownloadSizeMismatchCode, head.status);
              return false;
            }
            file.emplace(destination);
            if (!file->is_open()) {
              stopped = cloud_error(kModelDownloadStorageCode);
              return false;
            }
            return true;
          },
      .on_body =
          [&](std::string_view piece) {
            if (is_abandoned()) return false;
            const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
            received = piece.size() > max - received ? max : received + piece.size();
            // Stopped as soon as the count passes the size, whatever the head announced.
            if (received > expected) {
              stopped = cloud_error(kModelDownloadSizeMismatchCode, std::nullopt);
              return false;
            }
            if (!file || !file->write_all(piece)) {
              stopped = cloud_error(kModelDownloadStorageCode);
              return false;
            }
            if (progress) progress(received, expected);
            return true;
          },
      .abandoned = abandoned});

  const std::optional<std::uint16_t> status =
      outcome.head ? std::optional<std::uint16_t>(outcome.head->status) : std::nullopt;
  using Kind = HttpOutcome::Kind;
  switch (outcome.kind) {
    case Kind::Complete: break;
    case Kind::Abandoned: return std::unexpected(cloud_error(kCloudRequestAbandonedCode, status));
    case Kind::StoppedAtHead:
    case Kind::StoppedInBody:
      if (is_abandoned() || !stopped) return std::unexpected(cloud_error(kCloudRequestAbandonedCode, status));
      if (stopped->code == kModelDownloadSizeMismatchCode) stopped->status = status;
      return std::unexpected(std::move(*stopped));
    case Kind::InvalidRequest:
    case Kind::NoHead:
      return std::unexpected(cloud_error(outcome.timed_out ? kModelDownloadTimeoutCode : kNetworkUnavailableCode));
    case Kind::BodyFailed:
      return std::unexpected(
          cloud_error(outcome.timed_out ? kModelDownloadTimeoutCode : kNetworkUnavailableCode, status));
  }
  if (!file) {
    // A 2xx answer whose head never reached us cannot happen; treat it as no answer at all.
    return std::unexpected(cloud_error(kNetworkUnavailableCode, status));
  }
  if (received != expected) return std::unexpected(cloud_error(kModelDownloadSizeMismatchCode, status));
  if (!file->flush()) return std::unexpected(cloud_error(kModelDownloadStorageCode));
  return {};
}

}  // namespace zuv::app
