#include "zuv/store/sync_crypto.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "store_fixtures.hpp"
#include "zuv/base/encoding.hpp"

namespace zuv {
namespace {

using store_test::error_of;

constexpr std::string_view kObjectId = "runtime-personalization-v1";
constexpr std::string_view kObjectType = "runtime_personalization";
constexpr std::string_view kDeviceId = "device-0123456789abcdef0123456789abcdef";  // 39 bytes

std::array<std::uint8_t, kSyncKeySize> test_key(std::uint8_t first = 0x40) {
  std::array<std::uint8_t, kSyncKeySize> key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string repeat(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

SyncEnvelope seal(std::string_view plaintext, std::string_view object_id = kObjectId, std::uint64_t version = 5) {
  auto envelope = encrypt_sync_object(object_id, kObjectType, version, kDeviceId, bytes_of(plaintext), test_key());
  EXPECT_TRUE(envelope.has_value()) << envelope.error();
  return envelope.value_or(SyncEnvelope{});
}

const ZuvError kRoutingInvalid = ZuvError::invalid_input("sync routing metadata is invalid");
const ZuvError kPlaintextInvalid = ZuvError::invalid_input("sync plaintext is empty or exceeds the object size limit");
const ZuvError kStructurallyInvalid = ZuvError::invalid_input("sync envelope is structurally invalid");
const ZuvError kAuthFailed = ZuvError::state("sync object failed authentication");

TEST(SyncCryptoTest, AssociatedDataLayout) {
  const auto ad = associated_data(kObjectId, kObjectType, 1, kDeviceId);
  ASSERT_EQ(ad.size(), 123u);
  std::string expected = "ZUV-SYNC-E2EE-1";
  expected += std::string("\x00\x00\x00\x1a", 4) + std::string(kObjectId);
  expected += std::string("\x00\x00\x00\x17", 4) + std::string(kObjectType);
  expected += std::string("\x00\x00\x00\x00\x00\x00\x00\x01", 8);
  expected += std::string("\x00\x00\x00\x27", 4) + std::string(kDeviceId);
  EXPECT_EQ(std::string(ad.begin(), ad.end()), expected);

  // Version and lengths are big-endian in full width.
  const auto wide = associated_data("a", "b", 0x0102030405060708ull, "c");
  EXPECT_EQ(hex_encode(wide),
            hex_encode(bytes_of("ZUV-SYNC-E2EE-1")) + "0000000161" + "0000000162" + "0102030405060708" + "0000000163");
}

TEST(SyncCryptoTest, OpensAnEnvelopeSealedByAnIndependentImplementation) {
  const auto f = store_test::read_fixture("sync_envelope.txt");
  ASSERT_EQ(f.size(), 9u) << "fixture sync_envelope.txt is missing";
  SyncEnvelope envelope{f.at("object_id"),
                        f.at("object_type"),
                        std::stoull(f.at("version")),
                        f.at("device_id"),
                        *hex_decode(f.at("ciphertext")),
                        *hex_decode(f.at("nonce"))};
  EXPECT_EQ(hex_encode(associated_data(envelope.object_id, envelope.object_type, envelope.version, envelope.device_id)),
            f.at("associated_data"));
  const auto key = hex_decode(f.at("key"));
  ASSERT_TRUE(key && key->size() == kSyncKeySize);
  const auto opened =
      decrypt_sync_object(envelope, std::span<const std::uint8_t, kSyncKeySize>(key->data(), kSyncKeySize));
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(hex_encode(*opened), f.at("plaintext"));
}

TEST(SyncCryptoTest, EnvelopesWeSealOpenInAnIndependentImplementation) {
  const auto python = store_test::nacl_python();
  if (!python) GTEST_SKIP() << store_test::kNoNaclPython;
  const std::string plaintext = "{\"entries\":[\"Zo\xc3\xab\"]}";
  const SyncEnvelope envelope = seal(plaintext, " leading-space-id", 0x1122334455667788ull);
  const auto opened = store_test::run_fixture_script(
      *python, {"open-envelope", hex_encode(test_key()), envelope.object_id, envelope.object_type,
                std::to_string(envelope.version), envelope.device_id, hex_encode(envelope.nonce),
                hex_encode(envelope.ciphertext)});
  ASSERT_TRUE(opened.has_value()) << "PyNaCl could not open our envelope";
  EXPECT_EQ(*opened, hex_encode(bytes_of(plaintext)));
  EXPECT_FALSE(store_test::run_fixture_script(
                   *python, {"open-envelope", hex_encode(test_key()), "leading-space-id", envelope.object_type,
                             std::to_string(envelope.version), envelope.device_id, hex_encode(envelope.nonce),
                             hex_encode(envelope.ciphertext)})
                   .has_value())
      << "the identifier's space is part of the associated data";
}

TEST(SyncCryptoTest, RoundTripAndFreshNonces) {
  const SyncEnvelope a = seal("same plaintext");
  const SyncEnvelope b = seal("same plaintext");
  EXPECT_TRUE(a.is_structurally_valid());
  EXPECT_EQ(a.ciphertext.size(), std::string_view("same plaintext").size() + 16);
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_NE(a.ciphertext, b.ciphertext);
  for (const SyncEnvelope* e : {&a, &b}) {
    const auto opened = decrypt_sync_object(*e, test_key());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(std::string(opened->begin(), opened->end()), "same plaintext");
  }
}

TEST(SyncCryptoTest, PlaintextSizeLimits) {
  const std::vector<std::uint8_t> largest(kSyncPlaintextMax, 0xAB);
  const auto sealed = encrypt_sync_object(kObjectId, kObjectType, 1, kDeviceId, largest, test_key());
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(sealed->ciphertext.size(), 1048576u);
  const auto opened = decrypt_sync_object(*sealed, test_key());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->size(), 1048560u);

  const std::vector<std::uint8_t> too_large(kSyncPlaintextMax + 1, 0xAB);
  EXPECT_EQ(error_of(encrypt_sync_object(kObjectId, kObjectType, 1, kDeviceId, too_large, test_key())),
            kPlaintextInvalid);
  EXPECT_EQ(error_of(encrypt_sync_object(kObjectId, kObjectType, 1, kDeviceId, {}, test_key())), kPlaintextInvalid);
}

TEST(SyncCryptoTest, RoutingBoundsWhenSealingAndOpening) {
  struct Case {
    const char* name;
    std::string object_id, object_type;
    std::uint64_t version;
    std::string device_id;
    bool valid;
  };
  const std::string id(kObjectId), type(kObjectType), device(kDeviceId);
  const std::vector<Case> cases = {
      {"id of 128 bytes", std::string(128, 'i'), type, 1, device, true},
      {"id of 129 bytes", std::string(129, 'i'), type, 1, device, false},
      {"type of 64 bytes", id, std::string(64, 't'), 1, device, true},
      {"type of 65 bytes", id, std::string(65, 't'), 1, device, false},
      {"device of 128 bytes", id, type, 1, std::string(128, 'd'), true},
      {"device of 129 bytes", id, type, 1, std::string(129, 'd'), false},
      {"type of 32 two-byte characters", id, repeat("\u00e9", 32), 1, device, true},
      {"type of 33 two-byte characters: the bound counts bytes", id, repeat("\u00e9", 33), 1, device, false},
      {"empty id", "", type, 1, device, false},
      {"empty type", id, "", 1, device, false},
      {"empty device", id, type, 1, "", false},
      {"id of spaces", "   ", type, 1, device, false},
      {"type of Unicode white space", id, "\u3000\u00a0", 1, device, false},
      {"device of a tab", id, type, 1, "\t", false},
      {"leading space", " " + id, type, 1, device, true},
      {"zero-width space is not blank", id, "\u200b", 1, device, true},
      {"version 0", id, type, 0, device, false},
      {"largest version", id, type, UINT64_MAX, device, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sealed =
        encrypt_sync_object(c.object_id, c.object_type, c.version, c.device_id, bytes_of("x"), test_key());
    EXPECT_EQ(sealed.has_value(), c.valid);
    if (!sealed) {
      EXPECT_EQ(error_of(sealed), kRoutingInvalid);
    }

    // The same fields on a received envelope.
    SyncEnvelope received = seal("x");
    received.object_id = c.object_id;
    received.object_type = c.object_type;
    received.version = c.version;
    received.device_id = c.device_id;
    EXPECT_EQ(received.is_structurally_valid(), c.valid);
    const auto opened = decrypt_sync_object(received, test_key());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(error_of(opened), c.valid ? kAuthFailed : kStructurallyInvalid);
  }
}

TEST(SyncCryptoTest, NonceAndCiphertextBounds) {
  const SyncEnvelope good = seal("x");
  const std::vector<std::pair<const char*, std::function<void(SyncEnvelope&)>>> structural = {
      {"nonce of 23 bytes", [](SyncEnvelope& e) { e.nonce.resize(23); }},
      {"nonce of 25 bytes", [](SyncEnvelope& e) { e.nonce.resize(25); }},
      {"empty ciphertext", [](SyncEnvelope& e) { e.ciphertext.clear(); }},
      {"ciphertext over 1 MiB", [](SyncEnvelope& e) { e.ciphertext.resize(kSyncCiphertextMax + 1); }},
  };
  for (const auto& [name, change] : structural) {
    SCOPED_TRACE(name);
    SyncEnvelope e = good;
    change(e);
    EXPECT_FALSE(e.is_structurally_valid());
    EXPECT_EQ(error_of(decrypt_sync_object(e, test_key())), kStructurallyInvalid);
  }
  for (const std::size_t length : {std::size_t{1}, std::size_t{16}}) {
    SCOPED_TRACE(length);
    SyncEnvelope e = good;
    e.ciphertext.resize(length);
    EXPECT_TRUE(e.is_structurally_valid());
    EXPECT_EQ(error_of(decrypt_sync_object(e, test_key())), kAuthFailed);
  }
}

TEST(SyncCryptoTest, TamperingWithAnyAuthenticatedPartFailsAuthentication) {
  const SyncEnvelope good = seal("personal vocabulary");
  const std::vector<std::pair<const char*, std::function<void(SyncEnvelope&)>>> changes = {
      {"version 5 to 6", [](SyncEnvelope& e) { e.version = 6; }},
      {"object id byte", [](SyncEnvelope& e) { e.object_id[0] = 'R'; }},
      {"object id moved to another object", [](SyncEnvelope& e) { e.object_id = "context-graph-v1"; }},
      {"object type byte", [](SyncEnvelope& e) { e.object_type.back() = 'N'; }},
      {"device id byte", [](SyncEnvelope& e) { e.device_id[7] = 'X'; }},
      {"nonce byte", [](SyncEnvelope& e) { e.nonce[23] ^= 0x01; }},
      {"first ciphertext byte", [](SyncEnvelope& e) { e.ciphertext[0] ^= 0x80; }},
      {"tag byte", [](SyncEnvelope& e) { e.ciphertext.back() ^= 0x01; }},
      {"truncated", [](SyncEnvelope& e) { e.ciphertext.pop_back(); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    SyncEnvelope e = good;
    change(e);
    EXPECT_EQ(error_of(decrypt_sync_object(e, test_key())), kAuthFailed);
  }
  EXPECT_EQ(error_of(decrypt_sync_object(good, test_key(0x41))), kAuthFailed) << "wrong key";
  EXPECT_TRUE(decrypt_sync_object(good, test_key()).has_value());
}

}  // namespace
}  // namespace zuv
