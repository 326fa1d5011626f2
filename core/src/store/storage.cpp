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

// "Its metadata can be read": the file (or what a link points to) exists. Only "no such file"
// means absent; any other failure (a directory we may not search, an I/O error) is reported,
// so a file that is there but unreachable is never taken for a missing one.
Result<bool> has_metadata(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(os_error());
}

// Removes `path` (a link itself, never what it points to); a missing file is fine.
Result<void> remove_if_present(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error());
  return {};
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

// The whole file, refused without reading it when it is longer than `max_bytes` (a file that
// grows while it is read is refused too).
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error());
  const auto too_large = [fd] {
    ::close(fd);
    return fail(ZuvError::state(std::string(kFileTooLarge)));
  };
  std::vector<std::uint8_t> bytes;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const ZuvError error = os_error();
    ::close(fd);
    return fail(error);
  }
  if (info.st_size > 0) {
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return too_large();
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  }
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
    if (static_cast<std::size_t>(n) > max_bytes - bytes.size()) return too_large();
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  }
  ::close(fd);
  return bytes;
}

Result<void> flush_directory(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error());
  return close_after(fd, flush(fd));
}

// Creates `directory` and every missing ancestor private to this user (0700), and flushes the
// parent of each one it created so the new entries survive a crash. Existing directories keep
// their mode.
Result<void> create_private_directories(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = directory; !p.empty(); p = p.parent_path()) {
    struct stat info {};
    if (::stat(p.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return fail(ZuvError::from_errno(ENOTDIR));
      break;
    }
    if (errno != ENOENT) return fail(os_error());
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error());
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    std::filesystem::path parent = it->parent_path();
    if (parent.empty()) parent = ".";
    if (auto flushed = flush_directory(parent); !flushed) return flushed;
  }
  return {};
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

Result<SecretBytes> read_decrypt(const std::filesystem::path& path, const LocalStateKey& key,
                                 std::size_t max_plaintext) {
  const std::size_t max_blob = max_plaintext > SIZE_MAX - kBlobHeaderSize - kLocalTagSize
                                   ? SIZE_MAX
                                   : kBlobHeaderSize + max_plaintext + kLocalTagSize;
  auto blob = read_file(path, max_blob);
  if (!blob) return fail(std::move(blob.error()));
  if (blob->size() <= kBlobHeaderSize || !std::equal(kBlobMagic.begin(), kBlobMagic.end(), blob->begin())) {
    return fail(ZuvError::state(std::string(kInvalidHeader)));
  }
  LocalNonce nonce;
  std::copy_n(blob->begin() + kBlobMagic.size(), kLocalNonceSize, nonce.begin());
  return decrypt_local(key, nonce, std::span(*blob).subspan(kBlobHeaderSize));
}

Result<void> write_and_sync(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // Whatever is at the path (a stale file, or a link someone planted to have its target
  // truncated) is removed, and the new file is created afresh: exclusively, private to this
  // user, never through a link.
  if (auto removed = remove_if_present(path); !removed) return removed;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
    if (auto created = create_private_directories(parent); !created) return created;
  }

  const std::filesystem::path fresh = sibling_with_suffix(path, ".new");
  if (auto written = write_and_sync(fresh, blob); !written) return written;

  const std::filesystem::path backup = sibling_with_suffix(path, ".bak");
  auto backup_found = has_metadata(backup);
  if (!backup_found) return fail(std::move(backup_found.error()));
  if (*backup_found) {
    if (auto removed = remove_file(backup); !removed) return removed;
  }
  if (::rename(fresh.c_str(), path.c_str()) != 0) return fail(os_error());
  if (!parent.empty()) {
    if (auto flushed = flush_directory(parent); !flushed) return flushed;
  }
  // Whatever put a ".bak" here meanwhile, the new file supersedes it.
  ::unlink(backup.c_str());
  return {};
}

Result<SecretBytes> load_with_key(const std::filesystem::path& path, const LocalStateKey& key) {
  auto plaintext = read_decrypt(path, key);
  if (plaintext) return plaintext;
  const std::filesystem::path backup = sibling_with_suffix(path, ".bak");
  auto backup_found = has_metadata(backup);
  if (backup_found && *backup_found) return read_decrypt(backup, key);
  return plaintext;
}

Result<void> remove_store_files(const std::filesystem::path& path) {
  for (const auto& file : {path, sibling_with_suffix(path, ".new"), sibling_with_suffix(path, ".bak")}) {
    auto found = has_metadata(file);
    if (!found) return fail(std::move(found.error()));
    if (!*found) continue;
    if (auto removed = remove_file(file); !removed) return removed;
  }
  return {};
}

Result<bool> store_exists(const std::filesystem::path& path) {
  auto found = has_metadata(path);
  if (!found || *found) return found;
  return has_metadata(sibling_with_suffix(path, ".bak"));
}

}  // namespace detail
}  // namespace zuv
