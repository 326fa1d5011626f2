// The test launcher's own part: the real application entry with a cloud client that trusts the
// authority (instead of the system store) read from a file named on the launcher's command line (the fake Zuv Cloud
// writes its anchor there), or with no cloud client at all. Compiled with the tests only, never
// installed or shipped: the shipped zuv-desktop trusts the system store and nothing else, and
// accepts only the speech model its build pins.
//
//   zuv_test_launcher --cloud-trust-anchor FILE [--speech-model-for MODEL] [shell arguments…]
//   zuv_test_launcher --no-cloud [--speech-model-for MODEL] [shell arguments…]
//
// The base address is the program's usual ZUV_CLOUD_BASE_URL. With --speech-model-for, the pinned
// speech-model profile is one made for MODEL's size and SHA-256 (a generated test model), so
// start-up accepts that file where it looks for the pinned model.
#pragma once

#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "zuv/app/cloud/client.hpp"

namespace zuv::app::test_launcher {

inline constexpr std::string_view kTrustAnchorFlag = "--cloud-trust-anchor";
inline constexpr std::string_view kNoCloudFlag = "--no-cloud";
inline constexpr std::string_view kSpeechModelFlag = "--speech-model-for";

struct LauncherArgs {
  std::filesystem::path trust_anchor;  // empty with --no-cloud
  bool no_cloud = false;
  std::optional<std::filesystem::path> speech_model;  // the file the pinned profile is made for
  std::vector<std::string> shell_args;  // the program name and everything but the flags
};

using CloudFactory = std::function<std::expected<CloudClient, std::string>()>;

inline std::expected<LauncherArgs, std::string> parse_args(const std::vector<std::string>& argv) {
  LauncherArgs args;
  bool found = false;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i > 0 && argv[i] == kTrustAnchorFlag) {
      if (i + 1 >= argv.size()) return std::unexpected(std::string(kTrustAnchorFlag) + " needs a file");
      args.trust_anchor = argv[++i];
      found = true;
      continue;
    }
    if (i > 0 && argv[i] == kNoCloudFlag) {
      args.no_cloud = true;
      continue;
    }
    if (i > 0 && argv[i] == kSpeechModelFlag) {
      if (i + 1 >= argv.size()) return std::unexpected(std::string(kSpeechModelFlag) + " needs a file");
      args.speech_model = argv[++i];
      continue;
    }
    args.shell_args.push_back(argv[i]);
  }
  // Exactly one cloud choice: a launch that silently fell back to the real service's trust
  // store would test something else than it says.
  if (found == args.no_cloud) {
    return std::unexpected("usage: zuv_test_launcher (" + std::string(kTrustAnchorFlag) + " FILE | " +
                           std::string(kNoCloudFlag) + ") [" + std::string(kSpeechModelFlag) + " MODEL] [arguments]");
  }
  return args;
}

// A factory building the client from the environment with the anchor of `file` as the one
// trusted authority.
inline std::expected<CloudFactory, std::string> anchored_cloud_factory(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return std::unexpected("cannot read the trust anchor " + file.string());
  if (pem.empty()) return std::unexpected("cannot read the trust anchor " + file.string());
  return CloudFactory([pem = std::move(pem)] {
    HttpSettings settings;
    settings.trust_anchor_pem = pem;
    return CloudClient::from_env(std::move(settings));
  });
}

}  // namespace zuv::app::test_launcher
