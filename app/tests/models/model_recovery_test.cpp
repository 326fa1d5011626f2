#include "zuv/app/models/model_recovery.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "model_profile_fixtures.hpp"

namespace zuv::app {
namespace {

namespace fs = std::filesystem;
using model_recovery::Recovery;
using model_recovery::RecoveryStatus;

constexpr std::string_view kContent = "a whole speech model";

class ModelRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "zuv-recovery-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The model's directory below the profile's store root, or below the plain root.
  fs::path store_dir() const {
    return dir_ / "models" / "website-test-turbo-beta" / "whisper-large-v3-turbo-q5_0" / "1";
  }
  fs::path plain_dir() const { return dir_ / "models" / "whisper-large-v3-turbo-q5_0" / "1"; }

  static fs::path write(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  Recovery discover(const std::optional<StoredModel>& beta = std::nullopt,
                    const std::optional<StoredModel>& installed = std::nullopt) const {
    return model_recovery::discover(dir_, beta, installed, profile_);
  }

  fs::path dir_;
  speech_model_profile::PinnedProfile profile_ = model_fixtures::profile_for_content(kContent);
  ModelManifest pinned_ = *speech_model_profile::pinned_manifest(profile_);
};

StoredModel record_of(const ModelManifest& m, std::optional<std::string> origin) {
  StoredModel record = StoredModel::from(m);
  record.origin_profile = std::move(origin);
  return record;
}

TEST(ModelRecoveryStatusTest, StatusWords) {
  using enum RecoveryStatus;
  EXPECT_EQ(model_recovery::status_word(Missing), "missing");
  EXPECT_EQ(model_recovery::status_word(Corrupt), "corrupt");
  EXPECT_EQ(model_recovery::status_word(Incompatible), "incompatible");
  EXPECT_EQ(model_recovery::status_word(Ready), "ready");
}

TEST_F(ModelRecoveryTest, TheFirstFileThatVerifiesIsFound) {
  const std::string damaged(kContent.size(), 'x');
  struct Case {
    std::string name;
    std::vector<std::pair<fs::path, std::string>> files;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"the published name under the plain root",
       {{plain_dir() / "ggml-large-v3-turbo-q5_0.bin", std::string(kContent)}},
       plain_dir() / "ggml-large-v3-turbo-q5_0.bin"},
      {"a damaged model before a valid one under the plain root",
       {{store_dir() / "model.bin", damaged}, {plain_dir() / "model.bin", std::string(kContent)}},
       plain_dir() / "model.bin"},
      {"a short model before a valid one under its published name",
       {{store_dir() / "model.bin", "short"},
        {store_dir() / "ggml-large-v3-turbo-q5_0.bin", std::string(kContent)}},
       store_dir() / "ggml-large-v3-turbo-q5_0.bin"},
      {"the store root before the plain root",
       {{plain_dir() / "model.bin", std::string(kContent)},
        {store_dir() / "model.bin", std::string(kContent)}},
       store_dir() / "model.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "models");
    for (const auto& [path, content] : c.files) write(path, content);
    EXPECT_EQ(discover(),
              (Recovery{model_recovery::FoundModel{pinned_, c.expected}, RecoveryStatus::Ready}));
    // Only read: every file is still there as it was.
    for (const auto& [path, content] : c.files) EXPECT_EQ(fs::file_size(path), content.size());
  }
}

TEST_F(ModelRecoveryTest, WhatIsReportedWhenNothingVerifies) {
  const StoredModel allowed = record_of(pinned_, std::string("website-test-turbo-beta"));
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::optional<StoredModel> beta, installed;
    RecoveryStatus expected;
  };
  const std::vector<Case> cases = {
      {"nothing at all", [] {}, std::nullopt, std::nullopt, RecoveryStatus::Missing},
      {"an allowed record and no file", [] {}, allowed, std::nullopt, RecoveryStatus::Missing},
      {"an installed_model record and no file", [] {}, std::nullopt, allowed,
       RecoveryStatus::Incompatible},
      {"a beta record without origin and no file", [] {}, record_of(pinned_, std::nullopt),
       std::nullopt, RecoveryStatus::Incompatible},
      {"a directory named model.bin", [&] { fs::create_directories(store_dir() / "model.bin"); },
       std::nullopt, std::nullopt, RecoveryStatus::Corrupt},
      {"a damaged file beats a refused record",
       [&] { write(plain_dir() / "model.bin", "damaged"); }, std::nullopt, allowed,
       RecoveryStatus::Corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "models");
    c.prepare();
    EXPECT_EQ(discover(c.beta, c.installed), (Recovery{std::nullopt, c.expected}));
  }
}

TEST_F(ModelRecoveryTest, ARefusedRecordStillLetsThePinnedModelBeFound) {
  const fs::path file = write(store_dir() / "model.bin", kContent);
  const StoredModel no_origin = record_of(pinned_, std::nullopt);
  EXPECT_EQ(discover(no_origin),
            (Recovery{model_recovery::FoundModel{pinned_, file}, RecoveryStatus::Ready}));
  // Without a valid profile nothing is a candidate, so nothing is probed.
  speech_model_profile::PinnedProfile broken = profile_;
  broken.document += "x";
  EXPECT_EQ(model_recovery::discover(dir_, no_origin, std::nullopt, broken),
            (Recovery{std::nullopt, RecoveryStatus::Incompatible}));
  EXPECT_EQ(model_recovery::discover(dir_, std::nullopt, std::nullopt, std::nullopt),
            (Recovery{std::nullopt, RecoveryStatus::Missing}));
}

TEST_F(ModelRecoveryTest, ARecordEqualToThePinnedModelIsOneCandidate) {
  const auto allowed = model_recovery::candidates(
      record_of(pinned_, std::string("website-test-turbo-beta")), profile_);
  EXPECT_EQ(allowed.manifests, std::vector<ModelManifest>{pinned_});
  EXPECT_FALSE(allowed.beta_rejected);
  const auto refused = model_recovery::candidates(record_of(pinned_, std::nullopt), profile_);
  EXPECT_EQ(refused.manifests, std::vector<ModelManifest>{pinned_});
  EXPECT_TRUE(refused.beta_rejected);
  EXPECT_TRUE(model_recovery::candidates(std::nullopt, std::nullopt).manifests.empty());
}

}  // namespace
}  // namespace zuv::app
