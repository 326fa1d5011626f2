#include "zuv/app/models/speech_model_profile.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model_profile_fixtures.hpp"

namespace zuv::app {
namespace {

using speech_model_profile::PinnedProfile;
using speech_model_profile::policy::BetaManifest;
using speech_model_profile::policy::validate_manifest;

const std::optional<std::string> kOrigin = std::string("website-test-turbo-beta");

ModelManifest manifest_of(const BetaManifest& m) {
  return {m.model_id, m.version, m.engine, m.language, m.artifact_size_bytes, m.artifact_sha256};
}

TEST(SpeechModelProfileTest, AValidProfileGivesTheReleaseAndTheManifest) {
  const PinnedProfile profile = model_fixtures::profile_for_content("a model file");
  const auto validated = validate_manifest(profile.document, profile.pinned);
  ASSERT_TRUE(validated.has_value()) << validated.error();
  EXPECT_EQ(*validated, profile.pinned);

  const auto release = speech_model_profile::release(profile);
  ASSERT_TRUE(release.has_value()) << release.error();
  EXPECT_EQ(*release, (CloudRelease{.version = "1",
                                    .artifact_url = std::string(model_fixtures::kTestArtifactUrl),
                                    .artifact_size_bytes = 12,
                                    .artifact_sha256 = profile.pinned.artifact_sha256,
                                    .signature = std::nullopt,
                                    .mandatory = false,
                                    .model_id = "whisper-large-v3-turbo-q5_0",
                                    .engine = "whisper.cpp",
                                    .language = "multilingual"}));
  EXPECT_EQ(speech_model_profile::pinned_manifest(profile),
            (ModelManifest{"whisper-large-v3-turbo-q5_0", "1", "whisper.cpp", "multilingual", 12,
                           profile.pinned.artifact_sha256}));
  EXPECT_TRUE(
      speech_model_profile::installed_allowed(manifest_of(profile.pinned), kOrigin, profile));
}

// Every way a document can break the member rules or differ from the pinned values: validation
// fails with that text, release fails with the same text, and nothing is pinned or allowed.
TEST(SpeechModelProfileTest, ABrokenOrChangedDocumentPinsNothing) {
  const PinnedProfile good = model_fixtures::profile_for_content("a model file");
  const std::string invalid(speech_model_profile::kInvalidPinnedManifestMessage);
  const auto changed = [&](const std::function<void(BetaManifest&)>& change) {
    BetaManifest m = good.pinned;
    change(m);
    return model_fixtures::render_document(m);
  };
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string doc = good.document;
    const auto at = doc.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return doc.replace(at, from.size(), to);
  };
  struct Case {
    std::string name, document, error;
  };
  const std::vector<Case> cases = {
      {"an extra member", replaced("{\n", "{\n  \"extra\": 1,\n"),
       "unknown field `extra`, expected one of `schema_version`, `profile`, `acceptance`, "
       "`model_id`, "
       "`version`, `engine`, `language`, `artifact_size_bytes`, `artifact_sha256`, `artifact_url` "
       "at line 2 column 9"},
      {"a missing member", replaced(",\n  \"acceptance\": \"unaccepted-beta\"", ""),
       "missing field `acceptance` at line 11 column 1"},
      {"a repeated member", replaced("{\n", "{\n  \"version\": \"1\",\n"),
       "duplicate field `version` at line 7 column 11"},
      {"a text where a number belongs",
       replaced("\"artifact_size_bytes\": 12", "\"artifact_size_bytes\": \"12\""),
       "invalid type: string, expected u64 at line 9 column 29"},
      {"schema_version 256", replaced("\"schema_version\": 1", "\"schema_version\": 256"),
       "invalid value: integer `256`, expected u8 at line 2 column 23"},
      {"schema_version -1", replaced("\"schema_version\": 1", "\"schema_version\": -1"),
       "invalid value: integer `-1`, expected u8 at line 2 column 22"},
      {"schema_version 1.0", replaced("\"schema_version\": 1", "\"schema_version\": 1.0"),
       "invalid type: floating point `1.0`, expected u8 at line 2 column 23"},
      {"a number where a text belongs", replaced("\"version\": \"1\"", "\"version\": 1"),
       "invalid type: integer `1`, expected a string at line 6 column 14"},
      {"trailing data", good.document + " {}", "trailing characters at line 12 column 3"},
      {"an array instead of an object", "[]",
       "invalid type: sequence, expected struct BetaManifest at line 1 column 2"},
      {"schema_version 2", changed([](BetaManifest& m) { m.schema_version = 2; }), invalid},
      {"profile in upper case",
       changed([](BetaManifest& m) { m.profile = "WEBSITE-TEST-TURBO-BETA"; }), invalid},
      {"acceptance", changed([](BetaManifest& m) { m.acceptance = "accepted"; }), invalid},
      {"model_id", changed([](BetaManifest& m) { m.model_id = "whisper-large-v3-turbo"; }),
       invalid},
      {"version 2", changed([](BetaManifest& m) { m.version = "2"; }), invalid},
      {"engine with a space", changed([](BetaManifest& m) { m.engine = "whisper.cpp "; }), invalid},
      {"language", changed([](BetaManifest& m) { m.language = "Multilingual"; }), invalid},
      {"size", changed([](BetaManifest& m) { m.artifact_size_bytes += 1; }), invalid},
      {"digest in upper case", changed([](BetaManifest& m) { m.artifact_sha256[0] = 'A'; }),
       invalid},
      {"url", changed([](BetaManifest& m) { m.artifact_url = "https://elsewhere.test/model.bin"; }),
       invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PinnedProfile profile{c.document, good.pinned};
    const auto validated = validate_manifest(profile.document, profile.pinned);
    ASSERT_FALSE(validated.has_value());
    EXPECT_EQ(validated.error(), c.error);
    const auto release = speech_model_profile::release(profile);
    ASSERT_FALSE(release.has_value());
    EXPECT_EQ(release.error(), c.error);
    EXPECT_EQ(speech_model_profile::pinned_manifest(profile), std::nullopt);
    EXPECT_FALSE(
        speech_model_profile::installed_allowed(manifest_of(good.pinned), kOrigin, profile));
  }
}

TEST(SpeechModelProfileTest, OnlyTheExactPinnedRecordIsAllowed) {
  const PinnedProfile profile = model_fixtures::profile_for_content("a model file");
  const ModelManifest pinned = manifest_of(profile.pinned);
  struct Case {
    std::string name;
    ModelManifest manifest;
    std::optional<std::string> origin;
    bool allowed;
  };
  const auto with = [&](const std::function<void(ModelManifest&)>& change) {
    ModelManifest m = pinned;
    change(m);
    return m;
  };
  std::string upper_digest = pinned.sha256;
  for (char& c : upper_digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<Case> cases = {
      {"the pinned record", pinned, kOrigin, true},
      {"no origin profile", pinned, std::nullopt, false},
      {"another origin profile", pinned, std::string("website-test-turbo-beta "), false},
      {"digest in upper case", with([&](ModelManifest& m) { m.sha256 = upper_digest; }), kOrigin,
       false},
      {"version 2", with([](ModelManifest& m) { m.version = "2"; }), kOrigin, false},
      {"another engine", with([](ModelManifest& m) { m.engine = "onnx"; }), kOrigin, false},
      {"another size", with([](ModelManifest& m) { m.size_bytes += 1; }), kOrigin, false},
      {"language in upper case", with([](ModelManifest& m) { m.language = "MULTILINGUAL"; }),
       kOrigin, false},
      {"structurally invalid", with([](ModelManifest& m) { m.model_id = ".."; }), kOrigin, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(speech_model_profile::installed_allowed(c.manifest, c.origin, profile), c.allowed)
        << c.name;
  }
  EXPECT_FALSE(speech_model_profile::installed_allowed(pinned, kOrigin, std::nullopt));
}

// The build's own profile: with the artifact settings it validates and names the pinned model;
// without them nothing is pinned and no digest is made up.
TEST(SpeechModelProfileTest, TheCompiledProfile) {
  const auto& compiled = speech_model_profile::compiled_profile();
  if (!compiled) {
    EXPECT_EQ(speech_model_profile::release().error(), "this build pins no speech model");
    EXPECT_EQ(speech_model_profile::pinned_manifest(), std::nullopt);
    return;
  }
  const auto validated = validate_manifest(compiled->document, compiled->pinned);
  ASSERT_TRUE(validated.has_value()) << validated.error();
  EXPECT_EQ(compiled->document, model_fixtures::render_document(compiled->pinned));
  const auto manifest = speech_model_profile::pinned_manifest();
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->model_id, "whisper-large-v3-turbo-q5_0");
  EXPECT_EQ(manifest->version, "1");
  EXPECT_EQ(manifest->engine, "whisper.cpp");
  EXPECT_EQ(manifest->language, "multilingual");
  EXPECT_EQ(manifest->size_bytes, 574041195u);
  EXPECT_TRUE(manifest->is_structurally_valid());
  const std::string url = speech_model_profile::release()->artifact_url;
  EXPECT_TRUE(url.starts_with("https://"));
  EXPECT_TRUE(url.ends_with(
      "/desktop-releases/models/whisper-large-v3-turbo-q5_0/1/ggml-large-v3-turbo-q5_0.bin"));
  for (const auto& [name, change] :
       std::vector<std::pair<std::string, std::function<void(BetaManifest&)>>>{
           {"extra member", {}},
           {"schema_version 2", [](BetaManifest& m) { m.schema_version = 2; }},
           {"profile in upper case",
            [](BetaManifest& m) { m.profile = "WEBSITE-TEST-TURBO-BETA"; }}}) {
    std::string document;
    if (change) {
      BetaManifest m = compiled->pinned;
      change(m);
      document = model_fixtures::render_document(m);
    } else {
      document = compiled->document;
      document.insert(2, "  \"extra\": true,\n");
    }
    EXPECT_FALSE(validate_manifest(document, compiled->pinned).has_value()) << name;
  }
}

}  // namespace
}  // namespace zuv::app
