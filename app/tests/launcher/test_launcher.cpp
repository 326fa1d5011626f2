// zuv_test_launcher: zuv-desktop's entry for tests against the fake Zuv Cloud or no cloud, with
// a generated speech model if asked (test_launcher.hpp).
#include "launcher/test_launcher.hpp"

#include <expected>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "models/model_profile_fixtures.hpp"
#include "zuv/app/core/desktop.hpp"
#include "zuv/app/core/wake_model_check.hpp"

int main(int argc, char** argv) {
  using namespace zuv::app;
  auto args = test_launcher::parse_args(std::vector<std::string>(argv, argv + argc));
  if (!args) {
    std::cerr << args.error() << '\n';
    return 2;
  }
  test_launcher::CloudFactory factory = [] {
    return std::expected<CloudClient, std::string>(std::unexpected(std::string("no cloud for this launch")));
  };
  if (!args->no_cloud) {
    auto anchored = test_launcher::anchored_cloud_factory(args->trust_anchor);
    if (!anchored) {
      std::cerr << anchored.error() << '\n';
      return 2;
    }
    factory = std::move(*anchored);
  }
  std::optional<speech_model_profile::PinnedProfile> profile;
  if (args->speech_model) {
    std::error_code missing;
    if (!std::filesystem::is_regular_file(*args->speech_model, missing)) {
      std::cerr << "cannot read the speech model " << args->speech_model->string() << '\n';
      return 2;
    }
    profile = model_fixtures::profile_for_file(*args->speech_model);
  }
  std::error_code ec;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  export_wake_model_dir(ec ? std::nullopt : std::optional<std::filesystem::path>(executable));
  return run(std::move(args->shell_args), [&] {
    StartupPlatform platform = system_startup_platform();
    platform.cloud_factory = factory;
    if (profile) platform.model_profile = profile;
    return platform;
  });
}
