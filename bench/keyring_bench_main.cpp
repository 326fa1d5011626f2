// The main of zuv_keyring_bench: the benchmarks that need the real Secret Service. Started
// normally, it re-runs itself with the same arguments on a private session bus with a
// throw-away unlocked keyring, HOME in a temporary directory, so the user's own keyring is never
// read or written; there it runs the benchmarks as any Google Benchmark main does.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "zuv/testing/keyring_session.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (zuv::testing::in_keyring_session()) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }
  if (const auto tool = zuv::testing::missing_keyring_tool()) {
    std::cerr << "zuv_keyring_bench needs " << *tool << ", which is not installed\n";
    return 1;
  }
  std::string pattern = (fs::temp_directory_path() / "zuv-keyring-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::cerr << "cannot create a temporary HOME\n";
    return 1;
  }
  const fs::path home = pattern;
  std::vector<std::string> command{fs::read_symlink("/proc/self/exe").string()};
  for (int i = 1; i < argc; ++i) command.emplace_back(argv[i]);
  const int status = zuv::testing::run_in_private_session(zuv::testing::PrivateSession::UnlockedKeyring, command,
                                                          home, {});
  if (!zuv::testing::remove_private_home(home)) std::cerr << "could not remove the temporary HOME " << home << "\n";
  if (status != 0) std::cerr << "the benchmarks ended with status " << status << " inside their session\n";
  return status == 0 ? 0 : 1;
}
