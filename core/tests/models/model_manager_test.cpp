#include "zuv/models/model_manager.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "zuv/base/encoding.hpp"
#include "zuv/base/hash.hpp"

namespace zuv {
namespace {

namespace fs = std::filesystem;

std::string digest_of(std::string_view content) { return hex_encode(sha256(content)); }

ModelManifest manifest_for(std::string_view content) {
  return ModelManifest{.model_id = "tiny-model",
                       .version = "2",
                       .engine = "whisper.cpp",
                       .language = "multilingual",
                       .size_bytes = content.size(),
                       .sha256 = digest_of(content)};
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ModelManifestTest, StructuralValidity) {
  const ModelManifest valid = manifest_for("model");
  struct Case {
    std::string name;
    void (*change)(ModelManifest&);
    bool valid;
  };
  const std::vector<Case> cases = {
      {"as made", [](ModelManifest&) {}, true},
      {"identifier with every allowed kind of byte",
       [](ModelManifest& m) { m.model_id = "Whisper_v3.turbo-Q5"; }, true},
      {"upper-case digest",
       [](ModelManifest& m) {
         for (char& c : m.sha256) c = static_cast<char>(std::toupper(c));
       },
       true},
      {"empty identifier", [](ModelManifest& m) { m.model_id = ""; }, false},
      {"identifier '.'", [](ModelManifest& m) { m.model_id = "."; }, false},
      {"identifier '..'", [](ModelManifest& m) { m.model_id = ".."; }, false},
      {"identifier with a slash", [](ModelManifest& m) { m.model_id = "a/b"; }, false},
      {"identifier with a space", [](ModelManifest& m) { m.model_id = "a b"; }, false},
      {"non-ASCII identifier", [](ModelManifest& m) { m.model_id = "mod\xc3\xa8le"; }, false},
      {"version '..'", [](ModelManifest& m) { m.version = ".."; }, false},
      {"version with a backslash", [](ModelManifest& m) { m.version = "1\\2"; }, false},
      {"blank engine", [](ModelManifest& m) { m.engine = " \t"; }, false},
      {"empty language", [](ModelManifest& m) { m.language = ""; }, false},
      {"size 0", [](ModelManifest& m) { m.size_bytes = 0; }, false},
      {"digest of 63 digits", [](ModelManifest& m) { m.sha256.pop_back(); }, false},
      {"digest of 65 digits", [](ModelManifest& m) { m.sha256 += "0"; }, false},
      {"digest with a non-hexadecimal byte", [](ModelManifest& m) { m.sha256[5] = 'x'; }, false},
  };
  for (const Case& c : cases) {
    ModelManifest m = valid;
    c.change(m);
    EXPECT_EQ(m.is_structurally_valid(), c.valid) << c.name;
  }
  EXPECT_EQ(valid.expectation(), (ArtifactExpectation{valid.sha256, valid.size_bytes}));
}

class ModelStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "zuv-model-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  fs::path target() const { return dir_ / "store" / "tiny-model" / "2" / "model.bin"; }
  fs::path pending() const { return dir_ / "store" / "tiny-model" / "2" / "model.pending"; }

  ModelStore store() const { return ModelStore(dir_ / "store"); }

  fs::path dir_;
};

TEST_F(ModelStoreTest, AManifestWithoutAPathTouchesNothing) {
  const fs::path download = write(dir_ / "download", "model");
  for (const std::string id : {"", ".", "..", "a/b", "../escape", "mod\xc3\xa8le"}) {
    SCOPED_TRACE(id);
    ModelManifest m = manifest_for("model");
    m.model_id = id;
    const ZuvError invalid = ZuvError::invalid_input("model manifest is structurally invalid");
    EXPECT_EQ(store().model_path(m).error(), invalid);
    EXPECT_EQ(store().state(m), ModelInstallState::InvalidManifest);
    EXPECT_EQ(store().install_verified(download, m).error(), invalid);
  }
  EXPECT_FALSE(fs::exists(dir_ / "store"));
  EXPECT_FALSE(fs::exists(dir_ / "escape"));
}

TEST_F(ModelStoreTest, StateVerifiesTheInstalledFile) {
  const ModelManifest m = manifest_for("model");
  EXPECT_EQ(store().model_path(m).value(), target());
  EXPECT_EQ(store().state(m), ModelInstallState::NotInstalled);
  write(target(), "modem");  // right size, wrong content
  EXPECT_EQ(store().state(m), ModelInstallState::NotInstalled);
  write(target(), "model");
  EXPECT_EQ(store().state(m), ModelInstallState::Installed);
  ModelManifest upper = m;
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(store().state(upper), ModelInstallState::Installed);
  fs::remove(target());
  fs::create_directory(target());
  EXPECT_EQ(store().state(m), ModelInstallState::NotInstalled);
}

TEST_F(ModelStoreTest, InstallCopiesVerifiesAndLeavesTheDownload) {
  const fs::path download = write(dir_ / "download", "model");
  const auto installed = store().install_verified(download, manifest_for("model"));
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(*installed, target());
  EXPECT_EQ(read_bytes(target()), "model");
  EXPECT_FALSE(fs::exists(pending()));
  EXPECT_EQ(read_bytes(download), "model");
  struct stat info {};
  ASSERT_EQ(::stat(target().parent_path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST_F(ModelStoreTest, AnInstalledModelIsKeptWhateverTheDownloadHolds) {
  write(target(), "model");
  const fs::path damaged = write(dir_ / "download", "damaged download");
  const auto installed = store().install_verified(damaged, manifest_for("model"));
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(*installed, target());
  EXPECT_EQ(read_bytes(target()), "model");
  EXPECT_EQ(read_bytes(damaged), "damaged download");
  EXPECT_FALSE(fs::exists(pending()));
}

TEST_F(ModelStoreTest, AWrongDownloadLeavesNoPendingFileAndKeepsThePreviousModel) {
  write(target(), "old model");
  const ModelManifest m = manifest_for("new model");
  struct Case {
    std::string name, content;
    ZuvError error;
  };
  const std::vector<Case> cases = {
      {"wrong content", "new mode!", ZuvError::state("artifact SHA-256 verification failed")},
      {"wrong size", "new", ZuvError::state("artifact size mismatch: expected 9, got 3")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto installed = store().install_verified(write(dir_ / "download", c.content), m);
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(), c.error);
    EXPECT_FALSE(fs::exists(pending()));
    EXPECT_EQ(read_bytes(target()), "old model");
  }
  const auto missing = store().install_verified(dir_ / "no-such-download", m);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ZuvError::Kind::Io);
  EXPECT_EQ(read_bytes(target()), "old model");
}

TEST_F(ModelStoreTest, AStalePendingFileIsReplaced) {
  write(pending(), "leftover of an interrupted install, longer than the model");
  const auto installed =
      store().install_verified(write(dir_ / "download", "model"), manifest_for("model"));
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(read_bytes(target()), "model");
  EXPECT_FALSE(fs::exists(pending()));
}

// A reader polling the model's path while one model replaces another, again and again, never finds
// it missing: the new file is renamed over the old one in one step.
TEST_F(ModelStoreTest, ReplacingAModelLeavesNoMomentWithoutOne) {
  const std::string a(4096, 'a');
  const std::string b(4096, 'b');
  const fs::path download_a = write(dir_ / "a", a);
  const fs::path download_b = write(dir_ / "b", b);
  ASSERT_TRUE(store().install_verified(download_a, manifest_for(a)).has_value());

  std::atomic<bool> done{false};
  std::atomic<int> missing{0};
  std::thread reader([&] {
    const std::string path = target().string();
    while (!done.load()) {
      struct stat info {};
      if (::stat(path.c_str(), &info) != 0) missing.fetch_add(1);
    }
  });
  for (int i = 0; i < 200; ++i) {
    const bool to_b = i % 2 == 0;
    const auto installed =
        store().install_verified(to_b ? download_b : download_a, manifest_for(to_b ? b : a));
    EXPECT_TRUE(installed.has_value()) << installed.error();
    if (!installed) break;
  }
  done = true;
  reader.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(read_bytes(target()), a);
}

}  // namespace
}  // namespace zuv
