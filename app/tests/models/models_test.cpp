#include "zuv/app/models/models.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

namespace zuv::app {
namespace {

namespace fs = std::filesystem;

class ModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "zuv-models-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void write_file(const fs::path& path, std::string_view content = "x") {
    std::ofstream(path, std::ios::binary) << content;
  }

  fs::path dir_;
};

constexpr std::string_view kSimpleUuid = "0123456789abcdef0123456789abcdef";

TEST_F(ModelsTest, CleanupRemovesOnlyStagingFilesNamedByAUuid) {
  const fs::path staging = dir_ / model_setup::kStagingDirName;
  fs::create_directory(staging);
  const std::vector<std::string> removed = {
      std::string(kSimpleUuid) + ".download",
      std::string(kSimpleUuid) + ".reserve",
      "01234567-89AB-cdef-0123-456789ABCDEF.download",
  };
  const std::vector<std::string> kept = {
      "not-a-uuid.download",
      std::string(kSimpleUuid) + ".bin",
      std::string(kSimpleUuid) + ".download.old",
      std::string(kSimpleUuid) + ".DOWNLOAD",
      "0123456789abcdef0123456789abcde.reserve",   // 31 digits
      "0123456789abcdef0123456789abcdeg.reserve",  // not hexadecimal
      "0123456789ab-cdef-0123-456789abcdef0.reserve",  // hyphens out of place
      ".download",
  };
  for (const auto& name : removed) write_file(staging / name);
  for (const auto& name : kept) write_file(staging / name);
  // A directory and a symbolic link named like staging files stay, and so does the link's target.
  const std::string dir_name = "fedcba9876543210fedcba9876543210.download";
  fs::create_directory(staging / dir_name);
  const fs::path target = dir_ / "outside.bin";
  write_file(target);
  const std::string link_name = "11111111111111111111111111111111.reserve";
  fs::create_symlink(target, staging / link_name);

  model_setup::cleanup_interrupted(staging);

  for (const auto& name : removed) EXPECT_FALSE(fs::exists(staging / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(staging / name)) << name;
  EXPECT_TRUE(fs::is_directory(staging / dir_name));
  EXPECT_TRUE(fs::is_symlink(staging / link_name));
  EXPECT_TRUE(fs::exists(target));
}

TEST_F(ModelsTest, CleanupIgnoresAMissingDirectoryOrAFile) {
  model_setup::cleanup_interrupted(dir_ / "absent");
  const fs::path file = dir_ / (std::string(kSimpleUuid) + ".download");
  write_file(file);
  model_setup::cleanup_interrupted(file);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
}

StoredModel record(std::optional<std::string> origin) {
  return StoredModel{.origin_profile = std::move(origin),
                     .id = "whisper-large-v3-turbo-q5_0",
                     .version = "1",
                     .engine = "whisper.cpp",
                     .language = "multilingual",
                     .size_bytes = 5,
                     .sha256 = std::string(64, '0')};
}

// Without a pinned profile a model file on disk that its record describes exactly is still not
// accepted, and the records alone decide between "missing" and "incompatible".
TEST_F(ModelsTest, DiscoveryFindsNoModelWithoutAPinnedProfile) {
  const StoredModel beta = record(std::string(speech_model_profile::kProfileName));
  const fs::path file = dir_ / "models" / "website-test-turbo-beta" / beta.id / beta.version / "model.bin";
  fs::create_directories(file.parent_path());
  write_file(file, "hello");
  EXPECT_FALSE(
      speech_model_profile::installed_allowed(beta.to_manifest(), beta.origin_profile, std::nullopt));

  struct Case {
    std::optional<StoredModel> beta, installed;
    model_recovery::RecoveryStatus expected;
  };
  using enum model_recovery::RecoveryStatus;
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, Missing},
      {beta, std::nullopt, Incompatible},
      {record(std::nullopt), std::nullopt, Incompatible},
      {std::nullopt, record(std::nullopt), Incompatible},
  };
  for (const Case& c : cases) {
    const model_recovery::Recovery recovery =
        model_recovery::discover(dir_, c.beta, c.installed, std::nullopt);
    EXPECT_EQ(recovery.status, c.expected);
    EXPECT_FALSE(recovery.found.has_value());
  }
  EXPECT_TRUE(fs::exists(file));
}

// This build compiles in no bundle manifest, so no directory verifies against it.
TEST_F(ModelsTest, NoTransliterationBundleVerifiesAgainstTheEmptyCompiledManifest) {
  EXPECT_TRUE(roman_runtime::bundled_manifest().empty());
  const fs::path bundle = dir_ / "roman-model";
  fs::create_directory(bundle);
  for (const fs::path& candidate : {bundle, dir_ / "absent"}) {
    const Result<void> result = roman_runtime::verify_bundle(candidate);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ZuvError::Kind::State);
    EXPECT_TRUE(result.error().message.starts_with("invalid bundled Roman model metadata: ")) << result.error().message;
  }
}

}  // namespace
}  // namespace zuv::app
