// Test support for the encrypted-store tests: the committed fixtures made by
// fixtures/store_fixtures.py, and a way to run that script (PyNaCl) on our own output.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zuv/base/error.hpp"

namespace zuv::store_test {

// The error of a result, or a marker error when the call unexpectedly succeeded (so a test
// compares instead of reading an absent error).
template <class T>
ZuvError error_of(const Result<T>& result) {
  return result ? ZuvError::state("<no error: the call succeeded>") : result.error();
}

inline std::filesystem::path fixtures_dir() { return ZUV_STORE_FIXTURES_DIR; }

// The "name=value" lines of a fixture file.
inline std::map<std::string, std::string> read_fixture(const std::string& name) {
  std::map<std::string, std::string> fields;
  std::ifstream in(fixtures_dir() / name);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Debian's interpreter first: python3-nacl is installed for it, not for other Pythons on PATH.
inline std::optional<std::string> nacl_python() {
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    const std::string probe = shell_quote(candidate) + " -c 'import nacl.bindings' >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return candidate;
  }
  return std::nullopt;
}

inline constexpr const char* kNoNaclPython = "python3 with PyNaCl (Debian package python3-nacl) is not available";

// Runs the fixture script and gives its standard output without the final line break, or
// nullopt when it fails.
inline std::optional<std::string> run_fixture_script(const std::string& python, const std::vector<std::string>& args) {
  std::string command = shell_quote(python) + " " + shell_quote((fixtures_dir() / "store_fixtures.py").string());
  for (const std::string& arg : args) command += " " + shell_quote(arg);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  std::array<char, 4096> buffer;
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
  if (::pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace zuv::store_test
