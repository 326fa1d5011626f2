#include "zuv/store/storage.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "zuv/base/random.hpp"

namespace zuv {
namespace {

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) fatal("libsodium failed to initialise");
}

static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kLocalNonceSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kLocalTagSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == LocalStateKey::kSize);

ZuvError os_error() { return ZuvError::from_errno(errno); }

// "Its metadata can be read": the file (or what a link points to) exists and is reachable.
bool has_metadata(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

Result<void> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(os_error());
  return {};
}

// Linux's full flush of a file's data and metadata through to the device.
Result<void> flush(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail(os_error());
  }
  return {};
}

// Closes `fd`; a failing close is an error only when nothing failed before it.
Result<void> close_after(int fd, Result<void> outcome) {
  const int closed = ::close(fd);
  if (outcome && closed != 0 && errno != EINTR) return fail(os_error());
  return outcome;
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error());
  std::vector<std::uint8_t> bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::array<std::uint8_t, 65536> chunk;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const ZuvError error = os_error();
      ::close(fd);
      return fail(error);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  }
  ::close(fd);
  return bytes;
}

Result<void> flush_directory(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error());
  return close_after(fd, flush(fd));
}

}  // namespace

Result<LocalCiphertext> encrypt_local(const LocalStateKey& key, std::span<const std::uint8_t> plaintext) {
  ensure_sodium();
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) {
    return fail(ZuvError::state(std::string(kEncryptionFailed)));
  }
  LocalCiphertext sealed;
  fill_random(sealed.nonce);
  sealed.ciphertext.resize(plaintext.size() + kLocalTagSize);
  unsigned long long length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.ciphertext.data(), &length, plaintext.data(), plaintext.size(),
                                                 nullptr, 0, nullptr, sealed.nonce.data(), key.bytes().data()) != 0) {
    return fail(ZuvError::state(std::string(kEncryptionFailed)));
  }
  return sealed;
}

Result<SecretBytes> decrypt_local(const LocalStateKey& key, const LocalNonce& nonce,
                                  std::span<const std::uint8_t> ciphertext) {
  ensure_sodium();
  if (ciphertext.size() < kLocalTagSize) return fail(ZuvError::state(std::string(kAuthenticationFailed)));
  SecretBytes plaintext(ciphertext.size() - kLocalTagSize);
  unsigned long long length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), &length, nullptr, ciphertext.data(),
                                                 ciphertext.size(), nullptr, 0, nonce.data(),
                                                 key.bytes().data()) != 0) {
    return fail(ZuvError::state(std::string(kAuthenticationFailed)));
  }
  return plaintext;
}

std::vector<std::uint8_t> encode_blob(const LocalNonce& nonce, std::span<const std::uint8_t> ciphertext) {
  std::vector<std::uint8_t> blob;
  blob.reserve(kBlobHeaderSize + ciphertext.size());
  blob.insert(blob.end(), kBlobMagic.begin(), kBlobMagic.end());
  blob.insert(blob.end(), nonce.begin(), nonce.end());
  blob.insert(blob.end(), ciphertext.begin(), ciphertext.end());
  return blob;
}

Result<SecretBytes> read_decrypt(const std::filesystem::path& path, const LocalStateKey& key) {
  auto blob = read_file(path);
  if (!blob) return fail(std::move(blob.error()));
  if (blob->size() <= kBlobHeaderSize || !std::equal(kBlobMagic.begin(), kBlobMagic.end(), blob->begin())) {
    return fail(ZuvError::state(std::string(kInvalidHeader)));
  }
  LocalNonce nonce;
  std::copy_n(blob->begin() + kBlobMagic.size(), kLocalNonceSize, nonce.begin());
  return decrypt_local(key, nonce, std::span(*blob).subspan(kBlobHeaderSize));
}

Result<void> write_and_sync(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error());
  auto written = write_all(fd, bytes);
  if (written) written = flush(fd);
  return close_after(fd, std::move(written));
}

std::filesystem::path sibling_with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path::string_type text = path.native();
  text.append(suffix);
  return text;
}

namespace detail {

Result<void> save_with_key(const std::filesystem::path& path, const LocalStateKey& key,
                           std::span<const std::uint8_t> plaintext) {
  auto sealed = encrypt_local(key, plaintext);
  if (!sealed) return fail(std::move(sealed.error()));
  const std::vector<std::uint8_t> blob = encode_blob(sealed->nonce, sealed->ciphertext);

  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return fail(ZuvError::from_os(error));
  }

  const std::filesystem::path fresh = sibling_with_suffix(path, ".new");
  if (auto written = write_and_sync(fresh, blob); !written) return written;

  const std::filesystem::path backup = sibling_with_suffix(path, ".bak");
  if (has_metadata(backup)) {
    if (auto removed = remove_file(backup); !removed) return removed;
  }
  if (::rename(fresh.c_str(), path.c_str()) != 0) return fail(os_error());
  if (!parent.empty()) {
    if (auto flushed = flush_directory(parent); !flushed) return flushed;
  }
  // Whatever put a ".bak" here meanwhile, the new file supersedes it.
  if (has_metadata(backup)) ::unlink(backup.c_str());
  return {};
}

Result<SecretBytes> load_with_key(const std::filesystem::path& path, const LocalStateKey& key) {
  auto plaintext = read_decrypt(path, key);
  if (plaintext) return plaintext;
  const std::filesystem::path backup = sibling_with_suffix(path, ".bak");
  if (has_metadata(backup)) return read_decrypt(backup, key);
  return plaintext;
}

Result<void> remove_store_files(const std::filesystem::path& path) {
  for (const auto& file : {path, sibling_with_suffix(path, ".new"), sibling_with_suffix(path, ".bak")}) {
    if (!has_metadata(file)) continue;
    if (auto removed = remove_file(file); !removed) return removed;
  }
  return {};
}

bool store_exists(const std::filesystem::path& path) {
  return has_metadata(path) || has_metadata(sibling_with_suffix(path, ".bak"));
}

}  // namespace detail
}  // namespace zuv
