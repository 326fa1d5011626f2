#include "zuv/models/artifact.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zuv/base/encoding.hpp"
#include "zuv/base/hash.hpp"

namespace zuv {
namespace {

namespace fs = std::filesystem;

// libsodium's SHA-256, independent of the OpenSSL hasher under test.
std::string digest_of(std::string_view content) { return hex_encode(sha256(content)); }

std::string upper(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

class ArtifactTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "zuv-artifact-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, std::string_view content) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path dir_;
};

TEST_F(ArtifactTest, Sha256FileStreamsEveryByteAndReportsIoErrors) {
  const std::map<std::string, std::string> contents = {
      {"empty", ""},
      {"abc", "abc"},
      {"one buffer", std::string(65536, 'q')},
      {"buffers and a bit", std::string(3 * 65536 + 17, 'z') + "tail"},
  };
  for (const auto& [name, content] : contents) {
    SCOPED_TRACE(name);
    const auto digest = sha256_file(write(name, content));
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(*digest, digest_of(content));
  }
  EXPECT_EQ(*sha256_file(dir_ / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  const auto missing = sha256_file(dir_ / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ZuvError::Kind::Io);
  const auto directory = sha256_file(dir_);  // opens, but reading a directory fails
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().kind, ZuvError::Kind::Io);
}

TEST_F(ArtifactTest, VerifyChecksTheExpectationThenTheSizeThenTheDigest) {
  const std::string ten = "0123456789";
  const std::string eleven = ten + "!";
  write("ten", ten);
  write("eleven", eleven);
  const ZuvError invalid = ZuvError::invalid_input("artifact integrity expectation is invalid");
  struct Case {
    std::string name;
    std::string file;
    ArtifactExpectation expected;
    std::optional<ZuvError> error;  // none: verifies
  };
  const std::vector<Case> cases = {
      {"matching digest", "ten", {digest_of(ten), 10}, std::nullopt},
      {"upper-case digest", "ten", {upper(digest_of(ten)), 10}, std::nullopt},
      {"size 0 refused before the missing file is looked at",
       "missing",
       {digest_of(ten), 0},
       invalid},
      {"digest of 63 digits", "ten", {digest_of(ten).substr(1), 10}, invalid},
      {"digest with a non-hexadecimal byte", "ten", {"g" + digest_of(ten).substr(1), 10}, invalid},
      // The expectation names the real digest of the 11 bytes: only the size check can refuse it.
      {"one byte too many",
       "eleven",
       {digest_of(eleven), 10},
       ZuvError::state("artifact size mismatch: expected 10, got 11")},
      {"one byte too few",
       "ten",
       {digest_of(ten), 11},
       ZuvError::state("artifact size mismatch: expected 11, got 10")},
      {"same size, other content",
       "ten",
       {digest_of("9876543210"), 10},
       ZuvError::state("artifact SHA-256 verification failed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<void> result = verify_artifact(dir_ / c.file, c.expected);
    if (!c.error) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    }
  }

  const Result<void> missing = verify_artifact(dir_ / "missing", {digest_of(ten), 10});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ZuvError::Kind::Io);
}

// Reading a directory fails with an Io error, so a size mismatch reported for one shows that the
// content was never read.
TEST_F(ArtifactTest, AWrongSizeIsRefusedWithoutReading) {
  struct stat info {};
  ASSERT_EQ(::stat(dir_.c_str(), &info), 0);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const Result<void> result = verify_artifact(dir_, {std::string(64, 'a'), size + 1});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            ZuvError::state("artifact size mismatch: expected " + std::to_string(size + 1) +
                            ", got " + std::to_string(size)));
}

}  // namespace
}  // namespace zuv
