// Integrity checks of downloaded and installed files (speech models, bundle files): a file is
// trusted only after its size and then its SHA-256 match what is expected of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "zuv/base/error.hpp"

namespace zuv {

inline constexpr std::string_view kInvalidExpectationMessage =
    "artifact integrity expectation is invalid";
inline constexpr std::string_view kSizeMismatchMessage =
    "artifact size mismatch: expected {}, got {}";
inline constexpr std::string_view kDigestMismatchMessage = "artifact SHA-256 verification failed";

// What a file must match.
struct ArtifactExpectation {
  std::string sha256;  // 64 hexadecimal digits, either case
  std::uint64_t size_bytes = 0;

  friend bool operator==(const ArtifactExpectation&, const ArtifactExpectation&) = default;
};

// Whether `text` is exactly 64 ASCII hexadecimal digits, upper or lower case.
bool is_sha256_hex(std::string_view text);

// SHA-256 of the file's contents as 64 lower-case hexadecimal digits. The file is streamed
// through one 64 KiB buffer and never held in memory. Io when the file cannot be opened or a
// read fails (a read is not retried).
Result<std::string> sha256_file(const std::filesystem::path& path);

// Checks `path` against `expected`, in this order:
// - an expectation of size 0 or whose digest is not 64 hexadecimal digits fails with
//   InvalidInput "artifact integrity expectation is invalid" before the file is touched;
// - the file's metadata (links followed) cannot be read: Io;
// - a length other than size_bytes fails with State "artifact size mismatch: expected {}, got {}"
//   (expected size, then actual length) without reading the content;
// - a digest other than the expected one, ignoring ASCII case, fails with State "artifact
//   SHA-256 verification failed"; a failing read while hashing is Io.
Result<void> verify_artifact(const std::filesystem::path& path,
                             const ArtifactExpectation& expected);

}  // namespace zuv
