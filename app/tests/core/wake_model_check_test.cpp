#include "zuv/app/core/wake_model_check.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "zuv/base/encoding.hpp"
#include "zuv/base/hash.hpp"

namespace zuv::app {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string digest_of(std::string_view content) { return hex_encode(sha256(content)); }

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/zuv-wake-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A small but complete wake-model directory and the manifest that describes it. Tests bend the
// files, the directory's manifest or the expected (stored) manifest one way each.
struct ModelDir {
  std::map<std::string, std::string> files = {
      {std::string(kWakeModelEncoderFile), "encoder bytes"},
      {std::string(kWakeModelDecoderFile), "decoder bytes, a little longer"},
      {std::string(kWakeModelJoinerFile), "joiner"},
      {std::string(kWakeModelTokensFile), "<blk> 0\nHH 1\nEY1 2\n"},
      {std::string(kWakeModelKeywordsFile), "HH EY1 Z UW1 V @HEY_ZUV\n"},
      {"NOTICE.txt", "notice"},
      {"LICENSE-Apache-2.0.txt", "licence"},
  };

  nlohmann::ordered_json manifest() const {
    nlohmann::ordered_json listed = nlohmann::ordered_json::object();
    for (const auto& [name, content] : files) {
      listed[name] = {{"bytes", content.size()}, {"sha256", digest_of(content)}};
    }
    return {
        {"schemaVersion", 1u},
        {"modelId", kWakeModelId},
        {"modelVersion", "2025-12-20-chunk8-int8-hey-zuv-v2"},
        {"source", "https://example.test/model.tar.bz2"},
        {"sourceArchiveSha256", std::string(64, 'a')},
        {"keyword", kWakeKeyword},
        {"keywordLabel", kWakeKeywordLabel},
        {"license",
         {{"spdx", "Apache-2.0"}, {"modelAuthor", "a"}, {"sourceRevision", "r"}, {"modelCard", "c"}, {"verifiedOn", "2026-01-01"}}},
        {"files", listed},
    };
  }

  // Writes the files and `manifest_text` (the manifest itself when empty) into `dir`.
  void write(const fs::path& dir, std::string manifest_text = "") const {
    fs::create_directories(dir);
    for (const auto& [name, content] : files) write_file(dir / name, content);
    write_file(dir / kWakeModelManifestFile, manifest_text.empty() ? manifest().dump(2) : manifest_text);
  }
};

TEST(WakeModelCheck, AcceptsACompleteDirectoryAndRejectsEachAlteration) {
  struct Case {
    const char* name;
    bool valid;
    // Changes the model, the directory's manifest text, or (after writing) the directory itself.
    std::function<void(ModelDir&, std::string& dir_manifest, std::string& expected)> prepare;
    std::function<void(const fs::path&)> after_write = [](const fs::path&) {};
  };
  const auto dump = [](const ModelDir& m) { return m.manifest().dump(); };
  const std::vector<Case> cases = {
      {"complete", true, [](ModelDir&, std::string&, std::string&) {}},
      {"manifest reordered and re-indented", true,
       [](ModelDir& m, std::string& dir_manifest, std::string&) {
         nlohmann::json sorted = nlohmann::json::parse(m.manifest().dump());  // keys sorted
         dir_manifest = sorted.dump(7);
       }},
      {"extra top-level member", false,
       [](ModelDir& m, std::string& dir_manifest, std::string&) {
         auto doc = m.manifest();
         doc["extra"] = true;
         dir_manifest = doc.dump();
       }},
      {"extra member in a file entry", false,
       [](ModelDir& m, std::string& dir_manifest, std::string&) {
         auto doc = m.manifest();
         doc["files"]["tokens.txt"]["mode"] = 420;
         dir_manifest = doc.dump();
       }},
      {"schemaVersion written 1.0", false,
       [&dump](ModelDir& m, std::string& dir_manifest, std::string&) {
         dir_manifest = dump(m);
         dir_manifest.replace(dir_manifest.find("\"schemaVersion\":1"), 17, "\"schemaVersion\":1.0");
       }},
      {"directory digest differs from the stored one only in case", false,
       [](ModelDir& m, std::string& dir_manifest, std::string&) {
         auto doc = m.manifest();
         auto& digest = doc["files"]["tokens.txt"]["sha256"].get_ref<std::string&>();
         for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         dir_manifest = doc.dump();
       }},
      {"both manifests hold an upper-case digest", true,
       [](ModelDir& m, std::string& dir_manifest, std::string& expected) {
         auto doc = m.manifest();
         auto& digest = doc["files"]["joiner-epoch-13-avg-2-chunk-8-left-64.int8.onnx"]["sha256"].get_ref<std::string&>();
         for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         dir_manifest = expected = doc.dump();
       }},
      {"stored digest with a non-hex character", false,
       [](ModelDir& m, std::string& dir_manifest, std::string& expected) {
         auto doc = m.manifest();
         doc["files"]["tokens.txt"]["sha256"].get_ref<std::string&>()[5] = 'g';
         dir_manifest = expected = doc.dump();
       }},
      {"stored digest of 63 characters", false,
       [](ModelDir& m, std::string& dir_manifest, std::string& expected) {
         auto doc = m.manifest();
         doc["files"]["tokens.txt"]["sha256"].get_ref<std::string&>().pop_back();
         dir_manifest = expected = doc.dump();
       }},
      {"bytes written as a float in both", false,
       [](ModelDir& m, std::string& dir_manifest, std::string& expected) {
         auto doc = m.manifest();
         doc["files"]["tokens.txt"]["bytes"] = static_cast<double>(m.files["tokens.txt"].size());
         dir_manifest = expected = doc.dump();
       }},
      {"a tested file missing from both manifests", false,
       [](ModelDir& m, std::string& dir_manifest, std::string& expected) {
         auto doc = m.manifest();
         doc["files"].erase("tokens.txt");
         dir_manifest = expected = doc.dump();
       }},
      {"another model identifier in both", false,
       [](ModelDir& m, std::string& dir_manifest, std::string& expected) {
         auto doc = m.manifest();
         doc["modelId"] = "another-model";
         dir_manifest = expected = doc.dump();
       }},
      {"another keyword label in both", false,
       [](ModelDir& m, std::string& dir_manifest, std::string& expected) {
         auto doc = m.manifest();
         doc["keywordLabel"] = "HEY_SOMEONE";
         dir_manifest = expected = doc.dump();
       }},
      {"schemaVersion 2 in both", false,
       [](ModelDir& m, std::string& dir_manifest, std::string& expected) {
         auto doc = m.manifest();
         doc["schemaVersion"] = 2u;
         dir_manifest = expected = doc.dump();
       }},
      {"file contents changed after the manifest was made", false,
       [](ModelDir& m, std::string& dir_manifest, std::string& expected) {
         dir_manifest = expected = m.manifest().dump();
         m.files["joiner-epoch-13-avg-2-chunk-8-left-64.int8.onnx"] = "JOINER";  // same size, other digest
       }},
      {"file grown after the manifest was made", false,
       [](ModelDir& m, std::string& dir_manifest, std::string& expected) {
         dir_manifest = expected = m.manifest().dump();
         m.files["tokens.txt"] += "x";
       }},
      {"keywords line ending in CR LF, manifest of the LF file", false,
       [](ModelDir& m, std::string& dir_manifest, std::string& expected) {
         dir_manifest = expected = m.manifest().dump();
         m.files["zuv.keywords.txt"] = "HH EY1 Z UW1 V @HEY_ZUV\r\n";
       }},
      {"keywords line ending in CR LF, listed as such", true,
       [](ModelDir& m, std::string&, std::string&) { m.files["zuv.keywords.txt"] = "HH EY1 Z UW1 V @HEY_ZUV\r\n"; }},
      {"keywords file with another line, listed as such", false,
       [](ModelDir& m, std::string&, std::string&) { m.files["zuv.keywords.txt"] = "HH EY1 Z UW1 V @HEY_YOU\n"; }},
      {"manifest that is not JSON", false, [](ModelDir&, std::string& dir_manifest, std::string&) { dir_manifest = "{"; }},
      {"manifest that is not UTF-8", false,
       [](ModelDir& m, std::string& dir_manifest, std::string& expected) {
         auto doc = m.manifest();
         doc["source"] = "x";
         dir_manifest = expected = doc.dump();
         dir_manifest.replace(dir_manifest.find("\"x\""), 3, "\"\xff\"");
       }},
      {"manifest with a byte-order mark", false,
       [&dump](ModelDir& m, std::string& dir_manifest, std::string&) { dir_manifest = "\xEF\xBB\xBF" + dump(m); }},
      {"NOTICE and licence missing from the directory", true, [](ModelDir&, std::string&, std::string&) {},
       [](const fs::path& dir) {
         fs::remove(dir / "NOTICE.txt");
         fs::remove(dir / "LICENSE-Apache-2.0.txt");
       }},
      {"a model file missing", false, [](ModelDir&, std::string&, std::string&) {},
       [](const fs::path& dir) { fs::remove(dir / kWakeModelDecoderFile); }},
      {"manifest missing", false, [](ModelDir&, std::string&, std::string&) {},
       [](const fs::path& dir) { fs::remove(dir / kWakeModelManifestFile); }},
      {"a directory in place of a model file", false, [](ModelDir&, std::string&, std::string&) {},
       [](const fs::path& dir) {
         fs::remove(dir / kWakeModelTokensFile);
         fs::create_directory(dir / kWakeModelTokensFile);
       }},
      {"a model file that is a link to the right file", true, [](ModelDir&, std::string&, std::string&) {},
       [](const fs::path& dir) {
         fs::rename(dir / kWakeModelEncoderFile, dir / "encoder.real");
         fs::create_symlink(dir / "encoder.real", dir / kWakeModelEncoderFile);
       }},
      {"a dangling link in place of a model file", false, [](ModelDir&, std::string&, std::string&) {},
       [](const fs::path& dir) {
         fs::remove(dir / kWakeModelEncoderFile);
         fs::create_symlink(dir / "nowhere", dir / kWakeModelEncoderFile);
       }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    ModelDir model;
    std::string dir_manifest;
    std::string expected;  // the manifest of the (prepared) model unless the case sets one
    c.prepare(model, dir_manifest, expected);
    if (expected.empty()) expected = model.manifest().dump();
    model.write(temp.path(), dir_manifest);
    c.after_write(temp.path());
    EXPECT_EQ(wake_model_integrity_is_valid(temp.path(), expected), c.valid);
  }
}

TEST(WakeModelCheck, LayoutNeedsTheFiveTestedFilesAndTheManifest) {
  TempDir temp;
  ModelDir model;
  model.write(temp.path());
  EXPECT_TRUE(wake_model_layout_is_present(temp.path()));
  fs::remove(temp.path() / "NOTICE.txt");
  EXPECT_TRUE(wake_model_layout_is_present(temp.path()));
  fs::remove(temp.path() / kWakeModelKeywordsFile);
  EXPECT_FALSE(wake_model_layout_is_present(temp.path()));
  EXPECT_FALSE(wake_model_layout_is_present(temp.path() / "absent"));
}

TEST(WakeModelCheck, StoredManifestHoldsTheFixedValuesAndAcceptsNoDirectoryOfThisBuild) {
  const auto stored = nlohmann::json::parse(kWakeModelManifest);
  EXPECT_TRUE(stored["schemaVersion"].is_number_unsigned());
  EXPECT_EQ(stored["schemaVersion"], 1u);
  EXPECT_EQ(stored["modelId"], kWakeModelId);
  EXPECT_EQ(stored["modelVersion"], "2025-12-20-chunk8-int8-hey-zuv-v2");
  EXPECT_EQ(stored["keyword"], kWakeKeyword);
  EXPECT_EQ(stored["keywordLabel"], kWakeKeywordLabel);
  EXPECT_EQ(stored["license"]["spdx"], "Apache-2.0");
  const std::map<std::string, std::uint64_t> sizes = {
      {"encoder-epoch-13-avg-2-chunk-8-left-64.int8.onnx", 4600657}, {"decoder-epoch-13-avg-2-chunk-8-left-64.onnx", 759829},
      {"joiner-epoch-13-avg-2-chunk-8-left-64.int8.onnx", 86629},    {"tokens.txt", 1928},
      {"zuv.keywords.txt", kWakeKeywordsLine.size() + 1},            {"NOTICE.txt", 1380},
      {"LICENSE-Apache-2.0.txt", 11359},
  };
  ASSERT_EQ(stored["files"].size(), sizes.size());
  for (const auto& [name, bytes] : sizes) {
    SCOPED_TRACE(name);
    EXPECT_EQ(stored["files"][name]["bytes"].get<std::uint64_t>(), bytes);
    EXPECT_EQ(stored["files"][name]["sha256"].get<std::string>().size(), 64u);
  }

  // A directory whose manifest equals the stored one still fails: no file has those digests.
  TempDir temp;
  ModelDir model;
  model.write(temp.path(), std::string(kWakeModelManifest));
  EXPECT_FALSE(wake_model_integrity_is_valid(temp.path()));
}

TEST(WakeModelCheck, CandidatesFollowTheExecutablesDirectory) {
  EXPECT_EQ(wake_model_candidates("/opt/Zuv.app/Contents/MacOS/zuv-desktop"),
            (std::vector<fs::path>{"/opt/Zuv.app/Contents/MacOS/resources/wake-model/current",
                                   "/opt/Zuv.app/Contents/Resources/resources/wake-model/current"}));
  EXPECT_EQ(wake_model_candidates("/zuv-desktop"), (std::vector<fs::path>{"/resources/wake-model/current"}));
  EXPECT_TRUE(wake_model_candidates("/").empty());
}

class ExportWakeModelDir : public testing::Test {
 protected:
  void SetUp() override { ::unsetenv(kWakeModelDirVariable); }
  void TearDown() override { ::unsetenv(kWakeModelDirVariable); }

  static std::optional<std::string> variable() {
    const char* value = std::getenv(kWakeModelDirVariable);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }

  // <temp>/app/Contents/MacOS/zuv-desktop with its two candidate directories.
  fs::path executable() const { return temp_.path() / "Contents" / "MacOS" / "zuv-desktop"; }
  fs::path first() const { return temp_.path() / "Contents" / "MacOS" / "resources" / "wake-model" / "current"; }
  fs::path second() const { return temp_.path() / "Contents" / "Resources" / "resources" / "wake-model" / "current"; }

  TempDir temp_;
  ModelDir model_;
};

TEST_F(ExportWakeModelDir, ExportsTheFirstValidCandidate) {
  model_.write(first());
  model_.write(second());
  EXPECT_EQ(export_wake_model_dir(executable(), model_.manifest().dump()), first());
  EXPECT_EQ(variable(), first().string());
}

TEST_F(ExportWakeModelDir, FallsBackToTheSecondWhenTheFirstIsBroken) {
  model_.write(first());
  fs::remove(first() / kWakeModelJoinerFile);
  model_.write(second());
  EXPECT_EQ(export_wake_model_dir(executable(), model_.manifest().dump()), second());
  EXPECT_EQ(variable(), second().string());
}

TEST_F(ExportWakeModelDir, LeavesTheVariableUnsetWhenNothingPasses) {
  model_.write(second());
  EXPECT_EQ(export_wake_model_dir(executable()), std::nullopt);  // the stored manifest: placeholder digests
  EXPECT_EQ(variable(), std::nullopt);
  EXPECT_EQ(export_wake_model_dir(std::nullopt, model_.manifest().dump()), std::nullopt);
  EXPECT_EQ(variable(), std::nullopt);
}

TEST_F(ExportWakeModelDir, APresentVariableSkipsTheCheckEvenWhenEmpty) {
  model_.write(first());
  ::setenv(kWakeModelDirVariable, "", 1);
  EXPECT_EQ(export_wake_model_dir(executable(), model_.manifest().dump()), std::nullopt);
  EXPECT_EQ(variable(), "");
}

}  // namespace
}  // namespace zuv::app
