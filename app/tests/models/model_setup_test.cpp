// The staging area on real files in a temporary directory, with the free space reported by the
// test: the space rule at its exact boundary, the size limits judged before the space, exclusive
// creation, preallocation, and the removal of both files on drop and on every refusal.
#include "zuv/app/models/model_setup.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "zuv/app/models/models.hpp"
#include "zuv/base/random.hpp"

namespace zuv::app::model_setup {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kId = "0123456789abcdef0123456789abcdef";

class StagingTest : public ::testing::Test {
 protected:
  StagingTest() : root_(fs::temp_directory_path() / ("zuv-staging-" + new_staging_id())) {}
  ~StagingTest() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Reports `available` bytes and hands out kId.
  static StagingSystem reporting(std::optional<std::uint64_t> available) {
    return {[available](const fs::path&) { return available; }, [] { return std::string(kId); }};
  }

  fs::path dir() const { return root_ / "model-downloads"; }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir(), ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
};

TEST(StagingArithmeticTest, RequiredBytesAreTwiceTheSizePlusTheMarginUntilTheyOverflow) {
  EXPECT_EQ(required_bytes(1), 2 + 67'108'864u);
  EXPECT_EQ(required_bytes(574'041'195), 1'215'191'254u);
  EXPECT_EQ(required_bytes(kMaxStagedModelBytes), std::numeric_limits<std::uint64_t>::max() - 1);
  EXPECT_EQ(required_bytes(kMaxStagedModelBytes + 1), std::nullopt);
}

TEST_F(StagingTest, SpaceExactlyAtTheRequirementIsEnoughAndOneByteLessIsNot) {
  constexpr std::uint64_t kSize = 4096;
  const std::uint64_t required = 2 * kSize + kStagingMarginBytes;

  auto short_by_one = StagedModel::prepare(dir(), kSize, reporting(required - 1));
  ASSERT_FALSE(short_by_one);
  EXPECT_EQ(short_by_one.error(), kModelInsufficientStorageCode);
  EXPECT_TRUE(entries().empty());

  auto staged = StagedModel::prepare(dir(), kSize, reporting(required));
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(staged->download(), dir() / (std::string(kId) + ".download"));
  EXPECT_EQ(staged->reserve(), dir() / (std::string(kId) + ".reserve"));
  for (const fs::path& file : {staged->download(), staged->reserve()}) {
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(fs::file_size(file), kSize);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The blocks are really reserved, not a sparse promise.
    EXPECT_GE(static_cast<std::uint64_t>(info.st_blocks) * 512, kSize);
  }
}

TEST_F(StagingTest, SizeLimitsAreJudgedBeforeTheSpaceAndLeaveOnlyTheDirectory) {
  // Even a disk reported as empty answers the size refusal, not the space one.
  for (const std::uint64_t size : {std::uint64_t{0}, kMaxStagedModelBytes + 1, std::numeric_limits<std::uint64_t>::max()}) {
    auto refused = StagedModel::prepare(dir(), size, reporting(0));
    ASSERT_FALSE(refused) << size;
    EXPECT_EQ(refused.error(), kInvalidModelReleaseCode) << size;
  }
  EXPECT_TRUE(fs::is_directory(dir()));
  EXPECT_TRUE(entries().empty());
  // The largest size whose requirement fits is judged by the space.
  auto too_big = StagedModel::prepare(dir(), kMaxStagedModelBytes, reporting(1'000'000));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), kModelInsufficientStorageCode);
}

TEST_F(StagingTest, DirectoryOrFileSystemThatCannotBeUsedIsStorageUnavailable) {
  auto unknown_space = StagedModel::prepare(dir(), 4096, reporting(std::nullopt));
  ASSERT_FALSE(unknown_space);
  EXPECT_EQ(unknown_space.error(), kModelStorageUnavailableCode);

  // A file where the directory belongs.
  fs::create_directories(root_);
  std::ofstream(root_ / "blocked") << "x";
  auto blocked = StagedModel::prepare(root_ / "blocked", 4096, reporting(1ULL << 40));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), kModelStorageUnavailableCode);
}

TEST_F(StagingTest, DroppingRemovesBothFilesAndAMoveHandsThemOnOnce) {
  std::optional<StagedModel> kept;
  {
    auto staged = StagedModel::prepare(dir(), 1024, StagingSystem{[](const fs::path&) { return 1ULL << 40; },
                                                                  new_staging_id});
    ASSERT_TRUE(staged);
    kept.emplace(std::move(*staged));
  }  // the moved-from value dropped here must not remove the files
  ASSERT_EQ(entries().size(), 2u);
  fs::remove(kept->reserve());  // the install step removes the reserve itself
  kept.reset();                 // dropping then ignores the missing file
  EXPECT_TRUE(entries().empty());
}

TEST_F(StagingTest, AnExistingFileIsNeverOpenedAndTheFilesMadeSoFarGo) {
  fs::create_directories(dir());
  // A leftover at the reserve's name: the download was made first and must not stay behind.
  fs::create_directory(dir() / (std::string(kId) + ".reserve"));
  auto refused = StagedModel::prepare(dir(), 4096, reporting(1ULL << 40));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kModelStorageUnavailableCode);
  EXPECT_EQ(entries(), std::vector<std::string>{std::string(kId) + ".reserve"});

  // A leftover at the download's name is not ours to remove.
  fs::remove(dir() / (std::string(kId) + ".reserve"));
  std::ofstream(dir() / (std::string(kId) + ".download")) << "someone else's";
  refused = StagedModel::prepare(dir(), 4096, reporting(1ULL << 40));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kModelStorageUnavailableCode);
  EXPECT_EQ(entries(), std::vector<std::string>{std::string(kId) + ".download"});
  EXPECT_EQ(fs::file_size(dir() / (std::string(kId) + ".download")), 14u);
}

TEST_F(StagingTest, PreallocationThatTheSystemRefusesIsInsufficientStorageAndLeavesNoFile) {
  fs::create_directories(dir());
  // The process may not grow a file past 64 KiB: preallocating 1 MiB fails on any file system.
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = before;
  limited.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  auto refused = StagedModel::prepare(dir(), 1024 * 1024, reporting(1ULL << 40));
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous_handler);

  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kModelInsufficientStorageCode);
  EXPECT_TRUE(entries().empty());
}

TEST_F(StagingTest, FilesLeftByAnInterruptedRunAreWhatTheStartUpSweepRemoves) {
  // A run that ended without dropping its StagedModel leaves both files behind.
  auto staged = StagedModel::prepare(dir(), 1024, StagingSystem{[](const fs::path&) { return 1ULL << 40; },
                                                                new_staging_id});
  ASSERT_TRUE(staged);
  std::optional<StagedModel> leaked(std::move(*staged));
  std::ofstream(dir() / "notes.download") << "not a staging file";
  cleanup_interrupted(dir());
  EXPECT_EQ(entries(), std::vector<std::string>{"notes.download"});
}

TEST(StagingIdTest, IdsAre32LowerCaseHexDigitsAndDiffer) {
  const std::string a = new_staging_id();
  const std::string b = new_staging_id();
  EXPECT_NE(a, b);
  for (const std::string& id : {a, b}) {
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
}

TEST(StagingSpaceTest, TheRealQueryAnswersForAnExistingDirectoryAndNotForAMissingOne) {
  EXPECT_TRUE(unprivileged_available_bytes(fs::temp_directory_path()).has_value());
  EXPECT_EQ(unprivileged_available_bytes("/nonexistent/zuv/staging"), std::nullopt);
}

}  // namespace
}  // namespace zuv::app::model_setup
