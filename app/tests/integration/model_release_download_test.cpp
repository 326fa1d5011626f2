// The release lookup and the artifact download through the real libcurl client against the fake
// Zuv Cloud: what goes on the wire, a table of server behaviours and the codes they must give,
// progress after every piece, the time limit, and addresses refused before any request.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "zuv/app/cloud/device_records.hpp"
#include "zuv/app/cloud/failure.hpp"
#include "zuv/app/models/model_job.hpp"
#include "zuv/app/models/model_release.hpp"
#include "zuv/app/models/model_setup.hpp"
#include "zuv/testing/fake_cloud.hpp"
#include "zuv/testing/fake_model_release.hpp"
#include "cloud_fixtures.hpp"

namespace zuv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeCloud;
using testing::FakeCloudFault;
using testing::FakeCloudResponse;
using testing::FakeRelease;

constexpr std::string_view kToken = "session-tok";
constexpr std::size_t kArtifactSize = 256 * 1024 + 17;

HttpSettings test_settings(const FakeCloud& cloud) {
  HttpSettings settings = fixtures::fake_cloud_settings(cloud);
  settings.request_timeout = 5s;
  settings.read_timeout = 10s;  // longer than the download limits below: those must be what ends a stall
  return settings;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ModelReleaseTest : public ::testing::Test {
 protected:
  ModelReleaseTest() : dir_(fs::temp_directory_path() / ("zuv-download-" + model_setup::new_staging_id())) {
    fs::create_directories(dir_);
    artifact_ = testing::generated_artifact(kArtifactSize, 7);
    release_ = testing::serve_artifact(cloud_, "model.bin", artifact_);
    auto client = CloudClient::create(cloud_.base_url(), test_settings(cloud_));
    if (!client) throw std::runtime_error(client.error());
    client_ = std::move(*client);
  }
  ~ModelReleaseTest() override {
    cloud_.release();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A staging file as staging makes it: the artifact's length, zeros.
  fs::path staging_file(std::size_t length = kArtifactSize) {
    const fs::path path = dir_ / "staged.download";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(length, '\0');
    return path;
  }

  CloudRelease cloud_release() const {
    auto read = read_record<CloudRelease>(*json::parse(release_.json()));
    if (!read) throw std::runtime_error("bad fixture");
    return *read;
  }

  CloudResult<void> download(const fs::path& destination, std::chrono::milliseconds limit = 5s,
                             const std::atomic<bool>* abandoned = nullptr) {
    progress_.clear();
    return client_.download_release(
        cloud_release(), destination,
        [&](std::uint64_t received, std::uint64_t total) { progress_.emplace_back(received, total); }, abandoned,
        limit);
  }

  FakeCloud cloud_;
  fs::path dir_;
  std::string artifact_;
  FakeRelease release_;
  CloudClient client_;
  SecretString token_{kToken};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_;
};

TEST_F(ModelReleaseTest, TheCurrentReleaseIsAskedWithTheSessionAndRead) {
  testing::route_release(cloud_, release_);
  auto release = client_.current_release(token_, kReleaseKindModel);
  ASSERT_TRUE(release) << release.error().code;
  ASSERT_TRUE(release->has_value());
  EXPECT_EQ(**release, cloud_release());

  const auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/v1/releases/model");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer session-tok");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
}

TEST_F(ModelReleaseTest, ReleaseAnswersMapToNoneOrTheirCodes) {
  struct Case {
    std::string name;
    std::optional<FakeCloudFault> fault;
    // nullopt: a release; "" : no release; else the code and status.
    std::optional<CloudError> error;
    bool none = false;
  };
  const std::vector<Case> cases = {
      {"204", FakeCloudFault::no_content(), std::nullopt, true},
      {"404 release_not_found", FakeCloudFault::status(404, R"({"error":"release_not_found"})"), std::nullopt, true},
      // Any other 404 is a failure, not the absence of a release.
      {"404 other", FakeCloudFault::status(404, R"({"error":"not_found"})"), CloudError{"not_found", 404}},
      {"404 plain", FakeCloudFault::status(404, "missing", "text/plain"), CloudError{"cloud_request_failed", 404}},
      {"500", FakeCloudFault::status(500, R"({"error":"release_store_down"})"),
       CloudError{"release_store_down", 500}},
      {"500 html", FakeCloudFault::html(500), CloudError{"cloud_request_failed", 500}},
      {"bad json", FakeCloudFault::malformed_json(), CloudError{"invalid_cloud_response", 200}},
      {"no size", FakeCloudFault::status(200, R"({"data":{"version":"1","artifact_url":"https://x/","artifact_sha256":"a"}})"),
       CloudError{"invalid_cloud_response", 200}},
      {"1 MiB", FakeCloudFault::status(200, testing::release_body_of_size(release_, 1'048'576)), std::nullopt},
      {"1 MiB + 1", FakeCloudFault::status(200, testing::release_body_of_size(release_, 1'048'577)),
       CloudError{"cloud_response_too_large", 200}},
      {"closed", FakeCloudFault::close_before_head(), CloudError{"network_unavailable", std::nullopt}},
  };
  testing::route_release(cloud_, release_);
  for (const Case& c : cases) {
    if (c.fault) cloud_.fault("GET", testing::kFakeReleaseRoute, *c.fault);
    auto release = client_.current_release(token_, kReleaseKindModel);
    cloud_.clear_fault("GET", testing::kFakeReleaseRoute);
    if (c.error) {
      ASSERT_FALSE(release) << c.name;
      EXPECT_EQ(release.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(release) << c.name << ": " << release.error().code;
      EXPECT_EQ(release->has_value(), !c.none) << c.name;
      if (!c.none) {
        EXPECT_EQ(**release, cloud_release()) << c.name;
      }
    }
  }
}

TEST_F(ModelReleaseTest, AnUnknownReleaseKindSendsNothing) {
  auto release = client_.current_release(token_, "Model");
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error(), (CloudError{"invalid_release_kind", std::nullopt}));
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(ModelReleaseTest, WithoutAPinnedProfileTheCloudsReleaseOrItsAbsenceDecides) {
  testing::route_release(cloud_, release_);
  auto chosen = choose_release(client_, token_, model_recovery::RecoveryStatus::Missing, std::nullopt);
  ASSERT_TRUE(chosen) << chosen.error().code;
  EXPECT_EQ(*chosen, cloud_release());

  cloud_.fault("GET", testing::kFakeReleaseRoute, FakeCloudFault::no_content());
  chosen = choose_release(client_, token_, model_recovery::RecoveryStatus::Corrupt, std::nullopt);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(), unavailable_model_release(model_recovery::RecoveryStatus::Corrupt));

  // The service's code is kept; its text never reaches the user.
  cloud_.fault("GET", testing::kFakeReleaseRoute,
               FakeCloudFault::status(503, R"({"error":"maintenance","message":"Back at 5pm"})"));
  chosen = choose_release(client_, token_, model_recovery::RecoveryStatus::Missing, std::nullopt);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(), CommandFailure("maintenance", "Zuv Cloud could not complete that request."));
}

TEST_F(ModelReleaseTest, TheArtifactLandsInTheStagingFileWithProgressAfterEachPiece) {
  const fs::path file = staging_file();
  auto downloaded = download(file);
  ASSERT_TRUE(downloaded) << downloaded.error().code;
  EXPECT_EQ(read_file(file), artifact_);
  EXPECT_EQ(testing::sha256_hex(read_file(file)), release_.artifact_sha256);

  ASSERT_FALSE(progress_.empty());
  std::uint64_t last = 0;
  for (const auto& [received, total] : progress_) {
    EXPECT_GT(received, last);
    EXPECT_EQ(total, kArtifactSize);
    last = received;
  }
  EXPECT_EQ(last, kArtifactSize);

  // The artifact's host gets no credential and nothing it did not ask for.
  const auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/artifacts/model.bin");
  EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
  EXPECT_EQ(requests[0].header("user-agent"), std::string(kCloudUserAgent));
}

TEST_F(ModelReleaseTest, ChunkedPiecesArriveInOrderWithoutALength) {
  cloud_.fault("GET", "artifacts/model.bin", FakeCloudFault::chunked(artifact_, 1000));
  const fs::path file = staging_file();
  auto downloaded = download(file);
  ASSERT_TRUE(downloaded) << downloaded.error().code;
  EXPECT_EQ(read_file(file), artifact_);
  EXPECT_GT(progress_.size(), 1u);
}

TEST_F(ModelReleaseTest, ServerBehavioursGiveTheirCodes) {
  const std::string short_body = artifact_.substr(0, kArtifactSize - 1);
  const std::string long_body = artifact_ + "x";
  struct Case {
    std::string name;
    FakeCloudFault fault;
    CloudError error;
    std::chrono::milliseconds limit = 5s;
  };
  const std::vector<Case> cases = {
      {"one byte short, no length", FakeCloudFault::chunked(short_body, 4096),
       CloudError{"model_download_size_mismatch", 200}},
      {"one byte long, no length", FakeCloudFault::chunked(long_body, 4096),
       CloudError{"model_download_size_mismatch", 200}},
      {"announced length too long", FakeCloudFault::status(200, long_body, "application/octet-stream"),
       CloudError{"model_download_size_mismatch", 200}},
      {"announced length too short", FakeCloudFault::status(200, short_body, "application/octet-stream"),
       CloudError{"model_download_size_mismatch", 200}},
      {"connection lost mid-body", FakeCloudFault::close_mid_body(artifact_, 1000),
       CloudError{"network_unavailable", 200}},
      {"204", FakeCloudFault::no_content(), CloudError{"model_download_size_mismatch", 204}},
      {"404", FakeCloudFault::status(404, R"({"error":"release_not_found"})"), CloudError{"model_download_failed", 404}},
      {"500", FakeCloudFault::html(500), CloudError{"model_download_failed", 500}},
      {"redirect", FakeCloudFault::redirect(302, cloud_.base_url() + "artifacts/model.bin"),
       CloudError{"model_download_failed", 302}},
      {"closed before the head", FakeCloudFault::close_before_head(), CloudError{"network_unavailable", std::nullopt}},
      {"stalled body", FakeCloudFault::chunked(artifact_, 64 * 1024, 10s), CloudError{"model_download_timeout", 200},
       1500ms},
      {"no head", FakeCloudFault::hang(), CloudError{"model_download_timeout", std::nullopt}, 1500ms},
  };
  for (const Case& c : cases) {
    cloud_.fault("GET", "artifacts/model.bin", c.fault);
    cloud_.clear_requests();
    auto downloaded = download(staging_file(), c.limit);
    cloud_.release();
    ASSERT_FALSE(downloaded) << c.name;
    EXPECT_EQ(downloaded.error(), c.error) << c.name;
    // Nothing is followed or retried.
    EXPECT_EQ(cloud_.requests().size(), 1u) << c.name;
    // The count never passes the size: a longer body is stopped at the piece that passes it.
    for (const auto& [received, total] : progress_) EXPECT_LE(received, total) << c.name;
  }
}

TEST_F(ModelReleaseTest, ALongerBodyIsStoppedAtThePieceThatPassesTheSize) {
  // Twice the artifact, without a length: only the running count can tell.
  cloud_.fault("GET", "artifacts/model.bin", FakeCloudFault::chunked(artifact_ + artifact_, 64 * 1024));
  const fs::path file = staging_file();
  auto downloaded = download(file, 30s);
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), (CloudError{"model_download_size_mismatch", 200}));
  // The piece that passed the size was not written: the file never grew past the model's length.
  EXPECT_EQ(fs::file_size(file), kArtifactSize);
  EXPECT_EQ(read_file(file).substr(0, 4 * 64 * 1024), artifact_.substr(0, 4 * 64 * 1024));
  ASSERT_FALSE(progress_.empty());
  EXPECT_LE(progress_.back().first, kArtifactSize);
}

TEST_F(ModelReleaseTest, TheStagingFileIsWrittenFromItsStartNeitherCreatedNorTruncated) {
  // Longer than the artifact: the bytes past it stay, so nothing truncated the file.
  const fs::path file = staging_file(kArtifactSize + 10);
  ASSERT_TRUE(download(file));
  EXPECT_EQ(read_file(file), artifact_ + std::string(10, '\0'));

  const fs::path missing = dir_ / "missing.download";
  auto refused = download(missing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (CloudError{"model_storage_unavailable", std::nullopt}));
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(cloud_failure(refused.error()).message,
            "Zuv could not write the speech model. Check free storage and folder access, then retry.");
}

TEST_F(ModelReleaseTest, AddressesThatAreNotPlainHttpsAreRefusedBeforeAnyRequest) {
  const std::string host = "127.0.0.1:" + std::to_string(cloud_.port());
  for (const std::string& url : std::vector<std::string>{"http://" + host + "/api/artifacts/model.bin",
                                "ftp://" + host + "/model.bin",
                                "https://user@" + host + "/api/artifacts/model.bin",
                                "https://user:secret@" + host + "/api/artifacts/model.bin",
                                "https://:secret@" + host + "/api/artifacts/model.bin",
                                std::string("/api/artifacts/model.bin"),
                                std::string("not a url"),
                                std::string("")}) {
    CloudRelease release = cloud_release();
    release.artifact_url = url;
    auto refused = client_.download_release(release, staging_file(), {});
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error(), (CloudError{"invalid_artifact_url", std::nullopt})) << url;
  }
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(ModelReleaseTest, ACancelledJobAbandonsTheDownload) {
  cloud_.fault("GET", "artifacts/model.bin", FakeCloudFault::chunked(artifact_, 16 * 1024, 100ms));
  ModelJob job;
  std::vector<std::uint64_t> seen;
  auto result = client_.download_release(
      cloud_release(), staging_file(),
      [&](std::uint64_t received, std::uint64_t) {
        seen.push_back(received);
        job.cancelled = true;  // the user cancels after the first piece
      },
      &job.cancelled, 30s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, kCloudRequestAbandonedCode);
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace zuv::app
