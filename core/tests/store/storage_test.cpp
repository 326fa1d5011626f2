#include "zuv/store/storage.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "store_fixtures.hpp"
#include "zuv/base/encoding.hpp"
#include "zuv/testing/fake_local_key_store.hpp"

// Some tests need a save that is interrupted exactly at its rename, or a ".bak" that appears
// while a save runs. The store calls rename(2) through the C library; this definition in the
// test executable takes its place and forwards to the real call through renameat.
namespace {
enum class AtRename { Proceed, Fail, PlantBakFirst };
std::atomic<AtRename> g_at_rename{AtRename::Proceed};
}  // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
  switch (g_at_rename.load()) {
    case AtRename::Proceed: break;
    case AtRename::Fail: errno = EIO; return -1;
    case AtRename::PlantBakFirst: {
      const int fd = ::open((std::string(to) + ".bak").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd >= 0) ::close(fd);
      break;
    }
  }
  return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace zuv {
namespace {

using store_test::error_of;

namespace fs = std::filesystem;
using testing::FakeLocalKeyStore;
using Store = EncryptedFileStore<FakeLocalKeyStore>;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(const SecretBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string read_raw(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_raw(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "zuv-storage-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ / "desktop-state.zuv";
  }
  void TearDown() override {
    g_at_rename = AtRename::Proceed;
    fs::remove_all(dir_);
  }

  fs::path sibling(std::string_view suffix) const { return sibling_with_suffix(path_, suffix); }

  // The plaintext saved at `path` under this test's key, as a store at `path` sees it.
  void save_at(const fs::path& path, std::string_view plaintext) {
    ASSERT_TRUE(Store(path, keys_).save(bytes_of(plaintext)).has_value());
  }

  fs::path dir_;
  fs::path path_;
  FakeLocalKeyStore keys_;
};

TEST_F(StorageTest, SaveThenLoadRoundTripsAndLeavesNoSiblings) {
  const Store store(path_, keys_);
  const std::string plaintext = "{\"schema_version\":1}";
  ASSERT_TRUE(store.save(bytes_of(plaintext)).has_value());

  const std::string blob = read_raw(path_);
  EXPECT_EQ(blob.substr(0, 4), "ZUV1");
  EXPECT_EQ(blob.size(), 28 + plaintext.size() + 16);
  EXPECT_EQ(blob.find(plaintext), std::string::npos);
  EXPECT_FALSE(fs::exists(sibling(".new")));
  EXPECT_FALSE(fs::exists(sibling(".bak")));

  const auto loaded = store.load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(text_of(*loaded), plaintext);
  // One key-store lookup per operation: the key is never cached.
  EXPECT_EQ(keys_.backend().additions(), 1u);
  const std::size_t lookups = keys_.backend().lookups();
  ASSERT_TRUE(store.load().has_value());
  EXPECT_EQ(keys_.backend().lookups(), lookups + 1);
}

TEST_F(StorageTest, EmptyPlaintextIsA44ByteFile) {
  const Store store(path_, keys_);
  ASSERT_TRUE(store.save({}).has_value());
  EXPECT_EQ(fs::file_size(path_), 44u);
  const auto loaded = store.load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_TRUE(loaded->empty());
}

TEST_F(StorageTest, SamePlaintextTwiceGivesDifferentFiles) {
  save_at(path_, "same");
  const std::string first = read_raw(path_);
  save_at(path_, "same");
  EXPECT_NE(read_raw(path_), first);
}

TEST_F(StorageTest, SaveCreatesMissingParentDirectories) {
  const fs::path nested = dir_ / "accounts" / "abc" / "snippets.state";
  save_at(nested, "x");
  const auto loaded = Store(nested, keys_).load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(text_of(*loaded), "x");
}

TEST_F(StorageTest, MalformedFilesFailWithTheirOwnError) {
  const std::string header = "local encrypted state has an invalid header";
  const std::string auth = "local encrypted state failed authentication";
  const std::string nonce(24, '\x07');
  const std::vector<std::tuple<const char*, std::string, std::string>> cases = {
      {"empty file", "", header},
      {"28 bytes: magic and nonce only", "ZUV1" + nonce, header},
      {"29 bytes", "ZUV1" + nonce + "x", auth},
      {"43 bytes: one short of an empty plaintext's tag", "ZUV1" + nonce + std::string(15, 'x'), auth},
      {"44 bytes of garbage after the header", "ZUV1" + nonce + std::string(16, 'x'), auth},
      {"wrong magic", "ZUV2" + nonce + std::string(40, 'x'), header},
      {"lower-case magic", "zuv1" + nonce + std::string(40, 'x'), header},
  };
  const auto key = keys_.load_or_create_key();
  ASSERT_TRUE(key.has_value());
  for (const auto& [name, contents, message] : cases) {
    SCOPED_TRACE(name);
    write_raw(path_, contents);
    EXPECT_EQ(error_of(Store(path_, keys_).load()), ZuvError::state(message));
    EXPECT_EQ(error_of(read_decrypt(path_, *key)), ZuvError::state(message));
  }
}

TEST_F(StorageTest, AnyChangedByteOrAnotherKeyFailsAuthentication) {
  save_at(path_, "personal data");
  const std::string good = read_raw(path_);
  for (const std::size_t at : {std::size_t{4}, std::size_t{27}, std::size_t{28}, good.size() - 1}) {
    SCOPED_TRACE(at);
    std::string damaged = good;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
    write_raw(path_, damaged);
    EXPECT_EQ(error_of(Store(path_, keys_).load()), ZuvError::state("local encrypted state failed authentication"));
  }
  write_raw(path_, good.substr(0, good.size() - 1));
  EXPECT_EQ(error_of(Store(path_, keys_).load()), ZuvError::state("local encrypted state failed authentication"));

  write_raw(path_, good);
  const FakeLocalKeyStore other_keys;
  EXPECT_EQ(error_of(Store(path_, other_keys).load()), ZuvError::state("local encrypted state failed authentication"));
}

TEST_F(StorageTest, LoadFallsBackToBakButReadDecryptDoesNot) {
  save_at(sibling(".bak"), "backup copy");
  const auto key = keys_.load_or_create_key();
  ASSERT_TRUE(key.has_value());

  // Missing file: load reads the backup; read_decrypt reports the missing file.
  auto loaded = Store(path_, keys_).load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(text_of(*loaded), "backup copy");
  EXPECT_EQ(error_of(read_decrypt(path_, *key)).kind, ZuvError::Kind::Io);

  // Damaged file: the same.
  write_raw(path_, "ZUV1" + std::string(40, 'x'));
  loaded = Store(path_, keys_).load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(text_of(*loaded), "backup copy");
  EXPECT_EQ(error_of(read_decrypt(path_, *key)), ZuvError::state("local encrypted state failed authentication"));

  // A damaged backup answers with its own error; the file's error is dropped.
  fs::remove(path_);
  write_raw(sibling(".bak"), "ZUV1");
  EXPECT_EQ(error_of(Store(path_, keys_).load()), ZuvError::state("local encrypted state has an invalid header"));
}

TEST_F(StorageTest, MissingFileWithoutBakIsAnIoError) {
  const auto loaded = Store(path_, keys_).load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(error_of(loaded), ZuvError::io("No such file or directory"));
}

TEST_F(StorageTest, KeyStoreFailuresPassThroughAndTouchNothing) {
  save_at(sibling(".bak"), "backup copy");
  keys_.backend().fail_lookups(-25308);
  const fs::path nested = dir_ / "new-dir" / "file.state";
  const Store store(nested, keys_);
  const auto saved = store.save(bytes_of("x"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(error_of(saved).kind, ZuvError::Kind::Platform);
  EXPECT_EQ(saved.error().message, key_lookup_failed_message(-25308));
  EXPECT_FALSE(fs::exists(nested.parent_path()));

  // No fallback to ".bak" either: the key store's error is the answer.
  EXPECT_EQ(error_of(Store(path_, keys_).load()), saved.error());
}

TEST_F(StorageTest, SaveRemovesALeftoverBak) {
  save_at(sibling(".bak"), "old backup");
  save_at(path_, "current");
  EXPECT_FALSE(fs::exists(sibling(".bak")));
  EXPECT_EQ(text_of(Store(path_, keys_).load().value()), "current");
}

TEST_F(StorageTest, BakThatCannotBeRemovedFailsTheSaveBeforeTheRename) {
  save_at(path_, "old");
  fs::create_directories(sibling(".bak") / "occupied");  // unlink(2) refuses a directory
  const auto saved = Store(path_, keys_).save(bytes_of("new"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(error_of(saved).kind, ZuvError::Kind::Io);
  EXPECT_EQ(text_of(Store(path_, keys_).load().value()), "old");
}

TEST_F(StorageTest, SaveInterruptedBeforeTheRenameLeavesTheOldFileReadable) {
  save_at(path_, "old");
  g_at_rename = AtRename::Fail;
  const auto saved = Store(path_, keys_).save(bytes_of("new"));
  g_at_rename = AtRename::Proceed;
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(error_of(saved), ZuvError::from_errno(EIO));

  const auto loaded = Store(path_, keys_).load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(text_of(*loaded), "old");

  // The next save replaces the leftover ".new" and completes.
  EXPECT_TRUE(fs::exists(sibling(".new")));
  save_at(path_, "newer");
  EXPECT_FALSE(fs::exists(sibling(".new")));
  EXPECT_EQ(text_of(Store(path_, keys_).load().value()), "newer");
}

TEST_F(StorageTest, BakThatAppearsDuringTheSaveIsRemovedAfterwards) {
  g_at_rename = AtRename::PlantBakFirst;
  save_at(path_, "new");
  g_at_rename = AtRename::Proceed;
  EXPECT_FALSE(fs::exists(sibling(".bak")));
  EXPECT_EQ(text_of(Store(path_, keys_).load().value()), "new");
}

TEST_F(StorageTest, StaleNewIsIgnoredTruncatedAndRemoved) {
  const Store store(path_, keys_);
  write_raw(sibling(".new"), std::string(4096, 'j'));
  EXPECT_EQ(store.exists(), false) << "a .new file does not count";
  EXPECT_EQ(error_of(store.load()).kind, ZuvError::Kind::Io) << "load never reads .new";

  save_at(path_, "fresh");
  EXPECT_EQ(fs::file_size(path_), 28u + 5 + 16) << "the stale bytes were truncated away";
  EXPECT_EQ(text_of(store.load().value()), "fresh");

  write_raw(sibling(".new"), "junk");
  ASSERT_TRUE(store.remove().has_value());
  EXPECT_FALSE(fs::exists(sibling(".new")));
}

TEST_F(StorageTest, ExistsCountsTheFileOrItsBak) {
  const Store store(path_, keys_);
  EXPECT_EQ(store.exists(), false);
  write_raw(sibling(".bak"), "anything");
  EXPECT_EQ(store.exists(), true);
  fs::remove(sibling(".bak"));
  write_raw(path_, "anything");
  EXPECT_EQ(store.exists(), true);
}

TEST_F(StorageTest, RemoveDeletesAllThreeAndNeedsNoKey) {
  const Store store(path_, keys_);
  keys_.backend().fail_lookups(-25308);
  ASSERT_TRUE(store.remove().has_value()) << "nothing to delete is success";

  for (const char* suffix : {"", ".new", ".bak"}) write_raw(sibling(suffix), "x");
  ASSERT_TRUE(store.remove().has_value());
  for (const char* suffix : {"", ".new", ".bak"}) EXPECT_FALSE(fs::exists(sibling(suffix))) << suffix;
  EXPECT_EQ(store.exists(), false);
}

TEST_F(StorageTest, RemoveStopsAtTheFirstFailure) {
  const Store store(path_, keys_);
  write_raw(path_, "x");
  fs::create_directories(sibling(".new") / "occupied");
  write_raw(sibling(".bak"), "x");
  const auto removed = store.remove();
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(error_of(removed).kind, ZuvError::Kind::Io);
  EXPECT_FALSE(fs::exists(path_)) << "already removed stays removed";
  EXPECT_TRUE(fs::exists(sibling(".bak"))) << "not tried after the failure";
}

TEST_F(StorageTest, WriteAndSyncReplacesLongerContent) {
  write_raw(path_, std::string(100, 'a'));
  ASSERT_TRUE(write_and_sync(path_, bytes_of("short")).has_value());
  EXPECT_EQ(read_raw(path_), "short");
  EXPECT_EQ(error_of(write_and_sync(dir_ / "missing-dir" / "f", bytes_of("x"))),
            ZuvError::io("No such file or directory"));
}

// The permission bits of `path` itself (a link is not followed).
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777u;
}

TEST_F(StorageTest, FilesAndNewDirectoriesArePrivateWhateverTheUmask) {
  const mode_t previous = ::umask(022);
  const fs::path nested = dir_ / "accounts" / "acct-1" / "graph.state";
  save_at(nested, "x");
  save_at(nested, "y");
  ::umask(previous);
  EXPECT_EQ(mode_of(nested), 0600u);
  EXPECT_EQ(mode_of(dir_ / "accounts"), 0700u);
  EXPECT_EQ(mode_of(dir_ / "accounts" / "acct-1"), 0700u);
  EXPECT_EQ(text_of(Store(nested, keys_).load().value()), "y");
  // A directory that was already there keeps its mode.
  ::chmod(dir_.c_str(), 0755);
  save_at(path_, "z");
  EXPECT_EQ(mode_of(dir_), 0755u);
  EXPECT_EQ(mode_of(path_), 0600u);
}

TEST_F(StorageTest, ALinkPlantedAtTheNewFileIsReplacedNotFollowed) {
  const fs::path victim = dir_ / "victim";
  write_raw(victim, "precious");
  ::chmod(victim.c_str(), 0644);
  fs::create_symlink(victim, sibling(".new"));
  save_at(path_, "fresh");
  EXPECT_EQ(read_raw(victim), "precious");
  EXPECT_EQ(mode_of(victim), 0644u);
  EXPECT_FALSE(fs::is_symlink(path_));
  EXPECT_FALSE(fs::exists(fs::symlink_status(sibling(".new"))));
  EXPECT_EQ(text_of(Store(path_, keys_).load().value()), "fresh");

  // write_and_sync on its own does the same.
  fs::create_symlink(victim, dir_ / "link");
  ASSERT_TRUE(write_and_sync(dir_ / "link", bytes_of("other")).has_value());
  EXPECT_EQ(read_raw(victim), "precious");
  EXPECT_EQ(read_raw(dir_ / "link"), "other");
  EXPECT_FALSE(fs::is_symlink(dir_ / "link"));
}

TEST_F(StorageTest, OnlyAMissingFileCountsAsAbsent) {
  // A link that points at itself cannot be looked at: that is an error, not "no file".
  fs::create_symlink(path_.filename(), path_);
  const Store store(path_, keys_);
  const auto found = store.exists();
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(error_of(found), ZuvError::from_errno(ELOOP));
  EXPECT_EQ(error_of(store.remove()), ZuvError::from_errno(ELOOP));
  fs::remove(path_);
  fs::create_symlink(sibling(".bak").filename(), sibling(".bak"));
  EXPECT_EQ(error_of(store.exists()), ZuvError::from_errno(ELOOP));
  EXPECT_EQ(error_of(store.save(bytes_of("x"))), ZuvError::from_errno(ELOOP));
}

TEST_F(StorageTest, AFileLongerThanItsBoundIsRefusedBeforeReading) {
  const LocalStateKey key = keys_.load_or_create_key().value();
  // Header, 10 plaintext bytes and the tag: within a bound of 10, so only authentication fails.
  write_raw(path_, "ZUV1" + std::string(24 + 10 + 16, 'n'));
  EXPECT_EQ(error_of(read_decrypt(path_, key, 10)), ZuvError::state(std::string(kAuthenticationFailed)));
  write_raw(path_, "ZUV1" + std::string(24 + 11 + 16, 'n'));
  EXPECT_EQ(error_of(read_decrypt(path_, key, 10)), ZuvError::state(std::string(kFileTooLarge)));
  save_at(path_, std::string(10, 'p'));
  EXPECT_EQ(text_of(read_decrypt(path_, key, 10).value()), std::string(10, 'p'));
  save_at(path_, std::string(11, 'p'));
  EXPECT_EQ(error_of(read_decrypt(path_, key, 10)), ZuvError::state(std::string(kFileTooLarge)));
  EXPECT_EQ(text_of(read_decrypt(path_, key).value()), std::string(11, 'p')) << "unbounded by default";
}

TEST_F(StorageTest, SiblingAppendsToTheWholeName) {
  EXPECT_EQ(sibling_with_suffix("a/desktop-state.zuv", ".bak"), fs::path("a/desktop-state.zuv.bak"));
  EXPECT_EQ(sibling_with_suffix("context-graph.state", ".lock"), fs::path("context-graph.state.lock"));
}

TEST_F(StorageTest, OpensAFileSealedByAnIndependentImplementation) {
  const auto fixture = store_test::read_fixture("zuv1_blob.txt");
  ASSERT_EQ(fixture.size(), 3u) << "fixture zuv1_blob.txt is missing";
  const auto key_bytes = hex_decode(fixture.at("key"));
  const auto blob = hex_decode(fixture.at("blob"));
  const auto plaintext = hex_decode(fixture.at("plaintext"));
  ASSERT_TRUE(key_bytes && blob && plaintext);
  write_raw(path_, std::string(blob->begin(), blob->end()));

  const auto key = key_from_hex(fixture.at("key"));
  ASSERT_TRUE(key.has_value());
  const auto opened = read_decrypt(path_, *key);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(std::vector<std::uint8_t>(opened->begin(), opened->end()), *plaintext);

  // The same file through a store whose key store holds that key.
  keys_.backend().plant(kLocalKeyService, kLocalKeyAccount, fixture.at("key"));
  const auto loaded = Store(path_, keys_).load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(std::vector<std::uint8_t>(loaded->begin(), loaded->end()), *plaintext);
}

TEST_F(StorageTest, FilesWeWriteOpenInAnIndependentImplementation) {
  const auto python = store_test::nacl_python();
  if (!python) GTEST_SKIP() << store_test::kNoNaclPython;
  const std::string plaintext = "{\"name\":\"Zo\xc3\xab\",\"n\":[1,2,3]}";
  save_at(path_, plaintext);
  const auto key = keys_.load_or_create_key();
  ASSERT_TRUE(key.has_value());
  const auto opened =
      store_test::run_fixture_script(*python, {"open-blob", std::string(key_to_hex(*key).view()), path_.string()});
  ASSERT_TRUE(opened.has_value()) << "PyNaCl could not open our file";
  EXPECT_EQ(*opened, hex_encode(bytes_of(plaintext)));

  // And it refuses the file under another key, so the check above is a real one.
  const std::string other_key(64, '7');
  EXPECT_FALSE(store_test::run_fixture_script(*python, {"open-blob", other_key, path_.string()}).has_value());
}

}  // namespace
}  // namespace zuv
