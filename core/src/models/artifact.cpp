#include "zuv/models/artifact.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>

#include <openssl/evp.h>

#include "zuv/base/encoding.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv {
namespace {

constexpr std::size_t kHashBufferBytes = 65536;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(ZuvError::from_errno(errno));
  const FdCloser closer{fd};
  // Models are read once from start to end; let the kernel read ahead generously.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  // OpenSSL's SHA-256 uses the CPU's SHA extensions where present: several times libsodium's
  // portable code on the hundreds of megabytes of a speech model.
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return fail(ZuvError::state("SHA-256 hasher could not be created"));
  }
  std::array<std::uint8_t, kHashBufferBytes> buffer;
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) return fail(ZuvError::from_errno(errno));
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) {
      return fail(ZuvError::state("SHA-256 hasher failed"));
    }
  }
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) {
    return fail(ZuvError::state("SHA-256 hasher failed"));
  }
  return hex_encode(digest);
}

Result<void> verify_artifact(const std::filesystem::path& path,
                             const ArtifactExpectation& expected) {
  if (expected.size_bytes == 0 || !is_sha256_hex(expected.sha256)) {
    return fail(ZuvError::invalid_input(std::string(kInvalidExpectationMessage)));
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(ZuvError::from_errno(errno));
  const auto actual = static_cast<std::uint64_t>(info.st_size);
  if (actual != expected.size_bytes) {
    const std::string message =
        fill_message(kSizeMismatchMessage, std::to_string(expected.size_bytes));
    return fail(ZuvError::state(fill_message(message, std::to_string(actual))));
  }
  auto digest = sha256_file(path);
  if (!digest) return fail(std::move(digest.error()));
  if (!equal_ignoring_ascii_case(*digest, expected.sha256)) {
    return fail(ZuvError::state(std::string(kDigestMismatchMessage)));
  }
  return {};
}

}  // namespace zuv
