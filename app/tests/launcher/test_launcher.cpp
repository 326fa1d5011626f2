// zuv_test_launcher: zuv-desktop's entry for tests against the fake Zuv Cloud (test_launcher.hpp).
#include "launcher/test_launcher.hpp"

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "zuv/app/core/desktop.hpp"
#include "zuv/app/core/wake_model_check.hpp"

int main(int argc, char** argv) {
  using namespace zuv::app;
  auto args = test_launcher::parse_args(std::vector<std::string>(argv, argv + argc));
  if (!args) {
    std::cerr << args.error() << '\n';
    return 2;
  }
  auto factory = test_launcher::anchored_cloud_factory(args->trust_anchor);
  if (!factory) {
    std::cerr << factory.error() << '\n';
    return 2;
  }
  std::error_code ec;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  export_wake_model_dir(ec ? std::nullopt : std::optional<std::filesystem::path>(executable));
  return run(std::move(args->shell_args), [&] {
    StartupPlatform platform = system_startup_platform();
    platform.cloud_factory = *factory;
    return platform;
  });
}
