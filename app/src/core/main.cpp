// The process entry of zuv-desktop: publish a verified wake-phrase model from the resources,
// then hand the process to the desktop shell.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "zuv/app/core/desktop.hpp"
#include "zuv/app/core/wake_model_check.hpp"

int main(int argc, char** argv) {
  std::error_code ec;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  zuv::app::export_wake_model_dir(ec ? std::nullopt : std::optional<std::filesystem::path>(executable));
  // The program takes no arguments of its own; the shell reads the launch's deep links.
  return zuv::app::run(std::vector<std::string>(argv, argv + argc));
}
